// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "net/websocket_url.h"

#include <gtest/gtest.h>

#include "core/error.h"

namespace elvarin::net {
namespace {

struct UrlCase {
  std::string url;
  bool secure;
  std::string host;
  std::uint16_t port;
  std::string target;
  std::string host_header;
};
void PrintTo(const UrlCase& c, std::ostream* out) { *out << c.url; }

class WebSocketUrlTest : public ::testing::TestWithParam<UrlCase> {};

TEST_P(WebSocketUrlTest, Parses) {
  const UrlCase& c = GetParam();
  const WebSocketUrl url = parse_websocket_url(c.url);
  EXPECT_EQ(url.secure, c.secure);
  EXPECT_EQ(url.host, c.host);
  EXPECT_EQ(url.port, c.port);
  EXPECT_EQ(url.target, c.target);
  EXPECT_EQ(url.host_header(), c.host_header);
}

INSTANTIATE_TEST_SUITE_P(
    Urls, WebSocketUrlTest,
    ::testing::Values(UrlCase{"wss://api.example.com/v1/meetings/m/stream?vocabulary=a+b&language=en", true,
                              "api.example.com", 443, "/v1/meetings/m/stream?vocabulary=a+b&language=en",
                              "api.example.com"},
                      UrlCase{"ws://127.0.0.1:8080/stream", false, "127.0.0.1", 8080, "/stream", "127.0.0.1:8080"},
                      UrlCase{"WSS://Host:8443", true, "Host", 8443, "/", "Host:8443"},
                      UrlCase{"ws://localhost?x=1", false, "localhost", 80, "/?x=1", "localhost"},
                      UrlCase{"ws://[::1]:9000/s", false, "::1", 9000, "/s", "[::1]:9000"},
                      UrlCase{"wss://[::1]/s", true, "::1", 443, "/s", "[::1]"}));

class WebSocketBadUrlTest : public ::testing::TestWithParam<std::string> {};

TEST_P(WebSocketBadUrlTest, RefusedWithTheFixedMessage) {
  try {
    parse_websocket_url(GetParam());
    FAIL() << "accepted";
  } catch (const core::ValueError& error) {
    EXPECT_EQ(error.message(), "Invalid WebSocket URL.");
  }
}

INSTANTIATE_TEST_SUITE_P(Urls, WebSocketBadUrlTest,
                         ::testing::Values("http://h/", "ws:/h", "ws://", "ws://:80/", "ws://h:/", "ws://h:0/",
                                           "ws://h:65536/", "ws://h:8x/", "ws://u@h/", "ws://h/#frag", "ws://h/a b",
                                           "ws://h/\n", "ws://[::1/", "ws://[xyz]/", "ws://h^/", "ws://[abc]/",
                                           "ws://[]/", "ws://[1.2.3.4]/", "ws://[::1::2]/", "ws://[fe80::1%25e]/"));

}  // namespace
}  // namespace elvarin::net
