// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "api/wire/field_decoders.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "api_errors/iso_datetime.h"
#include "core/error.h"
#include "core/unicode.h"

namespace elvarin::api::wire {
namespace {

[[noreturn]] void fail(std::string_view label, std::string_view words) {
  std::string message(label);
  message += ' ';
  message += words;
  throw core::ValueError(std::move(message));
}

constexpr std::string_view kOutOfRange = "Integer response field is outside its supported range.";

}  // namespace

std::optional<std::int64_t> integer_value(const Value& value) {
  if (value.is_number_unsigned()) {
    const auto v = value.get<std::uint64_t>();
    if (v > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
    return static_cast<std::int64_t>(v);
  }
  if (value.is_number_integer()) return value.get<std::int64_t>();
  return std::nullopt;
}

const Value* member(const Value& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  const auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

const Value& response_object(const Value& value) {
  if (!value.is_object()) throw core::ValueError("Response must be a JSON object.");
  return value;
}

std::string required_string(const Value* value, std::string_view label) {
  if (value == nullptr || !value->is_string() || value->get_ref<const std::string&>().empty()) {
    fail(label, "must be a non-empty string.");
  }
  return value->get<std::string>();
}

std::optional<std::string> str_or_none(const Value* value) {
  if (value == nullptr || value->is_null()) return std::nullopt;
  if (!value->is_string()) throw core::ValueError("Nullable response field must be a string or null.");
  return value->get<std::string>();
}

std::optional<std::string> optional_string(const Value* value, std::string_view label) {
  if (value == nullptr || value->is_null()) return std::nullopt;
  if (!value->is_string()) fail(label, "must be a string or null.");
  return value->get<std::string>();
}

std::optional<std::string> required_nullable_string(const Value* value, std::string_view label) {
  if (value == nullptr) fail(label, "is required (it may be null).");
  return optional_string(value, label);
}

bool required_bool(const Value* value, std::string_view label) {
  if (value == nullptr || !value->is_boolean()) fail(label, "must be a boolean.");
  return value->get<bool>();
}

std::int64_t bounded_int(const Value* value, std::int64_t minimum, std::optional<std::int64_t> maximum) {
  const auto number = value == nullptr ? std::nullopt : integer_value(*value);
  if (!number || *number < minimum || (maximum && *number > *maximum)) {
    throw core::ValueError(std::string(kOutOfRange));
  }
  return *number;
}

std::optional<std::int64_t> optional_bounded_int(const Value* value, std::int64_t minimum,
                                                 std::optional<std::int64_t> maximum) {
  if (value == nullptr || value->is_null()) return std::nullopt;
  return bounded_int(value, minimum, maximum);
}

const Value& required_list(const Value* value, std::string_view label) {
  if (value == nullptr || !value->is_array()) fail(label, "must be a list.");
  return *value;
}

const Value& required_dict(const Value* value, std::string_view label) {
  if (value == nullptr || !value->is_object()) fail(label, "must be an object.");
  return *value;
}

double finite_number(const Value* value, std::string_view label) {
  if (value == nullptr || !value->is_number()) fail(label, "must be a number.");
  const double number = value->get<double>();
  if (!std::isfinite(number)) fail(label, "must be a number.");
  if (number < 0) fail(label, "is outside its supported range.");
  return number;
}

std::vector<std::string> string_list(const Value* value, std::string_view label) {
  const Value& list = required_list(value, label);
  std::vector<std::string> out;
  out.reserve(list.size());
  for (const Value& entry : list) {
    if (!entry.is_string()) fail(label, "entries must be strings.");
    out.push_back(entry.get<std::string>());
  }
  return out;
}

std::string lowercase_sha256(const Value* value, std::string_view label) {
  const bool valid =
      value != nullptr && value->is_string() && value->get_ref<const std::string&>().size() == 64 &&
      std::all_of(value->get_ref<const std::string&>().begin(), value->get_ref<const std::string&>().end(),
                  [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
  if (!valid) fail(label, "must be a lowercase hex sha256 digest.");
  return value->get<std::string>();
}

std::string enumerated(const Value* value, std::string_view label, std::initializer_list<std::string_view> allowed) {
  if (value != nullptr && value->is_string()) {
    const auto& text = value->get_ref<const std::string&>();
    if (std::find(allowed.begin(), allowed.end(), text) != allowed.end()) return text;
  }
  fail(label, "is not a supported value.");
}

const Value& billing_object(const Value* value) {
  if (value == nullptr || !value->is_object()) throw core::TypeError("Billing value must be an object.");
  return *value;
}

bool billing_bool(const Value* value) {
  if (value == nullptr || !value->is_boolean()) throw core::ValueError("Billing flag must be a boolean.");
  return value->get<bool>();
}

std::optional<std::string> billing_date(const Value* value, bool nullable) {
  if (nullable && value != nullptr && value->is_null()) return std::nullopt;
  std::string text = required_string(value, "billing date");
  const auto parsed = parse_iso_datetime(text);
  if (!parsed) throw core::ValueError("Billing date must be an ISO-8601 date and time.");
  if (!parsed->offset) throw core::ValueError("Billing date must include a timezone.");
  return text;
}

std::optional<std::string> billing_optional_string(const Value* value) {
  if (value != nullptr && value->is_null()) return std::nullopt;
  return required_string(value, "billing string");
}

bool has_surrounding_whitespace(std::string_view text) { return core::unicode::trim(text) != text; }

}  // namespace elvarin::api::wire
