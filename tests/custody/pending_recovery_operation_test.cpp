// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "custody/pending_recovery_operation.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <functional>
#include <sstream>
#include <stdexcept>
#include <string>

#include "custody/recovery_copy_state_error.h"
#include "custody_fixtures.h"

namespace elvarin::custody {
namespace {

// SHA-256 of "body" in unpadded base64url.
const std::string kBodyDigest = "Iw2DWNyOiJC0xY3utikS7i8gNXrpKlzIYbmOaP4xrLU";

// The exact stored form: members sorted by name, no spaces between them, the generation as a bare
// number. The refusal texts are cut from this string, so a change here must keep the fragments
// they search for.
const std::string kOperationText =
    R"({"account_key_id":"0190a5d1-7c2e-7b4b-8f00-3c5d7e8f9a02","body_digest":"Iw2DWNyOiJC0xY3utikS7i8gNXrpKlzIYbmOaP4xrLU",)"
    R"("created_at":"2026-01-01T00:00:00Z","expected_generation":4,)"
    R"("idempotency_key":"0190a5d1-7c2e-7c4b-af00-3c5d7e8f9a03","kind":"post"})";

// The values are given by position. The idempotency key and the account key id are both UUID texts
// and would each be accepted in the other's place, so only the comparison with the stored form
// would reveal a swap.
PendingRecoveryOperationFields post_fields() {
  return PendingRecoveryOperationFields{"post", kSession, 4, kBodyDigest, "2026-01-01T00:00:00Z", kKeyId};
}

// Replaces the first match only. A missing fragment throws, since returning the text unchanged
// would quietly turn a refusal case into the valid operation.
std::string replaced(std::string text, const std::string& from, const std::string& to) {
  const std::size_t at = text.find(from);
  if (at == std::string::npos) throw std::logic_error("fixture text not found: " + from);
  return text.replace(at, from.size(), to);
}

TEST(PendingRecoveryOperationTest, EncodesCanonicallyAndReadsBack) {
  const PendingRecoveryOperation operation(post_fields());
  EXPECT_EQ(operation.encode(), kOperationText);
  EXPECT_EQ(PendingRecoveryOperation::decode(kOperationText), operation);
  // A second operation at the lower edges: generation 0, where -1 is refused, and a key id of one
  // character.
  PendingRecoveryOperationFields removal = post_fields();
  removal.kind = "delete";
  removal.expected_generation = 0;
  removal.account_key_id = "k";
  const PendingRecoveryOperation deletion(std::move(removal));
  EXPECT_EQ(PendingRecoveryOperation::decode(deletion.encode()), deletion);
}

struct FieldCase {
  const char* name;
  std::function<void(PendingRecoveryOperationFields&)> change;
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name. Without it the
// struct would be shown as raw bytes.
void PrintTo(const FieldCase& c, std::ostream* out) { *out << c.name; }

class RefusedOperation : public ::testing::TestWithParam<FieldCase> {};

TEST_P(RefusedOperation, IsTheStateError) {
  PendingRecoveryOperationFields fields = post_fields();
  GetParam().change(fields);
  // Caught by hand and not with EXPECT_THROW because the text is checked as well. An exception of
  // another type leaves the block and fails the test.
  try {
    PendingRecoveryOperation{std::move(fields)};
    ADD_FAILURE() << "accepted";
  } catch (const RecoveryCopyStateError& error) {
    // One fixed text serves all fields, so the error neither names the bad field nor repeats its
    // value.
    EXPECT_STREQ(error.what(), "invalid_recovery_copy_state");
  }
}

// Each case breaks one field. A digest of 32 bytes takes exactly 43 characters, so 42 and 44 are
// both refused. Turning the final U (010100) into V (010101) sets a spare low bit while the
// digest's bytes stay the same. The Arabic digit is one character but two bytes, so that time has
// the right 20 characters and still fails.
INSTANTIATE_TEST_SUITE_P(
    Fields, RefusedOperation,
    ::testing::Values(
        FieldCase{"kind_put", [](auto& f) { f.kind = "put"; }},
        FieldCase{"kind_upper_case", [](auto& f) { f.kind = "POST"; }},
        FieldCase{"key_upper_case", [](auto& f) { f.idempotency_key = "0190A5D1-7C2E-7C4B-AF00-3C5D7E8F9A03"; }},
        FieldCase{"key_version_4", [](auto& f) { f.idempotency_key = "0190a5d1-7c2e-4c4b-af00-3c5d7e8f9a03"; }},
        FieldCase{"key_without_hyphens", [](auto& f) { f.idempotency_key = "0190a5d17c2e7c4baf003c5d7e8f9a03"; }},
        FieldCase{"key_in_braces", [](auto& f) { f.idempotency_key = "{0190a5d1-7c2e-7c4b-af00-3c5d7e8f9a03}"; }},
        FieldCase{"negative_generation", [](auto& f) { f.expected_generation = -1; }},
        FieldCase{"digest_44_characters", [](auto& f) { f.body_digest = kBodyDigest + "A"; }},
        FieldCase{"digest_padded", [](auto& f) { f.body_digest = kBodyDigest + "="; }},
        FieldCase{"digest_42_characters", [](auto& f) { f.body_digest = kBodyDigest.substr(0, 42); }},
        FieldCase{"digest_leftover_bits", [](auto& f) { f.body_digest = replaced(kBodyDigest, "rLU", "rLV"); }},
        FieldCase{"digest_standard_alphabet", [](auto& f) { f.body_digest = replaced(kBodyDigest, "Iw2D", "+w2D"); }},
        FieldCase{"created_with_fraction", [](auto& f) { f.created_at = "2026-01-01T00:00:00.5Z"; }},
        FieldCase{"created_with_offset", [](auto& f) { f.created_at = "2026-01-01T00:00:00+00:00"; }},
        FieldCase{"created_lower_case", [](auto& f) { f.created_at = "2026-01-01t00:00:00z"; }},
        FieldCase{"created_with_letter_digit", [](auto& f) { f.created_at = "2026-0I-01T00:00:00Z"; }},
        FieldCase{"created_with_arabic_digit", [](auto& f) { f.created_at = "2026-01-01T00:00:0\xd9\xa1Z"; }},
        FieldCase{"key_id_empty", [](auto& f) { f.account_key_id = ""; }},
        FieldCase{"key_id_129_characters", [](auto& f) { f.account_key_id = std::string(129, 'k'); }},
        FieldCase{"key_id_leading_dot", [](auto& f) { f.account_key_id = ".key"; }},
        FieldCase{"key_id_slash", [](auto& f) { f.account_key_id = "key/1"; }},
        FieldCase{"key_id_non_ascii", [](auto& f) { f.account_key_id = "k\xc3\xa9y"; }}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(PendingRecoveryOperationTest, AcceptsTheWidestKeyId) {
  PendingRecoveryOperationFields fields = post_fields();
  // 1 + 123 + 4 characters make 128, the longest id accepted, as 129 is refused. The punctuation
  // stands at the end because an id may not begin with a dot.
  fields.account_key_id = "9" + std::string(123, 'z') + ".:_-";
  // Checks the fixture itself, so an edit cannot move the test off the limit unnoticed. It has to
  // come before the fields are moved away.
  EXPECT_EQ(fields.account_key_id.size(), 128u);
  EXPECT_NO_THROW(PendingRecoveryOperation{std::move(fields)});
}

struct TextCase {
  const char* name;
  std::string text;
};

void PrintTo(const TextCase& c, std::ostream* out) { *out << c.name; }

class UndecodableOperation : public ::testing::TestWithParam<TextCase> {};

// Text that is no JSON at all must end in the same error type as a bad field, so a caller of
// decode needs only one handler.
TEST_P(UndecodableOperation, IsTheStateError) {
  EXPECT_THROW(PendingRecoveryOperation::decode(GetParam().text), RecoveryCopyStateError);
}

// A repeated member is refused even when both values agree, and a generation must be written as an
// integer, so 4.0 does not pass for 4. The value 9223372036854775808 is one more than a signed
// 64-bit integer holds. The upper-case key shows that decoding applies the field rules too. The
// oversized text is the valid one padded to 1281 characters, which needs the fixture to stay
// shorter than that.
INSTANTIATE_TEST_SUITE_P(
    Texts, UndecodableOperation,
    ::testing::Values(
        TextCase{"repeated_member", replaced(kOperationText, R"("kind":"post")", R"("kind":"post","kind":"post")")},
        TextCase{"extra_member", replaced(kOperationText, R"("kind":"post")", R"("kind":"post","body":"")")},
        TextCase{"missing_member", replaced(kOperationText, R"("expected_generation":4,)", "")},
        TextCase{"generation_as_float",
                 replaced(kOperationText, R"("expected_generation":4)", R"("expected_generation":4.0)")},
        TextCase{"generation_as_boolean",
                 replaced(kOperationText, R"("expected_generation":4)", R"("expected_generation":true)")},
        TextCase{"generation_as_text",
                 replaced(kOperationText, R"("expected_generation":4)", R"("expected_generation":"4")")},
        TextCase{"generation_beyond_64_bits", replaced(kOperationText, R"("expected_generation":4)",
                                                       R"("expected_generation":9223372036854775808)")},
        TextCase{"kind_as_null", replaced(kOperationText, R"("kind":"post")", R"("kind":null)")},
        TextCase{"upper_case_key", replaced(kOperationText, "7c4b-af00", "7C4B-AF00")}, TextCase{"array", "[]"},
        TextCase{"empty", ""}, TextCase{"not_json", "post"},
        TextCase{"oversized", kOperationText + std::string(1281 - kOperationText.size(), ' ')}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(PendingRecoveryOperationTest, RequiresTheSameAccountKeyExactly) {
  // The comparison is by exact bytes and nothing is normalised: the same UUID in upper case or
  // with a trailing space is another key. The last candidate has the same 36 bytes in length as
  // the real id, so a check of the length alone would let it through.
  const PendingRecoveryOperation operation(post_fields());
  EXPECT_NO_THROW(operation.require_account_key(kKeyId));
  for (const std::string& other :
       {std::string("0190A5D1-7C2E-7B4B-8F00-3C5D7E8F9A02"), std::string("0190a5d1-7c2e-7b4b-8f00-3c5d7e8f9a0"),
        kKeyId + " ", std::string(), std::string("0190a5d1-7c2e-7b4b-8f00-3c5d7e8f9a\xc3\xa9")}) {
    EXPECT_THROW(operation.require_account_key(other), RecoveryCopyStateError) << other;
  }
}

TEST(PendingRecoveryOperationTest, PrintsOnlyThePlaceholder) {
  const PendingRecoveryOperation operation(post_fields());
  std::ostringstream out;
  // Streams, fmt and GoogleTest each print by their own mechanism, so each is checked. The last
  // one matters for failed comparisons, whose output would otherwise show the operation's fields.
  out << operation;
  EXPECT_EQ(out.str(), "PendingRecoveryOperation(redacted)");
  EXPECT_EQ(fmt::format("{}", operation), "PendingRecoveryOperation(redacted)");
  EXPECT_EQ(::testing::PrintToString(operation), "PendingRecoveryOperation(redacted)");
}

}  // namespace
}  // namespace elvarin::custody
