// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "core/json/fast_decoder.h"
#include "core/json/json.h"
#include "core/json/secret_value.h"
#include "core/json/strict_cases.h"

namespace elvarin::core::json {
namespace {

// Runs the shared cases through three decoders, the ordinary one, the same without its fast path,
// and the secret one, and expects the same refusal or the same tree from each. Refused texts go
// through expect_refused, accepted ones through expect_same_tree with the ordinary tree as the
// reference. The remaining tests pin down single rules on the ordinary decoder: the size ceiling,
// number kinds, member order, string decoding and nesting. The ceiling here is 1,048,576 bytes,
// which leaves room for the case of a million brackets to be refused for its content and not its
// size.
constexpr std::size_t kCeiling = 1 << 20;

// Expects exactly a ValueError (not a subclass) carrying the message, from
// every decoder: the secret one keeps every rule of the ordinary one, and
// the ordinary one answers the same with or without its fast path.
void expect_refused(std::string_view bytes, std::string_view message, std::size_t ceiling = kCeiling) {
  try {
    (void)parse_strict(bytes, ceiling);
    // Not fatal, so the other decoders are still tried. The cut at 80 bytes keeps a huge case out
    // of the log.
    ADD_FAILURE() << "accepted: " << bytes.substr(0, 80);
  } catch (const ValueError& error) {
    EXPECT_EQ(error.message(), message) << bytes.substr(0, 80);
    // The catch also takes subclasses of ValueError; the token is what tells them apart.
    EXPECT_EQ(error.type_token(), "ValueError");
  }
  try {
    (void)parse_strict_without_fast_path(bytes, ceiling);
    ADD_FAILURE() << "accepted without the fast path: " << bytes.substr(0, 80);
  } catch (const ValueError& error) {
    EXPECT_EQ(error.message(), message) << "without the fast path: " << bytes.substr(0, 80);
    EXPECT_EQ(error.type_token(), "ValueError");
  }
  // Each decoder has its own try block, so a refusal by one cannot stand in for a refusal by
  // another.
  try {
    (void)parse_strict_secret(bytes, ceiling);
    ADD_FAILURE() << "accepted as secret: " << bytes.substr(0, 80);
  } catch (const ValueError& error) {
    EXPECT_EQ(error.message(), message) << "as secret: " << bytes.substr(0, 80);
    EXPECT_EQ(error.type_token(), "ValueError");
  }
}

class StrictRefusalTest : public testing::TestWithParam<Refusal> {};

TEST_P(StrictRefusalTest, RefusesWithFixedMessage) { expect_refused(GetParam().bytes, GetParam().message); }

// The two tables are instantiated under separate prefixes, so a case name need be unique only
// within its own table.
INSTANTIATE_TEST_SUITE_P(Ambiguous, StrictRefusalTest, testing::ValuesIn(ambiguous_refusals()),
                         [](const auto& info) { return std::string(info.param.name); });

INSTANTIATE_TEST_SUITE_P(NonFinite, StrictRefusalTest, testing::ValuesIn(non_finite_refusals()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(StrictSizeTest, CeilingIsInclusiveAndCheckedBeforeParsing) {
  constexpr std::size_t kRoute = 65'536;
  std::string exact = R"({"pad":")";
  // The opening text is 8 bytes and the closing quote and brace are 2, so 65,526 letters bring the
  // document to exactly 65,536 bytes.
  exact += std::string(kRoute - exact.size() - 2, 'x');
  exact += "\"}";
  ASSERT_EQ(exact.size(), kRoute);
  EXPECT_EQ(parse_strict(exact, kRoute)["pad"].get_ref<const std::string&>().size(), kRoute - 10);
  EXPECT_TRUE(parse_strict(exact, static_cast<long long>(kRoute)).is_object());

  // A trailing blank is allowed after a value, so only the size can refuse this text.
  const std::string over = exact + " ";
  expect_refused(over, kTooLarge, kRoute);
  // Garbage over the ceiling gets the size message: nothing was parsed.
  expect_refused(std::string(kRoute + 1, '\xFF'), kTooLarge, kRoute);
}

TEST(StrictSizeTest, CeilingMustBePositive) {
  // "{}" is also longer than a ceiling of 0, so this message shows that the ceiling itself is
  // checked before the length.
  expect_refused("{}", kSizeLimitNotPositive, 0);
  // Negative ceilings must be caught while still signed: -1 turned into a 64-bit size would be the
  // largest size there is, and would let "{}" through.
  for (long long ceiling : {0LL, -1LL, -65'536LL}) {
    try {
      (void)parse_strict("{}", ceiling);
      ADD_FAILURE() << ceiling;
    } catch (const ValueError& error) {
      EXPECT_EQ(error.message(), kSizeLimitNotPositive);
    }
  }
}

TEST(StrictValueTest, KeepsIntegersFloatsAndBooleansApart) {
  const Value v = parse_strict(R"({"i":1,"f":1.0,"e":1e2,"t":true,"n":null,"z":-0,"nz":-0.0,)"
                               R"("max":9223372036854775807,"min":-9223372036854775808,"u":18446744073709551615,)"
                               R"("near":1e308,"tiny":5e-324})",
                               kCeiling);
  EXPECT_TRUE(v["i"].is_number_integer());
  EXPECT_FALSE(v["i"].is_number_float());
  EXPECT_EQ(v["i"].get<std::int64_t>(), 1);
  EXPECT_TRUE(v["f"].is_number_float());
  EXPECT_TRUE(v["e"].is_number_float());
  EXPECT_EQ(v["e"].get<double>(), 100.0);
  EXPECT_TRUE(v["t"].is_boolean());
  EXPECT_FALSE(v["t"].is_number());
  EXPECT_TRUE(v["n"].is_null());
  // Without a fraction or exponent, -0 is an integer and has no sign to keep; -0.0 is a float and
  // keeps it. The sign bit is read below because -0.0 == 0.0 holds.
  EXPECT_TRUE(v["z"].is_number_integer());
  EXPECT_TRUE(v["nz"].is_number_float());
  EXPECT_TRUE(std::signbit(v["nz"].get<double>()));
  EXPECT_EQ(v["max"].get<std::int64_t>(), INT64_MAX);
  EXPECT_EQ(v["min"].get<std::int64_t>(), INT64_MIN);
  // This is above INT64_MAX, so it fits only the unsigned kind.
  EXPECT_TRUE(v["u"].is_number_unsigned());
  EXPECT_EQ(v["u"].get<std::uint64_t>(), UINT64_MAX);
  EXPECT_EQ(v["near"].get<double>(), 1e308);
  // The smallest positive double: a tiny number is kept, not rounded to zero or refused.
  EXPECT_EQ(v["tiny"].get<double>(), 5e-324);
}

TEST(StrictValueTest, IntegersBeyondSixtyFourBitsBecomeFloats) {
  // The second number is -2^64, below INT64_MIN, so neither integer kind can hold it.
  const Value v = parse_strict("[123456789012345678901234567890, -18446744073709551616]", kCeiling);
  EXPECT_TRUE(v[0].is_number_float());
  EXPECT_DOUBLE_EQ(v[0].get<double>(), 1.2345678901234568e29);
  EXPECT_TRUE(v[1].is_number_float());
}

TEST(StrictValueTest, KeepsMemberOrderInSmallAndLargeObjects) {
  const Value small = parse_strict(R"({"z":1,"a":{"y":2,"b":3},"m":[{"q":1,"c":2}]})", kCeiling);
  std::vector<std::string> keys;
  for (const auto& [key, value] : small.items()) keys.push_back(key);
  // Sorted names would come out as a, m, z.
  EXPECT_EQ(keys, (std::vector<std::string>{"z", "a", "m"}));
  EXPECT_EQ(small["a"].begin().key(), "y");
  EXPECT_EQ(small["m"][0].begin().key(), "q");

  std::string text = "{";
  for (int i = 999; i >= 0; --i) text += "\"k" + std::to_string(i) + "\":" + std::to_string(i) + (i ? "," : "}");
  const Value large = parse_strict(text, kCeiling);
  ASSERT_EQ(large.size(), 1000u);
  int expected = 999;
  for (const auto& [key, value] : large.items()) {
    // Sorted names would start with k0, k1, k10, so counting down from k999 passes only if the
    // order of the text was kept.
    EXPECT_EQ(key, "k" + std::to_string(expected));
    EXPECT_EQ(value.get<int>(), expected);
    --expected;
  }
}

TEST(StrictValueTest, DecodesStringsToUtf8) {
  const Value v = parse_strict(
      "[\"\\u00e9\\ud83d\\ude00\", \"\xC3\xA9\xE4\xB8\xAD\", \"a\\u0000b\", \"\x7F\", \"\\\"\\\\\\/\\b\\f\\n\\r\\t\"]",
      kCeiling);
  // The two surrogate escapes join into one code point of four UTF-8 bytes, F0 9F 98 80.
  EXPECT_EQ(v[0], "\xC3\xA9\xF0\x9F\x98\x80");
  EXPECT_EQ(v[1], "\xC3\xA9\xE4\xB8\xAD");
  // The explicit length 3 keeps the NUL and the b; built from the literal alone, the expected
  // string would end after the a.
  EXPECT_EQ(v[2].get_ref<const std::string&>(), std::string("a\0b", 3));
  EXPECT_EQ(v[3], "\x7F");
  EXPECT_EQ(v[4], "\"\\/\b\f\n\r\t");
}

// The limit is inclusive: kMaxDepth levels decode here, and the refusal table holds the texts one
// level deeper. In the mixed text each copy opens an array and an object, hence half as many
// copies.
TEST(StrictValueTest, AcceptsNestingUpToTheLimit) {
  const Value arrays = parse_strict(nested(kMaxDepth, "[", "", "]"), kCeiling);
  EXPECT_TRUE(arrays.is_array());
  const Value objects = parse_strict(nested(kMaxDepth, R"({"a":)", "null", "}"), kCeiling);
  EXPECT_TRUE(objects.is_object());
  const Value mixed = parse_strict(nested(kMaxDepth / 2, R"([{"a":)", "null", "}]"), kCeiling);
  EXPECT_TRUE(mixed.is_array());
}

TEST(StrictValueTest, ScalarsAndEmptyContainersAtTopLevel) {
  EXPECT_EQ(parse_strict(" \"x\" ", kCeiling), "x");
  EXPECT_EQ(parse_strict("false", kCeiling), false);
  EXPECT_TRUE(parse_strict("null", kCeiling).is_null());
  EXPECT_EQ(parse_strict("{}", kCeiling), Value::object());
  EXPECT_EQ(parse_strict("[]", kCeiling), Value::array());
  // nlohmann turns a braced list of pairs that each begin with a string into an object, so the
  // expected value has members a and b.
  EXPECT_EQ(parse_strict(R"({"a":[],"b":{}})", kCeiling), (Value{{"a", Value::array()}, {"b", Value::object()}}));
}

class SecretDecoderTest : public testing::TestWithParam<Accepted> {};

// A fatal mismatch inside expect_same_tree returns only to this body, so the second comparison
// runs even when the first has failed.
TEST_P(SecretDecoderTest, BuildsTheOrdinaryTree) {
  const std::string& bytes = GetParam().bytes;
  const Value plain = parse_strict(bytes, kCeiling);
  expect_same_tree(plain, parse_strict_secret(bytes, kCeiling));
  expect_same_tree(plain, parse_strict_without_fast_path(bytes, kCeiling));
}

INSTANTIATE_TEST_SUITE_P(Documents, SecretDecoderTest, testing::ValuesIn(accepted_documents()),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace elvarin::core::json
