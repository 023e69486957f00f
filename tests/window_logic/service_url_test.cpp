// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "window_logic/service_url.h"

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>

namespace elvarin::window_logic {
namespace {

struct UrlCase {
  const char* name;
  const char* text;
  std::optional<std::string> canonical;
};

void PrintTo(const UrlCase& c, std::ostream* out) { *out << c.name; }

class NormalizedServiceUrlTest : public ::testing::TestWithParam<UrlCase> {};

TEST_P(NormalizedServiceUrlTest, GivesTheComparedForm) {
  EXPECT_EQ(normalized_service_url(GetParam().text), GetParam().canonical);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, NormalizedServiceUrlTest,
    ::testing::Values(UrlCase{"plain", "https://api.elvarin.app", "https://api.elvarin.app"},
                      UrlCase{"scheme_and_host_case", "HTTPS://API.Elvarin.APP", "https://api.elvarin.app"},
                      UrlCase{"trailing_slashes", "https://api.elvarin.app///", "https://api.elvarin.app"},
                      UrlCase{"query_and_fragment", "https://api.elvarin.app/?a=1#top", "https://api.elvarin.app"},
                      UrlCase{"surrounding_space", "  https://api.elvarin.app/ \n", "https://api.elvarin.app"},
                      UrlCase{"port_kept", "http://LOCALHOST:8080/", "http://localhost:8080"},
                      UrlCase{"ipv6_bracketed", "http://[::1]:9000", "http://[::1]:9000"},
                      UrlCase{"path_case_kept", "https://Host/API/v2/", "https://host/API/v2"},
                      UrlCase{"no_scheme", "api.elvarin.app", std::nullopt},
                      UrlCase{"host_and_port_only", "localhost:8000", std::nullopt},
                      UrlCase{"no_host", "https:///path", std::nullopt}, UrlCase{"scheme_only", "https:", std::nullopt},
                      UrlCase{"empty", "", std::nullopt}, UrlCase{"blank", "   ", std::nullopt},
                      UrlCase{"unclosed_bracket", "https://[::1/x", std::nullopt},
                      UrlCase{"bad_port", "https://host:99999", std::nullopt},
                      UrlCase{"user_information", "https://user:secret@host", std::nullopt},
                      UrlCase{"empty_user_information", "https://@host", std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(NormalizedServiceUrlTest, PathCaseTellsServicesApart) {
  EXPECT_NE(normalized_service_url("https://host/Tenant"), normalized_service_url("https://host/tenant"));
}

TEST(NormalizedServiceUrlTest, NoCredentialSurvives) {
  // Whatever the shape, the password never reaches the compared form.
  for (const char* text : {"https://user:hunter2@host/", "https://hunter2@host:443", "http://a:hunter2@[::1]/x"}) {
    const auto canonical = normalized_service_url(text);
    EXPECT_FALSE(canonical && canonical->find("hunter2") != std::string::npos) << text;
  }
}

}  // namespace
}  // namespace elvarin::window_logic
