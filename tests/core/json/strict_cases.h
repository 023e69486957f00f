// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
// The strict decoder's cases: its own tests run them, and the comparison of
// its fast path with nlohmann's path runs them again.
#pragma once

#include <gtest/gtest.h>

#include <bit>
#include <cstddef>
#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/json.h"

namespace elvarin::core::json {

// Builds the JSON texts the strict decoder must refuse or accept, and compares two decoded trees
// node by node. Small builders make the texts that are too deep or too long to write out; two
// tables pair refused texts with the message expected for each, and a third holds texts that must
// decode. The tables are returned by value, so a parameterised suite can take them as its list of
// cases. expect_same_tree walks two trees in step, which lets one accepted text be checked across
// decoders whose tree types differ.
inline std::string nested(std::size_t depth, std::string_view open, std::string_view inner, std::string_view close) {
  std::string text;
  for (std::size_t i = 0; i < depth; ++i) text += open;
  text += inner;
  for (std::size_t i = 0; i < depth; ++i) text += close;
  return text;
}

// Writes members k0 to k39 and then one more named by the caller. With "k7" the repeat comes 32
// members after the first k7, so a check against only the neighbouring names would miss it; a name
// outside k0 to k39 gives a valid object of 41 members.
inline std::string big_object_with_last_key(const std::string& last) {
  std::string text = "{";
  for (int i = 0; i < 40; ++i) text += "\"k" + std::to_string(i) + "\":" + std::to_string(i) + ",";
  return text + "\"" + last + "\":0}";
}

// Names run down from k999 to k0, so a decoder that sorted its members would give them back in
// another order. The last pass, i == 0, writes the closing brace in place of the comma.
inline std::string large_object() {
  std::string text = "{";
  for (int i = 999; i >= 0; --i) text += "\"k" + std::to_string(i) + "\":\"v" + std::to_string(i) + (i ? "\"," : "\"}");
  return text;
}

// The name becomes part of a test's name, so it must be unique within its table and hold only
// letters and digits. The message is a view: whatever it points at must outlive the case.
struct Refusal {
  const char* name;
  std::string bytes;
  std::string_view message;
};

// GoogleTest finds this through the argument's namespace; a failure then prints the short name
// instead of a dump of the case.
inline void PrintTo(const Refusal& refusal, std::ostream* out) { *out << refusal.name; }

// The s suffix on the texts with a NUL keeps their full length: "{}\0 x"s has five bytes, while
// the plain literal would stop at "{}", which is a valid document. In "a\x01z" the z also ends the
// hex escape, as a letter from a to f there would be read as part of it.
inline std::vector<Refusal> ambiguous_refusals() {
  using namespace std::string_literals;
  return {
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
      Refusal{"OverlongSlash", "\"\xC0\xAF\"", kAmbiguous}, Refusal{"EncodedSurrogate", "\"\xED\xA0\x80\"", kAmbiguous},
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
      Refusal{"MillionOpenBrackets", std::string(1'000'000, '['), kAmbiguous}};
}

// Two ways to reach the non-finite message: one of the words NaN, Infinity or -Infinity where a
// value may stand, or a well-formed number too large for a double, such as 1e999 against a maximum
// of about 1.8e308.
inline std::vector<Refusal> non_finite_refusals() {
  return {Refusal{"Nan", "NaN", kNonFinite},
          Refusal{"Infinity", "Infinity", kNonFinite},
          Refusal{"NegativeInfinity", "-Infinity", kNonFinite},
          Refusal{"NanInArray", "[1, NaN]", kNonFinite},
          Refusal{"InfinityAsMember", R"({"duration": Infinity})", kNonFinite},
          Refusal{"NegativeInfinityAsMember", R"({"d":-Infinity})", kNonFinite},
          Refusal{"NanAfterBlanks", "[\n\t NaN]", kNonFinite},
          Refusal{"Overflow", "1e999", kNonFinite},
          Refusal{"NegativeOverflow", "[-1e999]", kNonFinite},
          Refusal{"OverflowNested", R"({"a":[{"b":1E400}]})", kNonFinite}};
}

struct Accepted {
  const char* name;
  std::string bytes;
};

inline void PrintTo(const Accepted& accepted, std::ostream* out) { *out << accepted.name; }

// Holds the edges that must still pass: the 64-bit integer limits and one integer past them, a
// subnormal, an escaped NUL, a raw DEL byte, an empty member name, and a "k" nested inside another
// "k", which is no duplicate because the objects differ. DeepMixed opens two containers per copy,
// so kMaxDepth / 2 copies are enough to approach the limit.
inline std::vector<Accepted> accepted_documents() {
  return {
      Accepted{"Numbers", R"({"i":1,"f":1.0,"e":1e2,"z":-0,"nz":-0.0,"max":9223372036854775807,)"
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
      Accepted{"ScalarString", " \"x\" "},
      Accepted{"ScalarNumber", "-12.5e-3"},
      Accepted{"DeepArrays", nested(kMaxDepth, "[", "", "]")},
      Accepted{"DeepObjects", nested(kMaxDepth, R"({"a":)", "null", "}")},
      Accepted{"DeepMixed", nested(kMaxDepth / 2, R"([{"a":)", "\"v\"", "}]")}};
}

// The same tree kind for kind, whatever the two trees' types: == alone
// takes 1 and 1.0 as equal, and an unsigned 1 as a signed one.
template <class Left, class Right>
void expect_same_tree(const Left& left, const Right& right) {
  // A fatal assertion returns from this call only, so after a mismatch the caller goes on with the
  // next sibling. Null needs no branch below, since equal types already settle it.
  ASSERT_EQ(left.type(), right.type()) << left.dump();
  if (left.is_object()) {
    // Must come before the loop, which tests only the left iterator for its end; a shorter right
    // object would be read past its last member.
    ASSERT_EQ(left.size(), right.size());
    auto other = right.begin();
    for (auto it = left.begin(); it != left.end(); ++it, ++other) {
      // Walking both in step compares member order as well as content. The views let two different
      // string types be compared.
      EXPECT_EQ(std::string_view(it.key()), std::string_view(other.key()));
      expect_same_tree(it.value(), other.value());
    }
  } else if (left.is_array()) {
    ASSERT_EQ(left.size(), right.size());
    for (std::size_t i = 0; i < left.size(); ++i) expect_same_tree(left[i], right[i]);
  } else if (left.is_string()) {
    // Views carry their length, so text after an embedded NUL is compared too.
    EXPECT_EQ(std::string_view(left.template get_ref<const typename Left::string_t&>()),
              std::string_view(right.template get_ref<const typename Right::string_t&>()));
  } else if (left.is_number_float()) {
    // Comparing bits tells -0.0 from 0.0, which == would take as equal.
    EXPECT_EQ(std::bit_cast<std::uint64_t>(left.template get<double>()),
              std::bit_cast<std::uint64_t>(right.template get<double>()));
  } else if (left.is_number_unsigned()) {
    // Tested before the signed branch because is_number_integer() is also true for unsigned
    // values; 18446744073709551615 read as a signed integer would not keep its value.
    EXPECT_EQ(left.template get<std::uint64_t>(), right.template get<std::uint64_t>());
  } else if (left.is_number_integer()) {
    EXPECT_EQ(left.template get<std::int64_t>(), right.template get<std::int64_t>());
  } else if (left.is_boolean()) {
    EXPECT_EQ(left.template get<bool>(), right.template get<bool>());
  }
}

}  // namespace elvarin::core::json
