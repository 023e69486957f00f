// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/json.h"

// Readers and writers shared by the dictionary forms of the meeting records.
// Failures carry fixed messages naming the record and the key, never a value:
// a missing required key is a core::KeyError, a value of the wrong type a
// core::ValueError.
namespace elvarin::core::record_fields {

// core::ValueError naming the record and the field.
[[noreturn]] void throw_wrong_type(std::string_view record, std::string_view key);

// Refuses anything but a JSON object.
void expect_object(const json::Value& form, std::string_view record);

// The member named key; throws KeyError when it is missing.
const json::Value& required(const json::Value& form, std::string_view record, std::string_view key);
// The member named key, or nullptr when it is missing or null.
const json::Value* optional(const json::Value& form, std::string_view key);

std::string text(const json::Value& value, std::string_view record, std::string_view key);
std::optional<std::string> optional_text(const json::Value& form, std::string_view record, std::string_view key);
// Any JSON number, integer or float, as a double; a boolean is not a number.
double number(const json::Value& value, std::string_view record, std::string_view key);
// A JSON integer that fits in 64 signed bits; floats and booleans are refused.
std::optional<std::int64_t> optional_integer(const json::Value& form, std::string_view record, std::string_view key);
// An array of strings; missing or null reads as empty.
std::vector<std::string> text_list(const json::Value& form, std::string_view record, std::string_view key);
// The truth value of any JSON value: false, null, 0, 0.0, "", [] and {} are
// false, everything else is true (the string "false" included).
bool truth_value(const json::Value& value) noexcept;

json::Value to_json(const std::optional<std::string>& value);
json::Value to_json(const std::optional<std::int64_t>& value);
json::Value to_json(const std::vector<std::string>& values);

// Reads an array of records through their from_dict; missing or null is empty.
template <class Record>
std::vector<Record> record_list(const json::Value& form, std::string_view record, std::string_view key) {
  std::vector<Record> out;
  const json::Value* list = optional(form, key);
  if (list == nullptr) return out;
  if (!list->is_array()) throw_wrong_type(record, key);
  out.reserve(list->size());
  for (const json::Value& item : *list) out.push_back(Record::from_dict(item));
  return out;
}

template <class Record>
json::Value to_json(const std::vector<Record>& records) {
  json::Value out = json::Value::array();
  for (const Record& r : records) out.push_back(r.to_dict());
  return out;
}

}  // namespace elvarin::core::record_fields
