// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <string>

#include <gtest/gtest.h>

#include "core/error.h"
#include "core/json/json.h"

namespace elvarin::api::fixtures {

// One decoder row: a JSON answer and the exact refusal message, or nullptr
// when it must decode.
struct WireCase {
  const char* json;
  const char* message;
};

// Decodes the row and checks the outcome; the decoded record on success.
template <class Record>
std::optional<Record> check_wire_case(const WireCase& c) {
  const auto value = core::json::Value::parse(c.json);
  if (c.message == nullptr) {
    try {
      return Record::from_dict(value);
    } catch (const core::ValueError& e) {
      ADD_FAILURE() << c.json << " refused with: " << e.what();
      return std::nullopt;
    }
  }
  try {
    Record::from_dict(value);
    ADD_FAILURE() << c.json << " decoded";
  } catch (const core::ValueError& e) {
    EXPECT_STREQ(e.what(), c.message) << c.json;
  }
  return std::nullopt;
}

}  // namespace elvarin::api::fixtures
