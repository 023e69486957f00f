// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "core/json/json.h"
#include "core/json/secret_value.h"

namespace elvarin::core::json {
namespace {

constexpr std::size_t kCeiling = 1 << 20;

// Expects exactly a ValueError (not a subclass) carrying the message, from
// both decoders: the secret one keeps every rule of the ordinary one.
void expect_refused(std::string_view bytes, std::string_view message, std::size_t ceiling = kCeiling) {
  try {
    (void)parse_strict(bytes, ceiling);
    ADD_FAILURE() << "accepted: " << bytes.substr(0, 80);
  } catch (const ValueError& error) {
    EXPECT_EQ(error.message(), message) << bytes.substr(0, 80);
    EXPECT_EQ(error.type_token(), "ValueError");
  }
  try {
    (void)parse_strict_secret(bytes, ceiling);
    ADD_FAILURE() << "accepted as secret: " << bytes.substr(0, 80);
  } catch (const ValueError& error) {
    EXPECT_EQ(error.message(), message) << "as secret: " << bytes.substr(0, 80);
    EXPECT_EQ(error.type_token(), "ValueError");
  }
}

struct Refusal {
  const char* name;
  std::string bytes;
  std::string_view message;
};

std::string nested(std::size_t depth, std::string_view open, std::string_view inner, std::string_view close) {
  std::string text;
  for (std::size_t i = 0; i < depth; ++i) text += open;
  text += inner;
  for (std::size_t i = 0; i < depth; ++i) text += close;
  return text;
}

std::string big_object_with_last_key(const std::string& last) {
  std::string text = "{";
  for (int i = 0; i < 40; ++i) text += "\"k" + std::to_string(i) + "\":" + std::to_string(i) + ",";
  return text + "\"" + last + "\":0}";
}

void PrintTo(const Refusal& refusal, std::ostream* out) { *out << refusal.name; }

class StrictRefusalTest : public testing::TestWithParam<Refusal> {};

TEST_P(StrictRefusalTest, RefusesWithFixedMessage) { expect_refused(GetParam().bytes, GetParam().message); }

using namespace std::string_literals;

INSTANTIATE_TEST_SUITE_P(
    Ambiguous, StrictRefusalTest,
    testing::Values(
        Refusal{"Empty", "", kAmbiguous}, Refusal{"OnlyBlanks", " \n\t ", kAmbiguous},
        Refusal{"ByteOrderMark", "\xEF\xBB\xBF{}", kAmbiguous},
        Refusal{"DuplicateTopLevel", R"({"a":1,"a":2})", kAmbiguous},
        Refusal{"DuplicateThroughEscape", R"({"a":1,"\u0061":2})", kAmbiguous},
        Refusal{"DuplicateInsideArray", R"([1,{"x":1,"y":2,"x":1}])", kAmbiguous},
        Refusal{"DuplicateInsideObject", R"({"o":{"p":{"k":true,"k":false}}})", kAmbiguous},
        Refusal{"DuplicateInLargeObject", big_object_with_last_key("k7"), kAmbiguous},
        Refusal{"TrailingGarbage", "{} x", kAmbiguous}, Refusal{"TwoValues", "1 2", kAmbiguous},
        Refusal{"TrailingAfterNul", "{}\0 x"s, kAmbiguous}, Refusal{"NulAlone", "\0"s, kAmbiguous},
        Refusal{"RawControlInString", "\"a\x01z\"", kAmbiguous}, Refusal{"RawTabInString", "\"a\tz\"", kAmbiguous},
        Refusal{"RawNewlineInString", "[\"a\nz\"]", kAmbiguous}, Refusal{"InvalidByte", "\"\xFF\"", kAmbiguous},
        Refusal{"OverlongSlash", "\"\xC0\xAF\"", kAmbiguous},
        Refusal{"EncodedSurrogate", "\"\xED\xA0\x80\"", kAmbiguous},
        Refusal{"TruncatedSequence", "\"\xE2\x82\"", kAmbiguous},
        Refusal{"AboveUnicode", "\"\xF4\x90\x80\x80\"", kAmbiguous},
        Refusal{"NonAsciiOutsideString", "[\xC3\xA9]", kAmbiguous},
        Refusal{"UnpairedSurrogateEscape", R"("\ud800")", kAmbiguous}, Refusal{"MissingValue", R"({"a":})", kAmbiguous},
        Refusal{"TrailingComma", "[1,]", kAmbiguous}, Refusal{"SingleQuotes", "{'a':1}", kAmbiguous},
        Refusal{"LeadingZero", "01", kAmbiguous}, Refusal{"BareFraction", ".5", kAmbiguous},
        Refusal{"PlusSign", "+1", kAmbiguous}, Refusal{"Comment", "// c\n1", kAmbiguous},
        Refusal{"Unterminated", R"({"a":[1,2)", kAmbiguous}, Refusal{"LowercaseNan", "nan", kAmbiguous},
        Refusal{"LowercaseInfinity", "[infinity]", kAmbiguous}, Refusal{"NegativeNan", "-NaN", kAmbiguous},
        // The words are non-finite numbers only where a value may stand.
        Refusal{"NanAsKey", "{NaN:1}", kAmbiguous}, Refusal{"NanAsLaterKey", R"({"a":1, NaN:2})", kAmbiguous},
        Refusal{"NanWithoutComma", "[1 NaN]", kAmbiguous}, Refusal{"InfinityAfterNumber", "[1-Infinity]", kAmbiguous},
        Refusal{"NanAfterValue", "1 NaN", kAmbiguous},
        // A duplicate is found when its object closes, before a later NaN.
        Refusal{"DuplicateBeforeNan", R"([{"a":1,"a":2}, NaN])", kAmbiguous},
        Refusal{"DeeperThanLimitArrays", nested(kMaxDepth + 1, "[", "", "]"), kAmbiguous},
        Refusal{"DeeperThanLimitObjects", nested(kMaxDepth + 1, R"({"a":)", "1", "}"), kAmbiguous},
        Refusal{"MillionOpenBrackets", std::string(1'000'000, '['), kAmbiguous}),
    [](const auto& info) { return std::string(info.param.name); });

INSTANTIATE_TEST_SUITE_P(NonFinite, StrictRefusalTest,
                         testing::Values(Refusal{"Nan", "NaN", kNonFinite}, Refusal{"Infinity", "Infinity", kNonFinite},
                                         Refusal{"NegativeInfinity", "-Infinity", kNonFinite},
                                         Refusal{"NanInArray", "[1, NaN]", kNonFinite},
                                         Refusal{"InfinityAsMember", R"({"duration": Infinity})", kNonFinite},
                                         Refusal{"NegativeInfinityAsMember", R"({"d":-Infinity})", kNonFinite},
                                         Refusal{"NanAfterBlanks", "[\n\t NaN]", kNonFinite},
                                         Refusal{"Overflow", "1e999", kNonFinite},
                                         Refusal{"NegativeOverflow", "[-1e999]", kNonFinite},
                                         Refusal{"OverflowNested", R"({"a":[{"b":1E400}]})", kNonFinite}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(StrictSizeTest, CeilingIsInclusiveAndCheckedBeforeParsing) {
  constexpr std::size_t kRoute = 65'536;
  std::string exact = R"({"pad":")";
  exact += std::string(kRoute - exact.size() - 2, 'x');
  exact += "\"}";
  ASSERT_EQ(exact.size(), kRoute);
  EXPECT_EQ(parse_strict(exact, kRoute)["pad"].get_ref<const std::string&>().size(), kRoute - 10);
  EXPECT_TRUE(parse_strict(exact, static_cast<long long>(kRoute)).is_object());

  const std::string over = exact + " ";
  expect_refused(over, kTooLarge, kRoute);
  // Garbage over the ceiling gets the size message: nothing was parsed.
  expect_refused(std::string(kRoute + 1, '\xFF'), kTooLarge, kRoute);
}

TEST(StrictSizeTest, CeilingMustBePositive) {
  expect_refused("{}", kSizeLimitNotPositive, 0);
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
  EXPECT_TRUE(v["z"].is_number_integer());
  EXPECT_TRUE(v["nz"].is_number_float());
  EXPECT_TRUE(std::signbit(v["nz"].get<double>()));
  EXPECT_EQ(v["max"].get<std::int64_t>(), INT64_MAX);
  EXPECT_EQ(v["min"].get<std::int64_t>(), INT64_MIN);
  EXPECT_TRUE(v["u"].is_number_unsigned());
  EXPECT_EQ(v["u"].get<std::uint64_t>(), UINT64_MAX);
  EXPECT_EQ(v["near"].get<double>(), 1e308);
  EXPECT_EQ(v["tiny"].get<double>(), 5e-324);
}

TEST(StrictValueTest, IntegersBeyondSixtyFourBitsBecomeFloats) {
  const Value v = parse_strict("[123456789012345678901234567890, -18446744073709551616]", kCeiling);
  EXPECT_TRUE(v[0].is_number_float());
  EXPECT_DOUBLE_EQ(v[0].get<double>(), 1.2345678901234568e29);
  EXPECT_TRUE(v[1].is_number_float());
}

TEST(StrictValueTest, KeepsMemberOrderInSmallAndLargeObjects) {
  const Value small = parse_strict(R"({"z":1,"a":{"y":2,"b":3},"m":[{"q":1,"c":2}]})", kCeiling);
  std::vector<std::string> keys;
  for (const auto& [key, value] : small.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"z", "a", "m"}));
  EXPECT_EQ(small["a"].begin().key(), "y");
  EXPECT_EQ(small["m"][0].begin().key(), "q");

  std::string text = "{";
  for (int i = 999; i >= 0; --i) text += "\"k" + std::to_string(i) + "\":" + std::to_string(i) + (i ? "," : "}");
  const Value large = parse_strict(text, kCeiling);
  ASSERT_EQ(large.size(), 1000u);
  int expected = 999;
  for (const auto& [key, value] : large.items()) {
    EXPECT_EQ(key, "k" + std::to_string(expected));
    EXPECT_EQ(value.get<int>(), expected);
    --expected;
  }
}

TEST(StrictValueTest, DecodesStringsToUtf8) {
  const Value v = parse_strict(
      "[\"\\u00e9\\ud83d\\ude00\", \"\xC3\xA9\xE4\xB8\xAD\", \"a\\u0000b\", \"\x7F\", \"\\\"\\\\\\/\\b\\f\\n\\r\\t\"]",
      kCeiling);
  EXPECT_EQ(v[0], "\xC3\xA9\xF0\x9F\x98\x80");
  EXPECT_EQ(v[1], "\xC3\xA9\xE4\xB8\xAD");
  EXPECT_EQ(v[2].get_ref<const std::string&>(), std::string("a\0b", 3));
  EXPECT_EQ(v[3], "\x7F");
  EXPECT_EQ(v[4], "\"\\/\b\f\n\r\t");
}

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
  EXPECT_EQ(parse_strict(R"({"a":[],"b":{}})", kCeiling), (Value{{"a", Value::array()}, {"b", Value::object()}}));
}

// The same tree kind for kind: == alone takes 1 and 1.0 as equal.
void expect_same_tree(const Value& plain, const SecretValue& secret) {
  ASSERT_EQ(plain.type(), secret.type()) << plain.dump();
  if (plain.is_object()) {
    ASSERT_EQ(plain.size(), secret.size());
    auto other = secret.begin();
    for (auto it = plain.begin(); it != plain.end(); ++it, ++other) {
      EXPECT_EQ(std::string_view(it.key()), std::string_view(other.key()));
      expect_same_tree(it.value(), other.value());
    }
  } else if (plain.is_array()) {
    ASSERT_EQ(plain.size(), secret.size());
    for (std::size_t i = 0; i < plain.size(); ++i) expect_same_tree(plain[i], secret[i]);
  } else if (plain.is_string()) {
    EXPECT_EQ(std::string_view(plain.get_ref<const std::string&>()),
              std::string_view(secret.get_ref<const SecretString&>()));
  } else if (plain.is_number_float()) {
    EXPECT_EQ(std::bit_cast<std::uint64_t>(plain.get<double>()), std::bit_cast<std::uint64_t>(secret.get<double>()));
  } else if (plain.is_number_unsigned()) {
    EXPECT_EQ(plain.get<std::uint64_t>(), secret.get<std::uint64_t>());
  } else if (plain.is_number_integer()) {
    EXPECT_EQ(plain.get<std::int64_t>(), secret.get<std::int64_t>());
  } else if (plain.is_boolean()) {
    EXPECT_EQ(plain.get<bool>(), secret.get<bool>());
  }
}

struct Accepted {
  const char* name;
  std::string bytes;
};

void PrintTo(const Accepted& accepted, std::ostream* out) { *out << accepted.name; }

std::string large_object() {
  std::string text = "{";
  for (int i = 999; i >= 0; --i) text += "\"k" + std::to_string(i) + "\":\"v" + std::to_string(i) + (i ? "\"," : "\"}");
  return text;
}

class SecretDecoderTest : public testing::TestWithParam<Accepted> {};

TEST_P(SecretDecoderTest, BuildsTheOrdinaryTree) {
  const std::string& bytes = GetParam().bytes;
  expect_same_tree(parse_strict(bytes, kCeiling), parse_strict_secret(bytes, kCeiling));
}

INSTANTIATE_TEST_SUITE_P(
    Documents, SecretDecoderTest,
    testing::Values(
        Accepted{"Numbers",
                 R"({"i":1,"f":1.0,"e":1e2,"z":-0,"nz":-0.0,"max":9223372036854775807,)"
                 R"("min":-9223372036854775808,"u":18446744073709551615,"big":123456789012345678901234567890,)"
                 R"("near":1e308,"tiny":5e-324})"},
        Accepted{"Literals", R"([true,false,null,{},[],{"a":[],"b":{}}])"},
        Accepted{"MemberOrder", R"({"z":1,"a":{"y":2,"b":3},"m":[{"q":1,"c":2}]})"},
        Accepted{"LargeObject", large_object()},
        Accepted{"Strings",
                 "[\"\\u00e9\\ud83d\\ude00\", \"\xC3\xA9\xE4\xB8\xAD\", \"a\\u0000b\", \"\x7F\", "
                 "\"\\\"\\\\\\/\\b\\f\\n\\r\\t\", \"" +
                     std::string(300, 'x') + "\"]"},
        Accepted{"Keys", R"({"a member name longer than inline storage":1,"\u00e9":2,"":3,"k":{"k":4}})"},
        Accepted{"ScalarString", " \"x\" "}, Accepted{"ScalarNumber", "-12.5e-3"},
        Accepted{"DeepArrays", nested(kMaxDepth, "[", "", "]")},
        Accepted{"DeepObjects", nested(kMaxDepth, R"({"a":)", "null", "}")},
        Accepted{"DeepMixed", nested(kMaxDepth / 2, R"([{"a":)", "\"v\"", "}]")}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace elvarin::core::json
