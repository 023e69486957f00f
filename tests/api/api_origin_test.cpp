// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "api/api_origin.h"

#include <gtest/gtest.h>

#include "core/error.h"
#include "core/url.h"

namespace elvarin::api {
namespace {

struct OriginCase {
  const char* input;
  const char* expected;  // the origin, or the exact message
  bool accepted;
};
void PrintTo(const OriginCase& c, std::ostream* out) { *out << ::testing::PrintToString(std::string(c.input)); }

class ApiOriginTest : public ::testing::TestWithParam<OriginCase> {};

TEST_P(ApiOriginTest, CanonicalOriginOrFixedRefusal) {
  const auto& c = GetParam();
  if (c.accepted) {
    EXPECT_EQ(validated_api_origin(c.input), c.expected) << c.input;
    return;
  }
  try {
    validated_api_origin(c.input);
    FAIL() << c.input;
  } catch (const core::ValueError& e) {
    EXPECT_STREQ(e.what(), c.expected) << c.input;
  }
}

constexpr const char* kUnsafe = "The Elvarin service address must be a safe HTTPS API origin.";
constexpr const char* kInvalid = "The Elvarin service address must be a valid API origin.";

INSTANTIATE_TEST_SUITE_P(
    Origins, ApiOriginTest,
    ::testing::Values(
        OriginCase{"HTTPS://API.EXAMPLE.COM", "https://api.example.com", true},
        OriginCase{"https://api.example.com/", "https://api.example.com", true},
        OriginCase{"https://api.example.com:443", "https://api.example.com:443", true},
        OriginCase{"http://localhost:8000/", "http://localhost:8000", true},
        OriginCase{"http://LOCALHOST", "http://localhost", true},
        OriginCase{"http://127.0.0.1:5000", "http://127.0.0.1:5000", true},
        OriginCase{"http://[::1]:8080", "http://[::1]:8080", true},
        OriginCase{"https://[2001:DB8::1]", "https://[2001:db8::1]", true},
        OriginCase{"http://192.168.1.5", kUnsafe, false}, OriginCase{"http://api.example.com", kUnsafe, false},
        OriginCase{"ftp://api.example.com", kUnsafe, false},
        OriginCase{"https://user:pw@api.example.com", kUnsafe, false},
        OriginCase{"https://@api.example.com", kUnsafe, false},
        OriginCase{"https://api.example.com/v1", kUnsafe, false},
        OriginCase{"https://api.example.com?x=1", kUnsafe, false},
        OriginCase{"https://api.example.com#top", kUnsafe, false},
        OriginCase{" https://api.example.com", kUnsafe, false}, OriginCase{"https://api.example.com\n", kUnsafe, false},
        OriginCase{"https://", kUnsafe, false}, OriginCase{"api.example.com", kUnsafe, false},
        OriginCase{"", kUnsafe, false}, OriginCase{"https://exa%6Dple.com", kUnsafe, false},
        OriginCase{"https://bad host.com", kUnsafe, false}, OriginCase{"https://[fe80::1%25eth0]", kUnsafe, false},
        OriginCase{"https://-", kUnsafe, false}, OriginCase{"https://...", kUnsafe, false},
        OriginCase{"https://a..b", kUnsafe, false}, OriginCase{"https://999.999.999.999", kUnsafe, false},
        OriginCase{"https://1.2.3", kUnsafe, false}, OriginCase{"https://[evil.example]/", kUnsafe, false},
        OriginCase{"https://api-.example.com", kUnsafe, false},
        OriginCase{"https://api.example.com:99999", kInvalid, false},
        OriginCase{"https://api.example.com:http", kInvalid, false},
        OriginCase{"https://api.example.com:", kInvalid, false}, OriginCase{"https://[::1", kInvalid, false}));

// The configuration and the device policy install only addresses the client accepts.
TEST(ApiOriginTest, ConfigurationRuleAgreesWithTheClient) {
  for (const char* url : {"https://api.example.com", "http://[::1]:8080", "https://8.8.8.8/", "https://a b",
                          "https://[evil.example]/", "https://%61pi.example.com", "https://-", "https://a..b",
                          "https://1.2.3", "https://h:", "http://example.com"}) {
    bool client_accepts = true;
    try {
      validated_api_origin(url);
    } catch (const core::ValueError&) {
      client_accepts = false;
    }
    EXPECT_EQ(core::valid_server_url(url), client_accepts) << url;
  }
}

TEST(ApiOriginTest, RefusalNeverRepeatsTheInput) {
  try {
    validated_api_origin("http://secret-host.internal/path");
    FAIL();
  } catch (const core::ValueError& e) {
    EXPECT_EQ(std::string(e.what()).find("secret"), std::string::npos);
  }
}

}  // namespace
}  // namespace elvarin::api
