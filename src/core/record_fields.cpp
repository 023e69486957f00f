// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "core/record_fields.h"

#include <fmt/format.h>

#include <limits>

#include "core/error.h"

namespace elvarin::core::record_fields {

void throw_wrong_type(std::string_view record, std::string_view key) {
  throw ValueError(fmt::format("{} field \"{}\" has the wrong type.", record, key));
}

void expect_object(const json::Value& form, std::string_view record) {
  if (!form.is_object()) {
    throw ValueError(fmt::format("{} dictionary form is not a JSON object.", record));
  }
}

const json::Value& required(const json::Value& form, std::string_view record, std::string_view key) {
  const auto it = form.find(key);
  if (it == form.end()) {
    throw KeyError(fmt::format("{} dictionary form lacks the key \"{}\".", record, key));
  }
  return *it;
}

const json::Value* optional(const json::Value& form, std::string_view key) {
  const auto it = form.find(key);
  if (it == form.end() || it->is_null()) return nullptr;
  return &*it;
}

std::string text(const json::Value& value, std::string_view record, std::string_view key) {
  if (!value.is_string()) throw_wrong_type(record, key);
  return value.get<std::string>();
}

std::optional<std::string> optional_text(const json::Value& form, std::string_view record, std::string_view key) {
  const json::Value* value = optional(form, key);
  if (value == nullptr) return std::nullopt;
  return text(*value, record, key);
}

double number(const json::Value& value, std::string_view record, std::string_view key) {
  if (!value.is_number()) throw_wrong_type(record, key);
  return value.get<double>();
}

std::optional<std::int64_t> optional_integer(const json::Value& form, std::string_view record, std::string_view key) {
  const json::Value* value = optional(form, key);
  if (value == nullptr) return std::nullopt;
  if (value->is_number_unsigned()) {
    const auto u = value->get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      throw_wrong_type(record, key);
    }
    return static_cast<std::int64_t>(u);
  }
  if (!value->is_number_integer()) throw_wrong_type(record, key);
  return value->get<std::int64_t>();
}

std::vector<std::string> text_list(const json::Value& form, std::string_view record, std::string_view key) {
  std::vector<std::string> out;
  const json::Value* list = optional(form, key);
  if (list == nullptr) return out;
  if (!list->is_array()) throw_wrong_type(record, key);
  out.reserve(list->size());
  for (const json::Value& item : *list) out.push_back(text(item, record, key));
  return out;
}

bool truth_value(const json::Value& value) noexcept {
  switch (value.type()) {
    case json::Value::value_t::null:
    case json::Value::value_t::discarded:
      return false;
    case json::Value::value_t::boolean:
      return value.get<bool>();
    case json::Value::value_t::number_integer:
      return value.get<std::int64_t>() != 0;
    case json::Value::value_t::number_unsigned:
      return value.get<std::uint64_t>() != 0;
    case json::Value::value_t::number_float:
      return value.get<double>() != 0.0;
    case json::Value::value_t::string:
      return !value.get_ref<const std::string&>().empty();
    case json::Value::value_t::array:
    case json::Value::value_t::object:
      return !value.empty();
    case json::Value::value_t::binary:
      return !value.get_binary().empty();
  }
  return true;
}

json::Value to_json(const std::optional<std::string>& value) {
  return value ? json::Value(*value) : json::Value(nullptr);
}

json::Value to_json(const std::optional<std::int64_t>& value) {
  return value ? json::Value(*value) : json::Value(nullptr);
}

json::Value to_json(const std::vector<std::string>& values) {
  json::Value out = json::Value::array();
  for (const std::string& v : values) out.push_back(v);
  return out;
}

}  // namespace elvarin::core::record_fields
