// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "core/crash/dsn.h"

#include <gtest/gtest.h>

#include "core/error.h"

namespace elvarin::core::crash {
namespace {

TEST(CrashDsn, BuildsTheEnvelopeAddressAndAuthHeader) {
  struct Case {
    const char* dsn;
    const char* url;
  };
  const Case cases[] = {
      {"https://abc123@o1.ingest.example.com/42", "https://o1.ingest.example.com/api/42/envelope/"},
      {"https://abc123@reports.example.com:8443/prefix/sub/7",
       "https://reports.example.com:8443/prefix/sub/api/7/envelope/"},
      {"http://abc123@127.0.0.1:5000/1", "http://127.0.0.1:5000/api/1/envelope/"},
      {"http://abc123@localhost/1", "http://localhost/api/1/envelope/"},
      {"HTTPS://abc123@Example.com/9", "https://Example.com/api/9/envelope/"},
  };
  for (const Case& c : cases) {
    Dsn dsn = Dsn::parse(c.dsn);
    EXPECT_EQ(dsn.envelope_url(), c.url) << c.dsn;
    EXPECT_EQ(dsn.public_key(), "abc123");
  }
  EXPECT_EQ(Dsn::parse(cases[0].dsn).auth_header("elvarin.crash", "2.0.0"),
            "Sentry sentry_version=7, sentry_key=abc123, sentry_client=elvarin.crash/2.0.0");
}

TEST(CrashDsn, NeverKeepsTheLegacySecret) {
  Dsn dsn = Dsn::parse("https://public:topsecret@example.com/3");
  EXPECT_EQ(dsn.public_key(), "public");
  EXPECT_EQ(dsn.envelope_url().find("topsecret"), std::string::npos);
  EXPECT_EQ(dsn.auth_header("c", "1").find("topsecret"), std::string::npos);
}

TEST(CrashDsn, RefusesAnythingElseWithoutRepeatingIt) {
  for (const char* text :
       {"", "example.com/1", "https://example.com/1", "https://@example.com/1", "http://key@example.com/1",
        "ftp://key@example.com/1", "https://key@example.com", "https://key@example.com/", "https://key@example.com/abc",
        "https://key@/1", "https://key@example.com/../1", "https://k ey@example.com/1", "https://key@example.com/1?x=y",
        "https://key@user@example.com/1"}) {
    try {
      Dsn::parse(text);
      ADD_FAILURE() << text;
    } catch (const ValueError& error) {
      EXPECT_STREQ(error.what(), "The crash-report DSN is not valid.") << text;
    }
  }
}

}  // namespace
}  // namespace elvarin::core::crash
