// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "api/wire/field_decoders.h"

#include <gtest/gtest.h>

#include <functional>

#include "core/error.h"

namespace elvarin::api::wire {
namespace {

// One decoder call on a JSON value (or on an absent member when the text is
// empty); the result rendered as JSON text, or the refusal message.
struct DecoderCase {
  // Rows share names, so the failure text pairs this with the input to identify one.
  const char* name;
  // Takes a pointer so that an absent member (nullptr) stays distinct from a JSON null (a pointer
  // to a null value).
  std::function<Value(const Value*)> decode;
  const char* input;     // JSON, or "" for an absent member
  // Compared as text, so number formatting counts: 3 decoded as a finite number must come back as
  // 3.0.
  const char* expected;  // JSON of the result, or the exact message
  // Selects how expected is read: true compares it with the dumped result, false with the message
  // of a thrown core::ValueError.
  bool ok;
};
// GoogleTest finds this overload by argument-dependent lookup and uses it to describe the
// parameter, in place of a raw byte dump.
void PrintTo(const DecoderCase& c, std::ostream* out) { *out << c.name << " " << c.input; }

// Parses the row's text, decodes it and dumps the result. The first character tells absent from
// present: an empty text passes nullptr, while the text null starts with n and so passes a pointer
// to a parsed null.
std::string run(const DecoderCase& c) {
  // Kept in a local because the decoder receives its address, so it has to outlive the call.
  const Value parsed = *c.input ? Value::parse(c.input) : Value();
  return c.decode(*c.input ? &parsed : nullptr).dump();
}

class FieldDecoderTest : public ::testing::TestWithParam<DecoderCase> {};

TEST_P(FieldDecoderTest, ExactKindsAndFixedMessages) {
  const auto& c = GetParam();
  if (c.ok) {
    EXPECT_EQ(run(c), c.expected) << c.name << " " << c.input;
    return;
  }
  try {
    run(c);
    // Reached when the decoder accepted an input it should refuse. An exception of another type is
    // not caught here and fails the test as well.
    FAIL() << c.name << " " << c.input;
  } catch (const core::ValueError& e) {
    EXPECT_STREQ(e.what(), c.expected) << c.name << " " << c.input;
  }
}

// Turns an empty optional into a default Value, which dumps as null, so rows can expect the text
// null for a missing result.
Value opt(const std::optional<std::string>& v) { return v ? Value(*v) : Value(); }
Value opt(const std::optional<std::int64_t>& v) { return v ? Value(*v) : Value(); }

// The label passed here becomes the start of the message, as in "account.id must be a non-empty
// string." Padding is kept: " padded " comes back unchanged.
const auto kRequiredString = [](const Value* v) { return Value(required_string(v, "account.id")); };
// Takes no label, so its refusal speaks of a nullable response field in general. An empty string
// passes as a string and does not become null.
const auto kStrOrNone = [](const Value* v) { return opt(str_or_none(v)); };
const auto kOptionalString = [](const Value* v) { return opt(optional_string(v, "language")); };
// Null is accepted but absence is not, and the two refusals differ: an absent title is reported as
// required, while 1 is reported as the wrong kind.
const auto kRequiredNullable = [](const Value* v) { return opt(required_nullable_string(v, "title")); };
// Nothing is coerced: 0 and the string "true" are refused just like an absent member.
const auto kRequiredBool = [](const Value* v) { return Value(required_bool(v, "managed")); };
// Both ends are inclusive: 1 and 90 pass, 0 and 91 do not. The kind is strict too, so 5.0, "5" and
// true are refused although their values could be read as in range.
const auto kBounded = [](const Value* v) { return Value(bounded_int(v, 1, 90)); };
// Without an upper bound the limit is that of a signed 64-bit integer: 9223372036854775807 passes
// and 18446744073709551615 is refused.
const auto kUnbounded = [](const Value* v) { return Value(bounded_int(v, 0)); };
// Null and absent both give null; a present number must still be in range, so 3651 is refused
// against the limit of 3650.
const auto kOptionalBounded = [](const Value* v) { return opt(optional_bounded_int(v, 1, 3650)); };
const auto kList = [](const Value* v) { return required_list(v, "commands"); };
const auto kDict = [](const Value* v) { return required_dict(v, "command"); };
// Negative numbers count as out of range, with a message different from the one for a wrong kind:
// compare -0.5 with true.
const auto kFinite = [](const Value* v) { return Value(finite_number(v, "duration")); };
// The list and its entries are checked separately. An empty entry is allowed, but one number among
// the strings refuses the whole list.
const auto kStringList = [](const Value* v) { return Value(string_list(v, "speakers")); };
// Needs 64 lowercase hex digits; the rows refuse uppercase A to F and a text that is too short.
const auto kSha = [](const Value* v) { return Value(lowercase_sha256(v, "sha256")); };
// Matching is case-sensitive: "final" passes and "Final" does not.
const auto kEnum = [](const Value* v) { return Value(enumerated(v, "status", {"pending", "final"})); };
const auto kBillingBool = [](const Value* v) { return Value(billing_bool(v)); };
const auto kBillingDate = [](const Value* v) { return opt(billing_date(v, false)); };
// The flag admits a JSON null and nothing more: an absent member is still refused with the
// non-empty string message.
const auto kBillingNullableDate = [](const Value* v) { return opt(billing_date(v, true)); };
// Null passes, yet an empty string is refused, unlike in str_or_none.
const auto kBillingOptional = [](const Value* v) { return opt(billing_optional_string(v)); };

// Shared by the bounded integer rows because wrong kind, out of range and absent all give this one
// text, with no field name in it.
constexpr const char* kRange = "Integer response field is outside its supported range.";

// Raw string literals keep the JSON quotes visible, so R"("5")" is a JSON string and "5" a JSON
// number. The date rows show that Z and -08:00 both count as a timezone and that the text is
// returned as it came, not converted.
INSTANTIATE_TEST_SUITE_P(
    Decoders, FieldDecoderTest,
    ::testing::Values(
        DecoderCase{"required_string", kRequiredString, R"(" padded ")", R"(" padded ")", true},
        DecoderCase{"required_string", kRequiredString, R"("")", "account.id must be a non-empty string.", false},
        DecoderCase{"required_string", kRequiredString, "null", "account.id must be a non-empty string.", false},
        DecoderCase{"required_string", kRequiredString, "", "account.id must be a non-empty string.", false},
        DecoderCase{"required_string", kRequiredString, "5", "account.id must be a non-empty string.", false},
        DecoderCase{"str_or_none", kStrOrNone, R"("")", R"("")", true},
        DecoderCase{"str_or_none", kStrOrNone, "null", "null", true},
        DecoderCase{"str_or_none", kStrOrNone, "", "null", true},
        DecoderCase{"str_or_none", kStrOrNone, "false", "Nullable response field must be a string or null.", false},
        DecoderCase{"optional_string", kOptionalString, R"("auto")", R"("auto")", true},
        DecoderCase{"optional_string", kOptionalString, "[]", "language must be a string or null.", false},
        DecoderCase{"required_nullable", kRequiredNullable, "null", "null", true},
        DecoderCase{"required_nullable", kRequiredNullable, "", "title is required (it may be null).", false},
        DecoderCase{"required_nullable", kRequiredNullable, "1", "title must be a string or null.", false},
        DecoderCase{"required_bool", kRequiredBool, "false", "false", true},
        DecoderCase{"required_bool", kRequiredBool, "0", "managed must be a boolean.", false},
        DecoderCase{"required_bool", kRequiredBool, R"("true")", "managed must be a boolean.", false},
        DecoderCase{"required_bool", kRequiredBool, "", "managed must be a boolean.", false},
        DecoderCase{"bounded_int", kBounded, "1", "1", true}, DecoderCase{"bounded_int", kBounded, "90", "90", true},
        DecoderCase{"bounded_int", kBounded, "0", kRange, false},
        DecoderCase{"bounded_int", kBounded, "91", kRange, false},
        DecoderCase{"bounded_int", kBounded, "true", kRange, false},
        DecoderCase{"bounded_int", kBounded, "5.0", kRange, false},
        DecoderCase{"bounded_int", kBounded, R"("5")", kRange, false},
        DecoderCase{"bounded_int", kBounded, "", kRange, false},
        DecoderCase{"bounded_int", kUnbounded, "9223372036854775807", "9223372036854775807", true},
        DecoderCase{"bounded_int", kUnbounded, "18446744073709551615", kRange, false},
        DecoderCase{"optional_bounded_int", kOptionalBounded, "null", "null", true},
        DecoderCase{"optional_bounded_int", kOptionalBounded, "", "null", true},
        DecoderCase{"optional_bounded_int", kOptionalBounded, "3651", kRange, false},
        DecoderCase{"required_list", kList, "[1]", "[1]", true},
        DecoderCase{"required_list", kList, "{}", "commands must be a list.", false},
        DecoderCase{"required_dict", kDict, "{}", "{}", true},
        DecoderCase{"required_dict", kDict, "[]", "command must be an object.", false},
        DecoderCase{"finite_number", kFinite, "3", "3.0", true},
        DecoderCase{"finite_number", kFinite, "0.25", "0.25", true},
        DecoderCase{"finite_number", kFinite, "true", "duration must be a number.", false},
        DecoderCase{"finite_number", kFinite, R"("1")", "duration must be a number.", false},
        DecoderCase{"finite_number", kFinite, "-0.5", "duration is outside its supported range.", false},
        DecoderCase{"string_list", kStringList, R"(["a",""])", R"(["a",""])", true},
        DecoderCase{"string_list", kStringList, "null", "speakers must be a list.", false},
        DecoderCase{"string_list", kStringList, R"(["a",1])", "speakers entries must be strings.", false},
        DecoderCase{"lowercase_sha256", kSha, R"("0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef")",
                    R"("0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef")", true},
        DecoderCase{"lowercase_sha256", kSha, R"("0123456789ABCDEF0123456789abcdef0123456789abcdef0123456789abcdef")",
                    "sha256 must be a lowercase hex sha256 digest.", false},
        DecoderCase{"lowercase_sha256", kSha, R"("abc")", "sha256 must be a lowercase hex sha256 digest.", false},
        DecoderCase{"enumerated", kEnum, R"("final")", R"("final")", true},
        DecoderCase{"enumerated", kEnum, R"("Final")", "status is not a supported value.", false},
        DecoderCase{"billing_bool", kBillingBool, "true", "true", true},
        DecoderCase{"billing_bool", kBillingBool, "1", "Billing flag must be a boolean.", false},
        DecoderCase{"billing_date", kBillingDate, R"("2026-02-01T00:00:00Z")", R"("2026-02-01T00:00:00Z")", true},
        DecoderCase{"billing_date", kBillingDate, R"("2026-02-01T00:00:00-08:00")", R"("2026-02-01T00:00:00-08:00")",
                    true},
        DecoderCase{"billing_date", kBillingDate, R"("2026-02-01T00:00:00")", "Billing date must include a timezone.",
                    false},
        DecoderCase{"billing_date", kBillingDate, "null", "billing date must be a non-empty string.", false},
        DecoderCase{"billing_date", kBillingNullableDate, "null", "null", true},
        DecoderCase{"billing_date", kBillingNullableDate, "", "billing date must be a non-empty string.", false},
        DecoderCase{"billing_optional_string", kBillingOptional, "null", "null", true},
        DecoderCase{"billing_optional_string", kBillingOptional, R"("")", "billing string must be a non-empty string.",
                    false}));

TEST(FieldDecoderTest, BillingObjectIsATypeMismatch) {
  const Value list = Value::array();
  // A list and an absent member both raise core::TypeError, where the table's refusals are
  // core::ValueError.
  EXPECT_THROW(billing_object(&list), core::TypeError);
  EXPECT_THROW(billing_object(nullptr), core::TypeError);
  // This block would pass silently if nothing were thrown; the check above on the same list covers
  // that, leaving the exact message to be compared here.
  try {
    billing_object(&list);
  } catch (const core::TypeError& e) {
    EXPECT_STREQ(e.what(), "Billing value must be an object.");
  }
}

}  // namespace
}  // namespace elvarin::api::wire
