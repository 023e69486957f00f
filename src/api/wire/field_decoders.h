// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/json.h"

// The shared field decoders of every wire record. Each takes the member's
// value, nullptr when the member is absent, and converts nothing: a boolean
// is not a number, 1.0 is not an integer, a string is not a number. Every
// failure is a core::ValueError whose fixed message names at most the label,
// never the value. Pure; any thread.
namespace elvarin::api::wire {

using core::json::Value;

// The member named key of an object, or nullptr.
const Value* member(const Value& object, std::string_view key);

// A JSON integer (not a boolean, not fractional) that fits in 64 signed bits.
std::optional<std::int64_t> integer_value(const Value& value);

// The top-level answer must be an object: "Response must be a JSON object.".
const Value& response_object(const Value& value);

// A string of at least one character: "{label} must be a non-empty string.".
std::string required_string(const Value* value, std::string_view label);
// Absent, null or any string: "Nullable response field must be a string or null.".
std::optional<std::string> str_or_none(const Value* value);
// Absent, null or any string: "{label} must be a string or null.".
std::optional<std::string> optional_string(const Value* value, std::string_view label);
inline std::optional<std::string> nullable_string(const Value* value, std::string_view label) {
  return optional_string(value, label);
}
// Present, null or any string: "{label} is required (it may be null)." when missing.
std::optional<std::string> required_nullable_string(const Value* value, std::string_view label);
// true or false only: "{label} must be a boolean.".
bool required_bool(const Value* value, std::string_view label);
// An integer within [minimum, maximum]:
// "Integer response field is outside its supported range.".
std::int64_t bounded_int(const Value* value, std::int64_t minimum, std::optional<std::int64_t> maximum = std::nullopt);
// Absent or null, else as bounded_int.
std::optional<std::int64_t> optional_bounded_int(const Value* value, std::int64_t minimum,
                                                 std::optional<std::int64_t> maximum = std::nullopt);
// An array: "{label} must be a list.".
const Value& required_list(const Value* value, std::string_view label);
// An object: "{label} must be an object.".
const Value& required_dict(const Value* value, std::string_view label);
// A finite number >= 0 as a double: "{label} must be a number." for a wrong
// kind, "{label} is outside its supported range." for a negative value.
double finite_number(const Value* value, std::string_view label);
// An array of strings: as required_list, then "{label} entries must be strings.".
std::vector<std::string> string_list(const Value* value, std::string_view label);
// 64 characters of 0-9a-f: "{label} must be a lowercase hex sha256 digest.".
std::string lowercase_sha256(const Value* value, std::string_view label);
// A string from a closed set: "{label} is not a supported value.".
std::string enumerated(const Value* value, std::string_view label, std::initializer_list<std::string_view> allowed);

// The billing snapshot's own decoders.

// An object, else core::TypeError "Billing value must be an object.".
const Value& billing_object(const Value* value);
// Exactly a boolean, else "Billing flag must be a boolean.".
bool billing_bool(const Value* value);
// A zoned ISO-8601 date and time (a "Z" read as +00:00), kept as received;
// null gives nullopt when nullable. A missing member always fails.
std::optional<std::string> billing_date(const Value* value, bool nullable);
// Null gives nullopt; otherwise required_string with label "billing string".
std::optional<std::string> billing_optional_string(const Value* value);

// Whether the text begins or ends with white space.
bool has_surrounding_whitespace(std::string_view text);

}  // namespace elvarin::api::wire
