// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "api/wire/sign_in_records.h"

#include <gtest/gtest.h>

#include <sstream>

#include "wire_test_util.h"

namespace elvarin::api {
namespace {

using core::json::Value;

// Decodes four sign-in response records from JSON text and compares the outcome with an expected
// message, where a null message marks a body that should decode. The record type is the template
// argument of a shared checker, so one case shape serves the four parameterized suites. Several
// bodies carry two faults on purpose, and the message they expect fixes which check runs first.
// Separate tests cover the printed forms, which mask tokens and challenge ids, and the form a
// token pair is written out in. The integer range message is shared by the token and MFA cases,
// while browser sign-in has a lifetime message of its own.
constexpr const char* kRange = "Integer response field is outside its supported range.";

class TokenPairTest : public ::testing::TestWithParam<WireCase> {};
TEST_P(TokenPairTest, Decodes) { check_wire_case<TokenPair>(GetParam()); }
// One message covers an absent lifetime, a wrong JSON kind and a value out of range. So true is
// not read as 1, and 3600.0 is refused although it equals the accepted 3600, because its kind is
// float. Zero is out of range, and the empty access token case uses a lifetime of 1 so that only
// the token is at fault. An array is turned away as a whole, before a member is looked up.
INSTANTIATE_TEST_SUITE_P(
    Answers, TokenPairTest,
    ::testing::Values(WireCase{R"({"access_token":"a","refresh_token":"r","expires_in":3600})", nullptr},
                      WireCase{R"({"access_token":"a","refresh_token":"r","expires_in":true})", kRange},
                      WireCase{R"({"access_token":"a","refresh_token":"r","expires_in":3600.0})", kRange},
                      WireCase{R"({"access_token":"a","refresh_token":"r","expires_in":0})", kRange},
                      WireCase{R"({"access_token":"a","refresh_token":"r"})", kRange},
                      WireCase{R"({"access_token":"","refresh_token":"r","expires_in":1})",
                               "access_token must be a non-empty string."},
                      WireCase{R"({"access_token":"a","expires_in":1})", "refresh_token must be a non-empty string."},
                      WireCase{R"([])", "Response must be a JSON object."}));

// Plain TEST can reuse the fixture's name because the parameterized cases register under the
// prefix Answers/.
TEST(TokenPairTest, VaultFormAndPrintedForm) {
  // The members arrive in another order and with an extra "x", so the next check shows that
  // writing the pair out drops unknown members and uses a fixed order.
  const auto pair =
      TokenPair::from_dict(Value::parse(R"({"expires_in":3600,"refresh_token":"r","access_token":"a","x":1})"));
  EXPECT_EQ(pair.to_dict().dump(), R"({"access_token":"a","refresh_token":"r","expires_in":3600})");
  // Both tokens become the same three stars, so the printed form gives away neither their text nor
  // their length.
  EXPECT_EQ(pair.repr(), "TokenPair(access_token='***', refresh_token='***', expires_in=3600)");
  // Streaming has to give the masked text too, or a pair written to a log would show its tokens.
  std::ostringstream out;
  out << pair;
  EXPECT_EQ(out.str(), pair.repr());
  EXPECT_EQ(TokenPair::from_dict(pair.to_dict()), pair);
}

class MFAChallengeTest : public ::testing::TestWithParam<WireCase> {};
TEST_P(MFAChallengeTest, Decodes) { check_wire_case<MFAChallenge>(GetParam()); }
// The faulty bodies pin the order of checks. The id ending in a newline comes with the wrong
// factor type, yet whitespace is reported, so the id is checked before the type. The
// verification_required body also has a lifetime of 0 but gets the type message, so the type comes
// before the range. With the id missing, the empty factor type and zero lifetime go unreported.
INSTANTIATE_TEST_SUITE_P(
    Answers, MFAChallengeTest,
    ::testing::Values(
        WireCase{R"({"status":"mfa_required","challenge_id":"abc","factor_type":"totp","expires_in":300})", nullptr},
        WireCase{R"({"status":"mfa_required","challenge_id":" abc","factor_type":"totp","expires_in":300})",
                 "challenge_id must not contain surrounding whitespace."},
        WireCase{R"({"status":"mfa_required","challenge_id":"abc\n","factor_type":"email_otp","expires_in":300})",
                 "challenge_id must not contain surrounding whitespace."},
        WireCase{R"({"status":"mfa_required","challenge_id":"abc","factor_type":"email_otp","expires_in":300})",
                 "MFA response has an unsupported challenge type."},
        WireCase{R"({"status":"verification_required","challenge_id":"abc","factor_type":"totp","expires_in":0})",
                 "MFA response has an unsupported challenge type."},
        WireCase{R"({"status":"mfa_required","challenge_id":"abc","factor_type":"totp","expires_in":0})", kRange},
        WireCase{R"({"status":"mfa_required","factor_type":"","expires_in":0})",
                 "challenge_id must be a non-empty string."},
        WireCase{R"({"challenge_id":"abc","factor_type":"totp","expires_in":300})",
                 "status must be a non-empty string."}));

TEST(MFAChallengeTest, PrintedFormHidesTheChallengeId) {
  const auto challenge = MFAChallenge::from_dict(
      Value::parse(R"({"status":"mfa_required","challenge_id":"secret-id","factor_type":"totp","expires_in":300})"));
  // Only the id is masked; factor type and lifetime stay readable, and status is left out.
  EXPECT_EQ(challenge.repr(), "MFAChallenge(challenge_id='***', factor_type='totp', expires_in=300)");
}

class EmailChallengeTest : public ::testing::TestWithParam<WireCase> {};
TEST_P(EmailChallengeTest, Decodes) { check_wire_case<EmailVerificationChallenge>(GetParam()); }
// The accepted factor type is the reverse of the MFA record: email_otp passes and totp is refused.
// The detail member may be text or null, but the number 5 is an error. The last body has an empty
// status and no challenge id, and the id is the one reported. Line breaks inside the raw strings
// fall between members, where JSON allows whitespace.
INSTANTIATE_TEST_SUITE_P(
    Answers, EmailChallengeTest,
    ::testing::Values(
        WireCase{R"({"status":"email_verification_required","challenge_id":"c","factor_type":"email_otp",
                    "expires_in":600,"detail":"Check your inbox"})",
                 nullptr},
        WireCase{R"({"status":"email_verification_required","challenge_id":"c","factor_type":"email_otp",
                    "expires_in":600,"detail":null})",
                 nullptr},
        WireCase{R"({"status":"email_verification_required","challenge_id":"c","factor_type":"totp","expires_in":600})",
                 "Email verification response has an unsupported type."},
        WireCase{R"({"status":"mfa_required","challenge_id":"c","factor_type":"email_otp","expires_in":600})",
                 "Email verification response has an unsupported type."},
        WireCase{R"({"status":"email_verification_required","challenge_id":"c","factor_type":"email_otp",
                    "expires_in":600,"detail":5})",
                 "Nullable response field must be a string or null."},
        WireCase{R"({"status":"","factor_type":"email_otp","expires_in":600})",
                 "challenge_id must be a non-empty string."}));

TEST(EmailChallengeTest, PrintedFormOmitsIdAndDetail) {
  const auto challenge = EmailVerificationChallenge::from_dict(Value::parse(
      R"({"status":"email_verification_required","challenge_id":"c-1","factor_type":"email_otp","expires_in":600,
          "detail":"sent to a@b.c"})"));
  // The detail is kept on the record but left out of the printed form below, since its text can
  // name the user's address.
  EXPECT_EQ(challenge.detail, "sent to a@b.c");
  EXPECT_EQ(challenge.repr(),
            "EmailVerificationChallenge(challenge_id='***', factor_type='email_otp', expires_in=600)");
}

class BrowserAuthStartTest : public ::testing::TestWithParam<WireCase> {};
TEST_P(BrowserAuthStartTest, Decodes) { check_wire_case<BrowserAuthStart>(GetParam()); }
// A lifetime of 99999999 decodes while 0 does not, so the test sets a lower bound and shows no
// upper one near everyday values. The state 7 gets the message for a missing state, so a wrong
// kind counts as absent. True and 60.0 fail as lifetimes, just as they do for a token pair.
INSTANTIATE_TEST_SUITE_P(
    Answers, BrowserAuthStartTest,
    ::testing::Values(WireCase{R"({"authorization_url":"https://a/x","state":"s","expires_in":1200})", nullptr},
                      WireCase{R"({"authorization_url":"https://a/x","state":"s","expires_in":99999999})", nullptr},
                      WireCase{R"({"authorization_url":"","state":"s","expires_in":1})",
                               "Browser authentication response has no authorization URL."},
                      WireCase{R"({"authorization_url":"u","state":7,"expires_in":1})",
                               "Browser authentication response has no state."},
                      WireCase{R"({"authorization_url":"u","state":"s","expires_in":0})",
                               "Browser authentication response has an invalid lifetime."},
                      WireCase{R"({"authorization_url":"u","state":"s","expires_in":true})",
                               "Browser authentication response has an invalid lifetime."},
                      WireCase{R"({"authorization_url":"u","state":"s","expires_in":60.0})",
                               "Browser authentication response has an invalid lifetime."}));

}  // namespace
}  // namespace elvarin::api
