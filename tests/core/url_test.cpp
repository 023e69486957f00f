// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "core/url.h"

#include <gtest/gtest.h>

namespace elvarin::core {
namespace {

// Covers splitting a URL into parts, deciding whether a server URL is acceptable, reducing it to a
// canonical origin, and percent-decoding. Splitting only reads the structure, so user information
// or a path is reported there, whereas the server check refuses both. The origin check also tells
// a URL that is invalid from one that is refused as unsafe.
TEST(SplitUrlTest, ReadsEachPart) {
  // Scheme and host come back in lower case, and the query and fragment without their "?" and "#".
  const auto p = split_url("HTTPS://User:pw@Example.COM:8443/a/b?x=1#frag");
  ASSERT_TRUE(p);
  EXPECT_EQ(p->scheme, "https");
  EXPECT_TRUE(p->has_userinfo);
  EXPECT_EQ(p->host, "example.com");
  EXPECT_EQ(p->port, 8443);
  EXPECT_EQ(p->path, "/a/b");
  EXPECT_EQ(p->query, "x=1");
  EXPECT_EQ(p->fragment, "frag");

  const auto v6 = split_url("http://[::1]:8000/");
  ASSERT_TRUE(v6);
  // The brackets are removed and the flag keeps the fact that they were there.
  EXPECT_EQ(v6->host, "::1");
  EXPECT_TRUE(v6->host_is_ipv6);
  EXPECT_EQ(v6->port, 8000);

  // A port above 65535, a port with a letter in it and an unclosed bracket each make the whole
  // split fail; no partial result is given.
  EXPECT_FALSE(split_url("https://host:99999"));
  EXPECT_FALSE(split_url("https://host:8a"));
  EXPECT_FALSE(split_url("https://[::1"));
}

TEST(ValidServerUrlTest, AcceptsOnlySafeOrigins) {
  struct Case {
    const char* url;
    bool valid;
  };
  // Plain http passes here for loopback hosts only; a private network address is refused like a
  // public name. One bare "/" is accepted as the path, but an empty query ("/?") or empty user
  // information ("@") still refuses the URL, so a check for non-empty parts would not be enough.
  const Case cases[] = {
      {"https://api.example.com", true},
      {"https://api.example.com/", true},
      {"https://api.example.com:443", true},
      {"http://localhost:8000", true},
      {"http://127.0.0.1:9000/", true},
      {"http://[::1]:8080", true},
      {"http://example.com", false},
      {"http://192.168.1.10:8000", false},
      {"https://api.example.com/v1", false},
      {"https://api.example.com/?q=1", false},
      {"https://api.example.com/?", false},
      {"https://api.example.com/#top", false},
      {"https://user:pw@api.example.com", false},
      {"https://@api.example.com", false},
      {"https://api.example.com ", false},
      {" https://api.example.com", false},
      {"ftp://api.example.com", false},
      {"https://", false},
      {"api.example.com", false},
      {"https://api.example.com:70000", false},
      {"https://api.example.com:", false},
      {"", false},
      // The host must be a name, address or IPv6 address a URL library reads the same way.
      {"https://a-b.c_d.example", true},
      {"https://8.8.8.8", true},
      {"https://1a", true},
      {"https://a b", false},
      {"https://[evil.example]/", false},
      {"https://%61pi.example.com", false},
      {"https://-", false},
      {"https://...", false},
      {"https://a..b", false},
      {"https://api.example.com.", false},
      {"https://-api.example.com", false},
      {"https://api-.example.com", false},
      {"https://999.999.999.999", false},
      {"https://1.2.3", false},
      {"https://1.2.3.4.5", false},
      {"https://example.123", false},
      {"https://01.2.3.4", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(valid_server_url(c.url), c.valid) << c.url;
  }
}

TEST(ValidServerUrlTest, LabelAndNameLengthLimits) {
  const std::string label63(63, 'a');
  EXPECT_TRUE(valid_server_url("https://" + label63 + ".example"));
  EXPECT_FALSE(valid_server_url("https://" + label63 + "a.example"));
  std::string name;  // 4 labels of 63 and dots: 255 characters
  // 4 * 63 letters and 3 dots make 255, over the limit of 253 even though each label is within its
  // own limit.
  for (int i = 0; i < 4; ++i) name += (i ? "." : "") + label63;
  EXPECT_FALSE(valid_server_url("https://" + name));
  // Cutting to 253 leaves three full labels with their dots (192 characters) and a last label of
  // 61, so the longest allowed name passes.
  EXPECT_TRUE(valid_server_url("https://" + name.substr(0, 253)));
}

TEST(CheckServiceOriginTest, GivesTheCanonicalOriginOrTheKindOfRefusal) {
  using namespace std::string_literals;
  // The s suffix keeps the null byte and what follows it; a plain literal converted from a pointer
  // would end at "[::1".
  EXPECT_EQ(check_service_origin("https://[::1\0x]"s).verdict, ServiceOriginVerdict::kUnsafe);
  EXPECT_EQ(check_service_origin("HTTPS://API.Example.COM:8443/").origin, "https://api.example.com:8443");
  // The brackets are part of the origin text, although the split host is held without them.
  EXPECT_EQ(check_service_origin("http://[::1]").origin, "http://[::1]");
  // An unreadable port makes the URL invalid, while a host such as "a..b" gives the unsafe
  // verdict; in that case the origin stays empty.
  EXPECT_EQ(check_service_origin("https://h:99999").verdict, ServiceOriginVerdict::kInvalid);
  EXPECT_EQ(check_service_origin("https://h:").verdict, ServiceOriginVerdict::kInvalid);
  EXPECT_EQ(check_service_origin("https://a..b").verdict, ServiceOriginVerdict::kUnsafe);
  EXPECT_EQ(check_service_origin("https://a..b").origin, "");
}

TEST(PercentDecodeTest, EscapesPlusAndMalformedEscapesUnderEachRule) {
  const struct {
    const char* text;
    PercentDecoding rules;
    // A strict failure still leaves what was decoded before the bad escape: "%41%" reports false
    // with "A" in the output. Without strict, a malformed escape is copied through as it stands
    // and counts as success.
    bool ok;
    const char* decoded;
  } cases[] = {
      {"a%20b%2Fc%c3%A9", {}, true, "a b/c\xc3\xa9"},
      {"x+y", {}, true, "x+y"},
      {"x+y", {.plus_as_space = true}, true, "x y"},
      {"%zz%4%", {}, true, "%zz%4%"},
      {"ok%zz", {.strict = true}, false, "ok"},
      {"ok%4", {.strict = true}, false, "ok"},
      {"%41%", {.strict = true}, false, "A"},
      {"%41", {.strict = true}, true, "A"},
      {"", {.strict = true}, true, ""},
  };
  for (const auto& c : cases) {
    std::string out = ">";
    EXPECT_EQ(percent_decode_into(c.text, out, c.rules), c.ok) << c.text;
    EXPECT_EQ(out, std::string(">") + c.decoded) << c.text;  // appended, never replaced
  }
}

}  // namespace
}  // namespace elvarin::core
