// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "api/wire/two_factor_records.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include "wire_test_util.h"

namespace elvarin::api {
namespace {

using core::json::Value;

// Checks how two-factor answers from the server are decoded into records, and which malformed ones
// are refused. Status and enrollment answers run through tables of JSON with the expected error
// beside them, where a null error marks an answer that must decode. The QR image follows a milder
// rule: a bad one is dropped and the enrollment survives. The two helpers at the top build image
// bytes and their base64 text for those cases.
std::string base64(const std::vector<std::uint8_t>& bytes) {
  // Three bytes become four characters, rounded up, and one more place is kept for the zero that
  // EVP_EncodeBlock writes at the end. Nine bytes need 12 characters plus that one.
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  const int n =
      EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), bytes.data(), static_cast<int>(bytes.size()));
  // The returned count leaves out the closing zero, so resizing to it cuts that zero off.
  out.resize(static_cast<std::size_t>(n));
  return out;
}

// Makes bytes that pass as a PNG by signature alone; no decodable picture follows. The size must
// be at least that of the signature, because the copy writes all of it.
std::vector<std::uint8_t> png(std::size_t size) {
  std::vector<std::uint8_t> bytes(size, 0x42);
  std::copy(PNG_SIGNATURE.begin(), PNG_SIGNATURE.end(), bytes.begin());
  return bytes;
}

class TwoFactorStatusTest : public ::testing::TestWithParam<WireCase> {};
TEST_P(TwoFactorStatusTest, Decodes) { check_wire_case<TwoFactorStatus>(GetParam()); }
// A reason may be missing or null, but a number there spoils the whole answer. The flags must be
// real booleans, so 1 and "no" are refused, as is an answer lacking one of them.
INSTANTIATE_TEST_SUITE_P(
    Answers, TwoFactorStatusTest,
    ::testing::Values(
        WireCase{R"({"enabled":false,"pending":false,"available":true,"password_step_up":true})", nullptr},
        WireCase{R"({"enabled":false,"pending":false,"available":false,"password_step_up":false,"reason":null})",
                 nullptr},
        WireCase{R"({"enabled":1,"pending":false,"available":true,"password_step_up":true})",
                 "Invalid two-factor status."},
        WireCase{R"({"enabled":false,"pending":"no","available":true,"password_step_up":true})",
                 "Invalid two-factor status."},
        WireCase{R"({"enabled":false,"pending":false,"available":true})", "Invalid two-factor status."},
        WireCase{R"({"enabled":false,"pending":false,"available":true,"password_step_up":true,"reason":3})",
                 "Invalid two-factor status."},
        WireCase{R"([true])", "Invalid two-factor status."}));

// A reason string outside the known set is dropped while the rest of the answer still decodes,
// unlike a reason of the wrong type.
TEST(TwoFactorStatusTest, UnknownReasonIsDropped) {
  // The text stops after a comma, without its closing brace, so that each use can add a reason and
  // close the object.
  const auto base = std::string(R"({"enabled":false,"pending":false,"available":false,"password_step_up":false,)");
  EXPECT_EQ(TwoFactorStatus::from_dict(Value::parse(base + R"("reason":"sign_in_method"})")).reason, "sign_in_method");
  EXPECT_FALSE(TwoFactorStatus::from_dict(Value::parse(base + R"("reason":"beta_only"})")).reason);
}

// Starts from a valid answer and changes at most one member, so a refusal can be traced to it. A
// null member leaves the answer alone, a null value removes the member, and the text "null" stores
// a JSON null instead.
std::string enrollment(const char* member, const char* json_value) {
  Value e = Value::parse(R"({"enrollment_id":"e1","secret":"JBSWY3DPEHPK3PXP",
    "otpauth_uri":"otpauth://totp/Elvarin:a?secret=JBFHX9CSUMMI2IFV","expires_in":600})");
  if (member != nullptr) {
    if (json_value == nullptr) {
      e.erase(member);
    } else {
      e[member] = Value::parse(json_value);
    }
  }
  return e.dump();
}

class TwoFactorEnrollmentTest : public ::testing::TestWithParam<WireCase> {};
TEST_P(TwoFactorEnrollmentTest, Decodes) { check_wire_case<TwoFactorEnrollment>(GetParam()); }
constexpr const char* kInvalid = "Invalid two-factor response.";
// The lifetime must be an integer from 1 to 600: 0, 601, true and 600.0 are refused. The last two
// cases have an unusable image and still decode, since the secret can be used without it.
INSTANTIATE_TEST_SUITE_P(Answers, TwoFactorEnrollmentTest,
                         ::testing::Values(WireCase{enrollment(nullptr, nullptr), nullptr},
                                           WireCase{enrollment("expires_in", "1"), nullptr},
                                           WireCase{enrollment("expires_in", "601"), kInvalid},
                                           WireCase{enrollment("expires_in", "0"), kInvalid},
                                           WireCase{enrollment("expires_in", "true"), kInvalid},
                                           WireCase{enrollment("expires_in", "600.0"), kInvalid},
                                           WireCase{enrollment("secret", R"("")"), kInvalid},
                                           WireCase{enrollment("enrollment_id", nullptr), kInvalid},
                                           WireCase{enrollment("otpauth_uri", "null"), kInvalid},
                                           WireCase{enrollment("qr_code_png_base64", "12"), nullptr},
                                           WireCase{enrollment("qr_code_png_base64", R"("not base64!")"), nullptr}));

TEST(TwoFactorEnrollmentTest, ImageIsOptionalAndNeverPrinted) {
  Value answer = Value::parse(enrollment(nullptr, nullptr));
  EXPECT_FALSE(TwoFactorEnrollment::from_dict(answer).qr_png);
  answer["qr_code_png_base64"] = base64(png(100));
  const auto decoded = TwoFactorEnrollment::from_dict(answer);
  ASSERT_TRUE(decoded.qr_png);
  EXPECT_EQ(*decoded.qr_png, png(100));
  // The printed form holds the lifetime and leaves out the secret, the enrollment id and the
  // image, so logging the record does not reveal them.
  EXPECT_EQ(decoded.repr(), "TwoFactorEnrollment(expires_in=600)");
}

struct QrCase {
  const char* name;
  std::string text;
  bool accepted;
};
void PrintTo(const QrCase& c, std::ostream* out) { *out << c.name; }

class CheckedQrPngTest : public ::testing::TestWithParam<QrCase> {};

TEST_P(CheckedQrPngTest, BoundsAndSignature) {
  const auto& c = GetParam();
  // The check reports a bad image by returning no value rather than by throwing.
  EXPECT_EQ(checked_qr_png(Value(c.text)).has_value(), c.accepted) << c.name;
}

// The limit of 65536 bytes has to be checked after decoding as well: 65536 and 65537 bytes both
// encode to 87384 characters, so text length cannot tell them apart. The case of 87385 characters
// is over the text limit itself.
INSTANTIATE_TEST_SUITE_P(
    Images, CheckedQrPngTest,
    ::testing::Values(QrCase{"small png", base64(png(9)), true}, QrCase{"exactly the limit", base64(png(65536)), true},
                      QrCase{"one byte over", base64(png(65537)), false},
                      QrCase{"no signature", base64(std::vector<std::uint8_t>(64, 0x42)), false},
                      QrCase{"signature only, short", base64({0x89, 'P', 'N', 'G'}), false},
                      QrCase{"too long to decode", std::string(87385, 'A'), false},
                      QrCase{"missing padding", base64(png(10)).substr(0, base64(png(10)).size() - 1), false},
                      QrCase{"url-safe alphabet", "iVBORw0KGgo-_w==", false},
                      QrCase{"embedded newline", base64(png(60)).insert(8, "\n"), false},
                      QrCase{"padding in the middle", "iVBO=w0KGgoAAAA", false}, QrCase{"empty", "", false}));

TEST(CheckedQrPngTest, LengthCeilingMatchesTheByteLimit) {
  // 65536 bytes are 21845 groups of three and one byte over, so 21846 groups of four characters
  // make 87384.
  EXPECT_EQ(kMaxQrBase64Chars, 87384u);
  EXPECT_EQ(base64(png(65536)).size(), 87384u);
  EXPECT_FALSE(checked_qr_png(Value(12)));
}

// The outcome follows from whether a challenge is present: a default result counts as
// authenticated, and adding a challenge turns both answers around.
TEST(PasswordReauthResultTest, ChallengeMeansMfaRequired) {
  EXPECT_TRUE(PasswordReauthResult{}.authenticated());
  PasswordReauthResult with_challenge{MFAChallenge{"mfa_required", "c", "totp", std::chrono::seconds{300}}};
  EXPECT_TRUE(with_challenge.mfa_required());
  EXPECT_FALSE(with_challenge.authenticated());
}

}  // namespace
}  // namespace elvarin::api
