// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "api/strict_json.h"

#include <gtest/gtest.h>

#include "core/error.h"

namespace elvarin::api {
namespace {

// Feeds strict_json_value bodies it must refuse, and checks that the error text is one of a few
// fixed messages that never quote the body. Further tests cover the size ceiling, which is applied
// before parsing, and show that accepted values keep their number kind and member order.
struct RefusalCase {
  std::string body;
  const char* message;
};
// PrintToString quotes and escapes the body, so control characters stay visible in a test's
// output.
void PrintTo(const RefusalCase& c, std::ostream* out) { *out << ::testing::PrintToString(c.body); }

class StrictJsonRefusalTest : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(StrictJsonRefusalTest, RefusesWithAFixedMessage) {
  const auto& c = GetParam();
  // Only ValueError is caught, so another exception type escapes and fails the case.
  try {
    strict_json_value(c.body);
    FAIL() << c.body;
  } catch (const core::ValueError& e) {
    EXPECT_STREQ(e.what(), c.message) << c.body;
  }
}

constexpr const char* kAmbiguous = "The service returned invalid or ambiguous JSON.";
constexpr const char* kNonFinite = "The service returned a non-finite JSON number for a field such as duration.";

// Repeated keys are refused at the top level, inside an array and in a nested object, even when
// both values are equal. A byte order mark, a broken UTF-8 byte, a raw newline in a string and a
// second document after the first share that message. The 100000 nested brackets are balanced, so
// it is depth that gets them refused. A number such as 1e999 is valid JSON grammar but overflows a
// double, which puts it with NaN and Infinity.
INSTANTIATE_TEST_SUITE_P(
    Bodies, StrictJsonRefusalTest,
    ::testing::Values(RefusalCase{R"({"a":1,"a":2})", kAmbiguous}, RefusalCase{R"([{"a":1,"a":2}])", kAmbiguous},
                      RefusalCase{R"({"x":{"a":1,"a":1}})", kAmbiguous}, RefusalCase{"\xEF\xBB\xBF{}", kAmbiguous},
                      RefusalCase{"{\"a\":\"\xFF\"}", kAmbiguous}, RefusalCase{"{\"a\":\"x\ny\"}", kAmbiguous},
                      RefusalCase{"{", kAmbiguous}, RefusalCase{"", kAmbiguous}, RefusalCase{"{} []", kAmbiguous},
                      RefusalCase{std::string(100000, '[') + std::string(100000, ']'), kAmbiguous},
                      RefusalCase{"NaN", kNonFinite}, RefusalCase{"[Infinity]", kNonFinite},
                      RefusalCase{"[-Infinity]", kNonFinite}, RefusalCase{"1e999", kNonFinite},
                      RefusalCase{R"({"duration":-1e999})", kNonFinite}));

TEST(StrictJsonTest, CeilingIsCheckedBeforeParsing) {
  // Two quotes plus 65534 letters make 65536 bytes, exactly the ceiling, so the limit is
  // inclusive.
  const std::string exact = "\"" + std::string(65534, 'a') + "\"";
  ASSERT_EQ(exact.size(), 65536u);
  EXPECT_EQ(strict_json_value(exact, 65536).get<std::string>().size(), 65534u);
  // One byte over fails on size, even though the text is not JSON at all.
  const std::string over(65537, '{');
  try {
    strict_json_value(over, 65536);
    FAIL();
  } catch (const core::ValueError& e) {
    EXPECT_STREQ(e.what(), "The service JSON response exceeded its size limit.");
  }
  // The two-byte body is valid JSON, so the error can only come from the ceiling argument.
  for (const long long ceiling : {0LL, -1LL}) {
    try {
      strict_json_value("{}", ceiling);
      FAIL();
    } catch (const core::ValueError& e) {
      EXPECT_STREQ(e.what(), "JSON size limit must be positive.");
    }
  }
}

TEST(StrictJsonTest, KeepsKindsAndMemberOrder) {
  // The names are out of alphabetical order, so a parser that sorted members would fail the last
  // check. 1e308 is close to the largest double and must still load, unlike 1e999 above.
  const auto value = strict_json_value(R"({"z":1,"a":1.0,"m":true,"big":1e308,"n":null})");
  EXPECT_TRUE(value["z"].is_number_integer());
  EXPECT_TRUE(value["a"].is_number_float());
  EXPECT_TRUE(value["m"].is_boolean());
  EXPECT_DOUBLE_EQ(value["big"].get<double>(), 1e308);
  std::vector<std::string> keys;
  for (const auto& [key, unused] : value.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"z", "a", "m", "big", "n"}));
}

}  // namespace
}  // namespace elvarin::api
