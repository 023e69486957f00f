// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include <gtest/gtest.h>

#include <string>

#include "api/two_factor/otpauth_uri.h"

namespace elvarin::api {
namespace {

// Checks the rules that decide whether a setup address may be used with a given authenticator
// secret. The first suite keeps this secret fixed and varies the address, so a case fails on
// scheme, type, label, query structure or parameter value. The last test varies the secret instead
// and runs it through both the base32 check and the address check, which must agree.
constexpr const char* kSecret = "JBFHX9CSUMMI2IFV";

// One address and the verdict expected for it. The name becomes part of the test name, so it must
// be unique and hold just letters, digits and underscores.
struct UriCase {
  const char* name;
  std::string uri;
  bool matches;
};

// GoogleTest finds this by argument type and prints the short name in place of the struct's raw
// bytes.
void PrintTo(const UriCase& c, std::ostream* out) { *out << c.name; }

// Keeps scheme, type and label valid, so a refused case built with it can be blamed on what
// follows the question mark.
std::string with(const std::string& query) { return "otpauth://totp/Elvarin:ada%40example.com?" + query; }

class OtpauthUriTest : public ::testing::TestWithParam<UriCase> {};

TEST_P(OtpauthUriTest, Checks) {
  EXPECT_EQ(otpauth_uri_matches(GetParam().uri, kSecret), GetParam().matches) << GetParam().uri;
}

// The table runs from accepted addresses to faults in scheme, authority or label, then query
// structure, then parameter values. The scheme ignores case while the type and parameter names do
// not. Names and values are compared as text after unescaping: %33 becomes 3 and the secret
// matches, but digits=06 is refused although it equals 6 as a number. A parameter may be left out,
// yet once present it must hold the expected value; an empty issuer is the exception that still
// passes.
INSTANTIATE_TEST_SUITE_P(
    Addresses, OtpauthUriTest,
    ::testing::Values(UriCase{"plain", with("secret=JBFHX9CSUMMI2IFV"), true},
                      UriCase{"issuer_and_defaults",
                              with("secret=JBFHX9CSUMMI2IFV&issuer=Elvarin&algorithm=SHA1&digits=6&period=30"), true},
                      UriCase{"any_parameter_order", with("issuer=Elvarin&period=30&secret=JBFHX9CSUMMI2IFV"), true},
                      UriCase{"scheme_in_capitals", "OTPAUTH://totp/Elvarin?secret=JBFHX9CSUMMI2IFV", true},
                      UriCase{"label_without_issuer", "otpauth://totp/ada?secret=JBFHX9CSUMMI2IFV", true},
                      UriCase{"label_with_slashes_around", "otpauth://totp//ada/?secret=JBFHX9CSUMMI2IFV", true},
                      UriCase{"escaped_secret", with("secret=JBSWY3DPEHPK%33PXP"), true},
                      UriCase{"empty_issuer_value", with("secret=JBFHX9CSUMMI2IFV&issuer="), true},

                      UriCase{"scheme_https", "https://totp/Elvarin?secret=JBFHX9CSUMMI2IFV", false},
                      UriCase{"scheme_missing", "//totp/Elvarin?secret=JBFHX9CSUMMI2IFV", false},
                      UriCase{"no_authority", "otpauth:totp/Elvarin?secret=JBFHX9CSUMMI2IFV", false},
                      UriCase{"type_hotp", "otpauth://hotp/Elvarin?secret=JBFHX9CSUMMI2IFV&counter=0", false},
                      UriCase{"type_in_capitals", "otpauth://TOTP/Elvarin?secret=JBFHX9CSUMMI2IFV", false},
                      UriCase{"authority_with_port", "otpauth://totp:443/Elvarin?secret=JBFHX9CSUMMI2IFV", false},
                      UriCase{"authority_with_user", "otpauth://x@totp/Elvarin?secret=JBFHX9CSUMMI2IFV", false},
                      UriCase{"empty_label", "otpauth://totp/?secret=JBFHX9CSUMMI2IFV", false},
                      UriCase{"only_slashes", "otpauth://totp///?secret=JBFHX9CSUMMI2IFV", false},
                      UriCase{"no_path", "otpauth://totp?secret=JBFHX9CSUMMI2IFV", false},
                      UriCase{"fragment", with("secret=JBFHX9CSUMMI2IFV#x"), false},
                      UriCase{"empty_fragment", with("secret=JBFHX9CSUMMI2IFV#"), false},

                      UriCase{"no_query", "otpauth://totp/Elvarin", false},
                      UriCase{"secret_missing", with("issuer=Elvarin"), false},
                      UriCase{"second_secret", with("secret=JBFHX9CSUMMI2IFV&secret=JBFHX9CSUMMI2IFV"), false},
                      UriCase{"other_secret", with("secret=JBJSF1KNJFDB6CCI"), false},
                      UriCase{"secret_in_lower_case", with("secret=jbakq3syrdoz7pza"), false},
                      UriCase{"secret_name_in_capitals", with("SECRET=JBFHX9CSUMMI2IFV"), false},
                      UriCase{"field_without_equals", with("secret=JBFHX9CSUMMI2IFV&issuer"), false},
                      UriCase{"empty_field", with("secret=JBFHX9CSUMMI2IFV&&issuer=Elvarin"), false},
                      UriCase{"trailing_separator", with("secret=JBFHX9CSUMMI2IFV&"), false},
                      UriCase{"empty_name", with("secret=JBFHX9CSUMMI2IFV&=x"), false},
                      UriCase{"broken_escape", with("secret=JBFHX9CSUMMI2IFV&issuer=%4"), false},
                      UriCase{"non_hex_escape", with("secret=JBFHX9CSUMMI2IFV&issuer=%zz"), false},

                      UriCase{"digits_8", with("secret=JBFHX9CSUMMI2IFV&digits=8"), false},
                      UriCase{"digits_06", with("secret=JBFHX9CSUMMI2IFV&digits=06"), false},
                      UriCase{"digits_twice", with("secret=JBFHX9CSUMMI2IFV&digits=6&digits=8"), false},
                      UriCase{"period_60", with("secret=JBFHX9CSUMMI2IFV&period=60"), false},
                      UriCase{"period_empty", with("secret=JBFHX9CSUMMI2IFV&period="), false},
                      UriCase{"algorithm_sha256", with("secret=JBFHX9CSUMMI2IFV&algorithm=SHA256"), false},
                      UriCase{"algorithm_lower_case", with("secret=JBFHX9CSUMMI2IFV&algorithm=sha1"), false}),
    [](const auto& info) { return std::string(info.param.name); });

// Base32 packs five bytes into eight characters, which fixes the possible padding. One byte is 8
// bits and needs two characters, leaving six pads; two bytes leave four, three leave three and
// four leave one. Counts of two, five or seven pads therefore match no whole number of bytes.
// Lower case is valid here, although the address check still wants the same case on both sides.
TEST(OtpauthUriTest, TheSecretMustBePaddedBase32) {
  struct Case {
    std::string secret;
    bool valid;
  };
  for (const auto& [secret, valid] : {
           Case{"JBFHX9CSUMMI2IFV", true},
           Case{"jbakq3syrdoz7pza", true},
           Case{"MY======", true},          // one byte
           Case{"MZXQ====", true},          // two bytes
           Case{"MZXW6===", true},          // three bytes
           Case{"MZXW6YQ=", true},          // four bytes
           Case{"JBSWY3DPEHPK3PX", false},  // not a multiple of eight
           Case{"JBSWY3DPEHPK3PX=", true},
           Case{"JBSWY3DPEHPK3P==", false},  // two pad characters end no byte
           Case{"M=======", false},          // seven pad characters
           Case{"========", false},
           Case{"", false},
           Case{"JBSWY3DPEHPK3PX1", false},  // 1 is not in the alphabet
           Case{"JBSWY3DP=HPK3PXP", false},  // padding inside
           Case{"JBSWY3DP EHPK3PX", false},
       }) {
    EXPECT_EQ(is_padded_base32(secret), valid) << secret;
    // The address check applies the same rule to the secret it names.
    EXPECT_EQ(otpauth_uri_matches("otpauth://totp/a?secret=" + secret, secret), valid && !secret.empty()) << secret;
  }
}

}  // namespace
}  // namespace elvarin::api
