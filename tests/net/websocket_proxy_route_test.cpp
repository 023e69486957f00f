// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include <gtest/gtest.h>

#include <map>

#include "net/proxy_route.h"
#include "net_port/transport_error.h"

namespace elvarin::net {
namespace {

EnvironmentLookup environment_of(std::map<std::string, std::string> values) {
  return [values = std::move(values)](std::string_view name) -> std::optional<std::string> {
    const auto found = values.find(std::string(name));
    if (found == values.end()) return std::nullopt;
    return found->second;
  };
}

struct RouteCase {
  std::string name;
  std::map<std::string, std::string> environment;
  std::string host;
  std::uint16_t port;
  std::optional<ProxyRoute> expected;
};
void PrintTo(const RouteCase& c, std::ostream* out) { *out << c.name; }

class ProxyRouteTest : public ::testing::TestWithParam<RouteCase> {};

TEST_P(ProxyRouteTest, Chooses) {
  const RouteCase& c = GetParam();
  const auto route = proxy_for_secure_host(c.host, c.port, environment_of(c.environment));
  ASSERT_EQ(route.has_value(), c.expected.has_value());
  if (!route) return;
  EXPECT_EQ(route->secure, c.expected->secure);
  EXPECT_EQ(route->host, c.expected->host);
  EXPECT_EQ(route->port, c.expected->port);
  EXPECT_EQ(route->authorization, c.expected->authorization);
}

const ProxyRoute kPlain{false, "proxy.local", 3128, std::nullopt};

INSTANTIATE_TEST_SUITE_P(
    Variables, ProxyRouteTest,
    ::testing::Values(
        RouteCase{"none", {}, "api.example.com", 443, std::nullopt},
        RouteCase{"https_proxy", {{"https_proxy", "http://proxy.local:3128"}}, "api.example.com", 443, kPlain},
        RouteCase{"upper_case", {{"HTTPS_PROXY", "http://proxy.local:3128/"}}, "api.example.com", 443, kPlain},
        RouteCase{"lower_wins",
                  {{"https_proxy", "http://proxy.local:3128"}, {"HTTPS_PROXY", "http://other:1"}},
                  "api.example.com",
                  443,
                  kPlain},
        RouteCase{"empty_skipped",
                  {{"https_proxy", ""}, {"all_proxy", "http://proxy.local:3128"}},
                  "api.example.com",
                  443,
                  kPlain},
        RouteCase{
            "http_proxy_ignored", {{"http_proxy", "http://proxy.local:3128"}}, "api.example.com", 443, std::nullopt},
        RouteCase{"no_scheme", {{"https_proxy", "proxy.local:3128"}}, "api.example.com", 443, kPlain},
        RouteCase{"default_ports",
                  {{"https_proxy", "https://proxy.local"}},
                  "api.example.com",
                  443,
                  ProxyRoute{true, "proxy.local", 443, std::nullopt}},
        RouteCase{"http_default_port",
                  {{"https_proxy", "http://proxy.local"}},
                  "api.example.com",
                  443,
                  ProxyRoute{false, "proxy.local", 80, std::nullopt}},
        RouteCase{"ipv6",
                  {{"https_proxy", "http://[fd00::1]:8080"}},
                  "api.example.com",
                  443,
                  ProxyRoute{false, "fd00::1", 8080, std::nullopt}},
        RouteCase{"credentials",
                  {{"https_proxy", "http://me:s%3Acret@proxy.local:3128"}},
                  "api.example.com",
                  443,
                  ProxyRoute{false, "proxy.local", 3128, "Basic bWU6czpjcmV0"}},
        RouteCase{
            "no_proxy_star", {{"https_proxy", "http://proxy.local:3128"}, {"no_proxy", "*"}}, "a.b", 443, std::nullopt},
        RouteCase{"no_proxy_domain",
                  {{"https_proxy", "http://proxy.local:3128"}, {"no_proxy", "x.org,.Example.com"}},
                  "api.example.com",
                  443,
                  std::nullopt},
        RouteCase{"no_proxy_exact",
                  {{"https_proxy", "http://proxy.local:3128"}, {"NO_PROXY", "example.com"}},
                  "example.com",
                  443,
                  std::nullopt},
        RouteCase{"no_proxy_not_a_suffix",
                  {{"https_proxy", "http://proxy.local:3128"}, {"no_proxy", "ample.com"}},
                  "example.com",
                  443,
                  kPlain},
        RouteCase{"no_proxy_port_match",
                  {{"https_proxy", "http://proxy.local:3128"}, {"no_proxy", "example.com:443"}},
                  "example.com",
                  443,
                  std::nullopt},
        RouteCase{"no_proxy_port_other",
                  {{"https_proxy", "http://proxy.local:3128"}, {"no_proxy", "example.com:8443"}},
                  "example.com",
                  443,
                  kPlain}),
    [](const auto& info) { return info.param.name; });

class UnusableProxyTest : public ::testing::TestWithParam<std::string> {};

TEST_P(UnusableProxyTest, FailsClosed) {
  try {
    proxy_for_secure_host("api.example.com", 443, environment_of({{"https_proxy", GetParam()}}));
    FAIL() << "accepted";
  } catch (const TransportError& error) {
    EXPECT_EQ(error.failure(), TransportFailure::kConnect);
    EXPECT_EQ(std::string(error.what()).find("secret"), std::string::npos);
  }
}

INSTANTIATE_TEST_SUITE_P(Values, UnusableProxyTest,
                         ::testing::Values("socks5://secret:1080", "http://proxy:99999", "http://proxy:x",
                                           "http://proxy/secret", "http://u:%zz@proxy", "http://[fd00::1"));

}  // namespace
}  // namespace elvarin::net
