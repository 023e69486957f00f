// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

#include "core/error.h"
#include "core/json/json.h"

namespace elvarin::core::json {
namespace {

Value parsed(std::string_view text) { return parse_strict(text, std::size_t{1} << 20); }

struct Golden {
  const char* name;
  std::string input;  // strict JSON
  DumpOptions options;
  std::string expected;
};

void PrintTo(const Golden& golden, std::ostream* out) { *out << golden.name; }

class DumpGoldenTest : public testing::TestWithParam<Golden> {};

TEST_P(DumpGoldenTest, WritesExactBytes) {
  EXPECT_EQ(dump(parsed(GetParam().input), GetParam().options), GetParam().expected);
}

// Expected texts are what Python's json.dumps writes for the same value and options.
const char kNested[] = R"({"b":1,"a":{"d":[1,2.5,"x"],"c":null},"e":[],"f":{}})";
const char kText[] = "[\"\xC3\xA9\", \"\xE4\xB8\xAD\xE6\x96\x87\", \"\xF0\x9F\x98\x80\"]";
const char kControls[] = R"("\"\\\n\r\t\b\f\u0001\u001f\u007f/")";

INSTANTIATE_TEST_SUITE_P(
    Forms, DumpGoldenTest,
    testing::Values(
        Golden{"CanonicalSortsNested", kNested, canonical(), R"({"a":{"c":null,"d":[1,2.5,"x"]},"b":1,"e":[],"f":{}})"},
        Golden{"PythonDefaultKeepsOrder", kNested, python_default(),
               R"({"b": 1, "a": {"d": [1, 2.5, "x"], "c": null}, "e": [], "f": {}})"},
        Golden{"CompactKeepsOrder", kNested, compact_utf8(), R"({"b":1,"a":{"d":[1,2.5,"x"],"c":null},"e":[],"f":{}})"},
        Golden{"IndentedSortsAndBreaks", kNested, indented(),
               "{\n  \"a\": {\n    \"c\": null,\n    \"d\": [\n      1,\n      2.5,\n      \"x\"\n"
               "    ]\n  },\n  \"b\": 1,\n  \"e\": [],\n  \"f\": {}\n}"},
        Golden{"IndentZeroBreaksWithoutSpaces", R"({"b":[1,{}],"a":1})", indented(0),
               "{\n\"a\": 1,\n\"b\": [\n1,\n{}\n]\n}"},
        Golden{"IndentedUnsorted", R"({"b":1,"a":[true]})", indented(4, false),
               "{\n    \"b\": 1,\n    \"a\": [\n        true\n    ]\n}"},
        Golden{"CanonicalEscapesNonAscii", kText, canonical(), R"(["\u00e9","\u4e2d\u6587","\ud83d\ude00"])"},
        Golden{"PythonDefaultEscapesNonAscii", kText, python_default(),
               R"(["\u00e9", "\u4e2d\u6587", "\ud83d\ude00"])"},
        Golden{"CompactWritesNonAsciiAsItself", kText, compact_utf8(),
               "[\"\xC3\xA9\",\"\xE4\xB8\xAD\xE6\x96\x87\",\"\xF0\x9F\x98\x80\"]"},
        Golden{"IndentedEscapesNonAscii", kText, indented(1),
               "[\n \"\\u00e9\",\n \"\\u4e2d\\u6587\",\n \"\\ud83d\\ude00\"\n]"},
        Golden{"AsciiEscapesControlsAndDel", kControls, canonical(), R"("\"\\\n\r\t\b\f\u0001\u001f\u007f/")"},
        Golden{"Utf8KeepsDelAsItself", kControls, compact_utf8(), "\"\\\"\\\\\\n\\r\\t\\b\\f\\u0001\\u001f\x7F/\""},
        Golden{"NulEscaped", R"("a\u0000b")", compact_utf8(), R"("a\u0000b")"},
        Golden{"KeysSortByCodePoint",
               "{\"\xF0\x9F\x98\x80\":5,\"\xEF\xBC\x81\":6,\"\xE4\xB8\xAD\":4,\"\xC3\xA9\":3,"
               "\"z\":2,\"A\":1,\"\":0}",
               canonical(), R"({"":0,"A":1,"z":2,"\u00e9":3,"\u4e2d":4,"\uff01":6,"\ud83d\ude00":5})"},
        Golden{"KeysAreEscapedToo", "{\"\xC3\xA9\\n\":1}", python_default(), R"({"\u00e9\n": 1})"},
        Golden{"Scalars", R"([true,false,null,0,-7,18446744073709551615,-9223372036854775808])", canonical(),
               "[true,false,null,0,-7,18446744073709551615,-9223372036854775808]"}),
    [](const auto& info) { return std::string(info.param.name); });

struct FloatCase {
  double value;
  const char* expected;
};

TEST(DumpFloatTest, WritesShortestReprAsPythonDoes) {
  const FloatCase cases[] = {
      {1.0, "1.0"},
      {1e300, "1e+300"},
      {1e-05, "1e-05"},
      {0.1, "0.1"},
      {100000000000000000.0, "1e+17"},
      {12345.678, "12345.678"},
      {-0.0, "-0.0"},
      {0.0, "0.0"},
      {1e16, "1e+16"},
      {1e15, "1000000000000000.0"},
      {1234567890123456.7, "1234567890123456.8"},
      {123456789012345680.0, "1.2345678901234568e+17"},
      {0.0001, "0.0001"},
      {1.5e-07, "1.5e-07"},
      {5e-324, "5e-324"},
      {1.7976931348623157e308, "1.7976931348623157e+308"},
      {0.1 + 0.2, "0.30000000000000004"},
      {-1.5, "-1.5"},
      {100.0, "100.0"},
      {1e22, "1e+22"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(dump(Value(c.value), canonical()), c.expected);
    EXPECT_EQ(parsed(c.expected).get<double>(), c.value) << c.expected;
  }
}

TEST(DumpRefusalTest, NonFiniteFloatsAreValueErrors) {
  for (double bad : {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
                     -std::numeric_limits<double>::infinity()}) {
    for (const auto& options : {canonical(), python_default(), compact_utf8(), indented()}) {
      try {
        (void)dump(Value{{"duration", Value::array({1, bad})}}, options);
        ADD_FAILURE() << bad;
      } catch (const ValueError& error) {
        EXPECT_EQ(error.message(), "Out of range float values are not JSON compliant.");
      }
    }
  }
}

TEST(DumpRefusalTest, InvalidUtf8IsValueErrorWithoutTheText) {
  const std::string bad_texts[] = {"secret\xFF", "\xC0\xAF", "\xED\xA0\x80", "ok\xE2\x82"};
  for (const auto& bad : bad_texts) {
    for (const Value& value : {Value(bad), Value{{bad, 1}}, Value::array({Value{{"k", bad}}})}) {
      for (const auto& options : {canonical(), python_default(), compact_utf8(), indented()}) {
        try {
          (void)dump(value, options);
          ADD_FAILURE() << bad;
        } catch (const ValueError& error) {
          EXPECT_EQ(error.message(), "The JSON value holds text that is not valid UTF-8.");
        }
      }
    }
  }
}

TEST(DumpRefusalTest, BinaryHasNoJsonForm) { EXPECT_THROW((void)dump(Value::binary({1, 2}), canonical()), TypeError); }

TEST(DumpRoundTripTest, EveryFormReadsBackToTheSameValue) {
  const Value value = parsed(
      "{\"meeting\":{\"title\":\"Caf\xC3\xA9 \xE4\xBC\x9A\xE8\xAD\xB0 \xF0\x9F\x98\x80\",\"n\":3,"
      "\"rate\":0.1,\"big\":1e300,\"flags\":[true,false,null],\"ctl\":\"\\u0001\\t\\u007f\"},"
      "\"list\":[[],{},[{\"z\":-0.0,\"a\":18446744073709551615}]]}");
  for (const auto& options : {canonical(), python_default(), compact_utf8(), indented(), indented(0)}) {
    const std::string text = dump(value, options);
    const Value back = parsed(text);
    // Value equality sees member order, which sorted forms change.
    if (!options.sort_keys) {
      EXPECT_EQ(back, value) << text;
    }
    EXPECT_EQ(dump(back, canonical()), dump(value, canonical())) << text;
    EXPECT_EQ(dump(back, options), text);
  }
}

}  // namespace
}  // namespace elvarin::core::json
