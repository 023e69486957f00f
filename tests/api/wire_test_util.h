// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>
#include <type_traits>

#include "core/error.h"
#include "core/json/json.h"

namespace elvarin::api {

// One decoder row: a JSON answer and the exact refusal message, or nullptr
// when it must decode.
struct WireCase {
  std::string json;
  const char* message;
};

// Test listings name a row by its answer, not by its bytes.
inline void PrintTo(const WireCase& c, std::ostream* out) {
  *out << (c.message != nullptr ? c.message : "decodes") << ": " << c.json;
}

// The base object with one member replaced (or removed when json_value is nullptr).
inline std::string with_member(const std::string& base, const char* key, const char* json_value) {
  core::json::Value v = core::json::Value::parse(base);
  if (json_value == nullptr) {
    v.erase(key);
  } else {
    v[key] = core::json::Value::parse(json_value);
  }
  return v.dump();
}

// Decodes the row with decode and checks the outcome; the decoded value on success.
template <class Decode>
auto check_wire_case(const WireCase& c, Decode decode)
    -> std::optional<std::invoke_result_t<Decode, const core::json::Value&>> {
  const auto value = core::json::Value::parse(c.json);
  if (c.message == nullptr) {
    try {
      return decode(value);
    } catch (const core::ValueError& e) {
      ADD_FAILURE() << c.json << " refused with: " << e.what();
      return std::nullopt;
    }
  }
  try {
    decode(value);
    ADD_FAILURE() << c.json << " decoded";
  } catch (const core::ValueError& e) {
    EXPECT_STREQ(e.what(), c.message) << c.json;
  }
  return std::nullopt;
}

template <class Record>
std::optional<Record> check_wire_case(const WireCase& c) {
  return check_wire_case(c, [](const core::json::Value& v) { return Record::from_dict(v); });
}

}  // namespace elvarin::api
