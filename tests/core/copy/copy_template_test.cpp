// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "core/copy/copy_template.h"

#include <gtest/gtest.h>

#include <string>

#include "core/copy/copy_errors.h"

namespace elvarin::core {
namespace {

struct FillCase {
  const char* name;
  std::string text;
  CopyFields fields;
  std::string expected;
};
void PrintTo(const FillCase& c, std::ostream* out) { *out << c.name; }

class FillCopyTemplateTest : public testing::TestWithParam<FillCase> {};

TEST_P(FillCopyTemplateTest, Renders) {
  const auto& c = GetParam();
  EXPECT_EQ(fill_copy_template("k", c.text, c.fields), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Grammar, FillCopyTemplateTest,
    testing::Values(FillCase{"DoubledBracesAreLiteral", "a {{b}} c", {}, "a {b} c"},
                    FillCase{"DoubledBracesAroundAField", "{{{x}}}", {{"x", 7}}, "{7}"},
                    FillCase{"RepeatedPlaceholderNeedsOneField", "{n} and {n}", {{"n", "x"}}, "x and x"},
                    FillCase{"NameIsEverythingBetweenBraces", "{a b|c:d}", {{"a b|c:d", "v"}}, "v"},
                    FillCase{"EmptyNameIsAName", "[{}]", {{"", 1}}, "[1]"},
                    FillCase{"NonAsciiTextKept", "Checking… → {w}", {{"w", "’"}}, "Checking… → ’"},
                    FillCase{"NoPlaceholders", "plain", {}, "plain"}),
    [](const testing::TestParamInfo<FillCase>& info) { return info.param.name; });

TEST(FillCopyTemplateTest, DoubledBraceIsNotAPlaceholder) {
  EXPECT_THROW(fill_copy_template("k", "{{x}}", {{"x", 1}}), UnknownCopyFieldError);
}

TEST(FillCopyTemplateTest, LoneBracesAreMalformed) {
  for (const char* text : {"a } b", "a { b", "{a{b}", "x}"}) {
    EXPECT_THROW(fill_copy_template("k", text, {}), ValueError) << text;
  }
}

}  // namespace
}  // namespace elvarin::core
