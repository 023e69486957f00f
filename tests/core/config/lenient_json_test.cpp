// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "core/config/lenient_json.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "core/error.h"

namespace elvarin::core {
namespace {

using json::Value;

constexpr double kInfinity = std::numeric_limits<double>::infinity();

TEST(LenientJsonTest, ReadsWhatAHandWrittenFileMayHold) {
  struct Case {
    const char* name;
    std::string text;
    Value expected;
  };
  // Expected values are built with the strict parser where it can express them, and by hand for
  // infinities and signed zeros. 1e999 is above the largest double, about 1.8e308, and becomes
  // infinity; 1e-999 is too small and becomes 0. For a repeated member, {"a": 1, "b": 2, "a": 3}
  // gives a = 3, still in front of b.
  const Case cases[] = {
      {"repeated member keeps its place and its last value", R"({"a": 1, "b": 2, "a": 3})",
       Value::parse(R"({"a": 3, "b": 2})")},
      {"repeated member deep down", R"({"x": [{"k": true, "k": false}]})", Value::parse(R"({"x": [{"k": false}]})")},
      {"repeated object member replaced whole", R"({"o": {"p": 1}, "o": {"q": 2}})",
       Value::parse(R"({"o": {"q": 2}})")},
      {"infinities in place", R"([Infinity, -Infinity, 1])", Value::array({kInfinity, -kInfinity, 1})},
      {"numbers beyond a double", R"([1e999, -2.5E+400, 12345678901234567890e300])",
       Value::array({kInfinity, -kInfinity, kInfinity})},
      {"numbers below a double", R"([1e-999, -0.0000e-400])", Value::array({0.0, -0.0})},
      {"nulls keep their places among constants", R"([null, Infinity, null, -Infinity, null])",
       Value::array({nullptr, kInfinity, nullptr, -kInfinity, nullptr})},
      {"words inside strings stay text", R"({"NaN": "NaN, Infinity \" null", "s": "-Infinity"})",
       Value::parse(R"({"NaN": "NaN, Infinity \" null", "s": "-Infinity"})")},
      {"byte-order mark", "\xEF\xBB\xBF{\"a\": 1}", Value::parse(R"({"a": 1})")},
      {"integers stay integers", R"({"n": 1, "u": 18446744073709551615, "f": 1.0, "b": true})",
       Value::parse(R"({"n": 1, "u": 18446744073709551615, "f": 1.0, "b": true})")},
  };
  for (const Case& c : cases) {
    const Value parsed = parse_lenient_json(c.text);
    EXPECT_EQ(parsed, c.expected) << c.name;
    // Equality alone is not enough: 0.0 equals -0.0, for example, while their text differs.
    EXPECT_EQ(parsed.dump(), c.expected.dump()) << c.name << ": member order and number kinds";
  }
}

// Separate from the table above because NaN is not equal to itself, so an equality check could not
// pass. The null next to it must stay null.
TEST(LenientJsonTest, NotANumberIsAFloat) {
  const Value parsed = parse_lenient_json(R"({"days": NaN, "list": [null, NaN]})");
  ASSERT_TRUE(parsed["days"].is_number_float());
  EXPECT_TRUE(std::isnan(parsed["days"].get<double>()));
  EXPECT_TRUE(parsed["list"][0].is_null());
  EXPECT_TRUE(std::isnan(parsed["list"][1].get<double>()));
}

TEST(LenientJsonTest, RefusesWhatIsNotJsonAtAll) {
  // Near misses of the accepted words are here too: lower-case nan, a space after the minus, and
  // NaN as a member name. The text with a zero byte needs its length of 11 (8 + 1 + 2); without it
  // the string would end at the zero byte and be valid JSON.
  const std::string cases[] = {
      "",
      "{",
      R"({"a": 1} x)",
      R"({"a": nan})",
      R"({"a": - Infinity})",
      R"({"a": NaNa})",
      R"({"a": 1,})",
      R"({NaN: 1})",
      std::string("{\"a\": 1}\0{}", 11),
      std::string(json::kMaxDepth + 1, '[') + std::string(json::kMaxDepth + 1, ']'),
  };
  for (const std::string& text : cases) {
    // Caught by hand, not with EXPECT_THROW, so that the message can be compared as well.
    try {
      parse_lenient_json(text);
      ADD_FAILURE() << "accepted: " << text.substr(0, 40);
    } catch (const ValueError& error) {
      EXPECT_EQ(error.what(), std::string(kLenientJsonInvalid));
    }
  }
  // The limit itself is still accepted; one level more is refused in the list above.
  EXPECT_NO_THROW(parse_lenient_json(std::string(json::kMaxDepth, '[') + std::string(json::kMaxDepth, ']')));
}

}  // namespace
}  // namespace elvarin::core
