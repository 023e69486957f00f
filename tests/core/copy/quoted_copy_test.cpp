// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include <gtest/gtest.h>

#include <array>
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <ostream>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "core/copy/copy.h"

namespace elvarin::core {
namespace {

struct QuotedField {
  std::string_view name;
  std::variant<std::string_view, std::int64_t> value;
};

struct QuotedCopy {
  std::string_view key;
  std::string_view stored;
  std::size_t field_count;
  std::array<QuotedField, 4> fields;
  std::string_view rendered;

  CopyFields copy_fields() const {
    CopyFields out;
    for (std::size_t i = 0; i < field_count; ++i) {
      const auto& value = fields[i].value;
      CopyFieldValue filled;
      if (const auto* text = std::get_if<std::string_view>(&value)) {
        filled = std::string(*text);
      } else {
        filled = std::get<std::int64_t>(value);
      }
      out.emplace(std::string(fields[i].name), std::move(filled));
    }
    return out;
  }
};

void PrintTo(const QuotedCopy& row, std::ostream* os) { *os << row.key; }

constexpr QuotedCopy kQuotedCopy[] = {
#include "quoted_copy_table.inc"
};

class QuotedCopyTest : public testing::TestWithParam<QuotedCopy> {};

// Every key whose wording a screen or service quotes renders exactly that
// wording: raw through copy_for, filled through format_copy.
TEST_P(QuotedCopyTest, RendersTheQuotedWording) {
  const auto& row = GetParam();
  EXPECT_EQ(copy_for(row.key), row.stored);
  EXPECT_EQ(format_copy(row.key, row.copy_fields()), row.rendered);
  EXPECT_EQ(TEMPLATED_KEYS.contains(row.key), row.field_count > 0);
}

std::string test_name(const testing::TestParamInfo<QuotedCopy>& info) {
  std::string name;
  for (const char c : info.param.key) {
    name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
  }
  return name;
}

INSTANTIATE_TEST_SUITE_P(Sweep, QuotedCopyTest, testing::ValuesIn(kQuotedCopy), test_name);

TEST(QuotedCopyCoverageTest, EachKeyOnceAndEveryTemplatedKeyFilled) {
  std::set<std::string_view> keys;
  for (const auto& row : kQuotedCopy) EXPECT_TRUE(keys.insert(row.key).second) << row.key;
  EXPECT_EQ(keys.size(), 383u);
  for (const auto key : TEMPLATED_KEYS) EXPECT_TRUE(keys.contains(key)) << key;
}

}  // namespace
}  // namespace elvarin::core
