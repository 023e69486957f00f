// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
// The fast path against nlohmann's path: for every text, the same tree kind
// for kind (float bit patterns included) or the same error and message.
#include "core/json/fast_decoder.h"

#include <gtest/gtest.h>

#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "core/json/json.h"
#include "core/json/padded_text.h"
#include "core/json/strict_cases.h"

namespace elvarin::core::json {
namespace {

// 1,048,576, handed to both paths alike so that the size limit cannot make them differ. The test
// of the size rules passes its own smaller ceilings.
constexpr std::size_t kCeiling = 1 << 20;

// A decoder's answer: a tree, or the failure's type and message.
struct Outcome {
  // Set on success, with type and message left empty; on failure it is empty and the other two say
  // why.
  std::optional<Value> value;
  std::string type;
  std::string message;
};

// Runs the callable and turns a thrown Error into data, so that two refusals can be compared like
// two trees. An exception of another type is not caught and fails the test.
template <class Decode>
Outcome outcome_of(Decode decode) {
  try {
    return Outcome{decode(), "", ""};
  } catch (const Error& error) {
    return Outcome{std::nullopt, std::string(error.type_token()), error.message()};
  }
}

// The first bytes of a text, control and non-ASCII bytes as \xNN.
std::string shown(std::string_view bytes) {
  std::string out;
  // Only the first 120 bytes go into a failure trace, as some texts here are deeply nested or very
  // long.
  for (const char c : bytes.substr(0, 120)) {
    // Where char is signed, 0xC3 would be negative: it would fall below 0x20 and print as a
    // sign-extended int instead of two hex digits.
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x20 && byte < 0x7F) {
      out.push_back(c);
    } else {
      // Exactly one escape: backslash, x, two hex digits and the closing NUL.
      char escape[5];
      std::snprintf(escape, sizeof escape, "\\x%02X", byte);
      out += escape;
    }
  }
  if (bytes.size() > 120) out += "... (" + std::to_string(bytes.size()) + " bytes)";
  return out;
}

void expect_same_outcome(const Outcome& expected, const Outcome& actual, std::string_view how) {
  SCOPED_TRACE(std::string(how));
  // ASSERT leaves this function on a mismatch, so below it both sides hold a value or both hold an
  // error. The message is built only on failure, from whichever side was refused.
  ASSERT_EQ(expected.value.has_value(), actual.value.has_value())
      << (expected.value ? "refused: " + actual.message : "accepted, expected: " + expected.message);
  if (expected.value) {
    expect_same_tree(*expected.value, *actual.value);
    // Also compares the written form, so the two trees must serialize to the same bytes as well as
    // match node by node.
    EXPECT_EQ(dump(*expected.value, canonical()), dump(*actual.value, canonical()));
  } else {
    EXPECT_EQ(expected.type, actual.type);
    EXPECT_EQ(expected.message, actual.message);
  }
}

// What the bytes after the text may hold when the fast path reads it in
// place: closing brackets, digits and quotes that would end or extend the
// text's last token if they were read as part of it.
constexpr std::string_view kStaleFills[] = {"]", "}", "0\"]}"};

// The text at the start of a buffer with kParsePadding stale bytes after it.
std::string padded(std::string_view bytes, std::string_view fill) {
  // Whole fills are appended until at least kParsePadding bytes follow the text, so the last one
  // may overshoot. Callers therefore pass buffer.size() as the readable size. The fill must not be
  // empty, or the loop would never end.
  std::string buffer(bytes);
  while (buffer.size() < bytes.size() + kParsePadding) buffer += fill;
  return buffer;
}

// Every way in: parse_strict, parse_strict_padded over stale bytes, and
// decode_fast alone, copied and in place. Whatever the fast path answers,
// nlohmann's path answers the same.
void expect_paths_agree(std::string_view bytes) {
  SCOPED_TRACE(shown(bytes));
  // The answer of the path without the fast decoder is computed once, and every other way in is
  // measured against it, including the type and message of a refusal.
  const Outcome reference = outcome_of([&] { return parse_strict_without_fast_path(bytes, kCeiling); });
  expect_same_outcome(reference, outcome_of([&] { return parse_strict(bytes, kCeiling); }), "parse_strict");
  for (const std::string_view fill : kStaleFills) {
    const std::string buffer = padded(bytes, fill);
    // The view ends where the text ends; the stale bytes behind it can be reached only through the
    // larger readable size passed alongside. The buffer has to outlive the view.
    const std::string_view text(buffer.data(), bytes.size());
    expect_same_outcome(reference, outcome_of([&] { return parse_strict_padded(text, buffer.size(), kCeiling); }),
                        "parse_strict_padded after " + std::string(fill));
    // An empty answer means that the fast path leaves the text to the other decoder, so there is
    // nothing to compare. An answer it does give must match the reference, so a tree for a text
    // the reference refuses is a failure.
    if (std::optional<Value> fast = decode_fast(text, buffer.size())) {
      expect_same_outcome(reference, Outcome{std::move(fast), "", ""}, "in place after " + std::string(fill));
    }
  }
  // The readable size equals the text's own size, which leaves no spare room behind it, so this
  // call covers the copying route.
  if (std::optional<Value> fast = decode_fast(bytes, bytes.size())) {
    expect_same_outcome(reference, Outcome{std::move(fast), "", ""}, "copied");
  }
}

void expect_paths_agree_on_every_prefix(std::string_view bytes) {
  // Runs from the empty text to the whole one, so n bytes give n + 1 checks. Each check decodes
  // the prefix several times, and the total work grows with the square of the length.
  for (std::size_t size = 0; size <= bytes.size(); ++size) expect_paths_agree(bytes.substr(0, size));
}

// A small sync page in the form the service writes.
std::string sync_page() {
  return R"({"cursor":"c-000042","has_more":true,"meetings":[{"id":"0190f3a2-0001-7c3e-9a1b-00000000abcd",)"
         R"("title":"R\u00e9union d'\u00e9quipe \ud83d\udcde","started_at":"2024-06-01T09:30:00+02:00",)"
         R"("duration_seconds":1830.25,"folder_id":null,"language":"en","revision":4,"transcript":{"segments":[)"
         R"({"speaker":"Speaker 1","start":0.0,"end":3.5,"text":"we should ship \"the\" next milestone"},)"
         R"({"speaker":"Speaker 2","start":3.75,"end":9.12,"text":"Gr\u00f6\u00dfe f)"
         "\xC3\xBC"
         R"(r \u4f1a\u8b70\n\tok"}]},"notes":{"summary":"","key_points":[],"action_items":[{"text":"follow up",)"
         R"("owner":"Speaker 2","done":false}]}},{"id":"x","revision":-1,"big":18446744073709551615}]})";
}

TEST(FastPathAgreementTest, StrictDecoderCases) {
  std::vector<std::string> texts;
  for (const Refusal& refusal : ambiguous_refusals()) texts.push_back(refusal.bytes);
  for (const Refusal& refusal : non_finite_refusals()) texts.push_back(refusal.bytes);
  for (const Accepted& accepted : accepted_documents()) texts.push_back(accepted.bytes);
  // Adds what one document can combine: the signed and unsigned 64-bit limits, both forms of
  // negative zero, numbers past 64 bits, member names out of alphabetical order, scalars as the
  // whole text, and empty containers.
  for (const char* text :
       {R"({"i":1,"f":1.0,"e":1e2,"t":true,"n":null,"z":-0,"nz":-0.0,"max":9223372036854775807,)"
        R"("min":-9223372036854775808,"u":18446744073709551615,"near":1e308,"tiny":5e-324})",
        "[123456789012345678901234567890, -18446744073709551616]", R"({"z":1,"a":{"y":2,"b":3},"m":[{"q":1,"c":2}]})",
        " \"x\" ", "false", "null", "{}", "[]", R"({"a":[],"b":{}})"}) {
    texts.emplace_back(text);
  }
  for (const std::string& text : texts) expect_paths_agree(text);
}

TEST(FastPathAgreementTest, NestingAtAndOverTheLimit) {
  // Two depths within the limit and two beyond it, so an error of one level in either path shows
  // up.
  for (const std::size_t depth : {kMaxDepth - 1, kMaxDepth, kMaxDepth + 1, kMaxDepth + 2}) {
    SCOPED_TRACE(depth);
    expect_paths_agree(nested(depth, "[", "", "]"));
    // A blank after the last bracket means that the text does not end exactly where the nesting
    // does.
    expect_paths_agree(nested(depth, "[", "", "]") + " ");
    expect_paths_agree(nested(depth - 1, "[", "{}", "]"));
    // The core adds an array and an object inside it: depth - 1 brackets, plus 1, plus 1, makes
    // depth + 1 levels, so this form already passes the limit when depth equals kMaxDepth.
    expect_paths_agree(nested(depth - 1, "[", "[1,\"a\",{\"k\":null}]", "]"));
    expect_paths_agree(nested(depth, R"({"a":)", "1", "}"));
    expect_paths_agree(nested(depth, R"({"a":1,"b":)", "[]", "}"));
    // Each repeat opens an array and an object, so half as many repeats reach the same depth. An
    // odd depth rounds down: 5 gives 2 repeats and 4 levels.
    expect_paths_agree(nested(depth / 2, R"([{"a":)", "\"v\"", "}]"));
    expect_paths_agree(nested(depth / 2, R"({"a":[)", "0", "]}"));
    // The deepest object holds a duplicate.
    expect_paths_agree(nested(depth - 1, "[", R"({"k":1,"k":2})", "]"));
    // Opened past the limit, never closed.
    expect_paths_agree(nested(depth, "[", "", ""));
  }
}

TEST(FastPathAgreementTest, EveryEscape) {
  std::vector<std::string> strings;
  // Every byte after a backslash: the nine escapes and every refused one.
  for (int c = 0x20; c < 0x7F; ++c) strings.push_back(std::string("a\\") + static_cast<char>(c) + "b");
  // Every \u00XX, lower and upper case hex.
  for (unsigned unit = 0; unit < 0x100; ++unit) {
    // An escape takes six characters and a NUL. Units whose hex digits hold no letter come out the
    // same in both cases and are simply tested twice.
    char lower[16];
    char upper[16];
    std::snprintf(lower, sizeof lower, "\\u%04x", unit);
    std::snprintf(upper, sizeof upper, "\\u%04X", unit);
    strings.emplace_back(lower);
    strings.emplace_back(upper);
  }
  // U+07FF and U+0800 lie on either side of the step from two to three UTF-8 bytes. The short and
  // broken forms run out of hex digits. The last two differ by one backslash: an escaped backslash
  // followed by the plain text u0041, and an escaped backslash followed by an escape for A.
  for (const char* text : {"\\u07ff", "\\u0800", "\\ufffe", "\\uffff", "\\uFEFF", "\\u12", "\\u12g4", "\\u", "\\",
                           "\\u00e9\\u00E9x", "\\\\\\\"\\/", "\\\\u0041", "\\\\\\u0041"}) {
    strings.emplace_back(text);
  }
  for (const std::string& text : strings) {
    // Each string is tried as an array element, as both name and value of a member, and as the
    // whole text. One that ends in a lone backslash swallows the closing quote, so the string then
    // runs on into whatever follows.
    expect_paths_agree("[\"" + text + "\"]");
    expect_paths_agree("{\"" + text + "\":\"" + text + "\"}");
    expect_paths_agree("\"" + text + "\"");
  }
}

TEST(FastPathAgreementTest, SurrogatePairsAndLoneSurrogates) {
  const char* const kStrings[] = {"\\ud83d\\ude00",
                                  "\\uD800\\uDC00",
                                  "\\udbff\\udfff",
                                  "\\ud800\\udbff\\udc00",
                                  "\\ud800",
                                  "\\udbff",
                                  "\\udc00",
                                  "\\udfff",
                                  "\\ud800x",
                                  "\\ud800\\u0041",
                                  "\\ud800\\ud800",
                                  "\\udc00\\ud800",
                                  "\\udfff\\udfff",
                                  "\\ud800\\n",
                                  "\\ud800\\",
                                  "\\ud800\\u",
                                  "\\ud800\\udc",
                                  "x\\udc00y",
                                  "\\uD83D\\uDE00\\uDE00",
                                  "\\ud7ff\\ue000",
                                  "\\ud83d\\ude00\\ud83d",
                                  "\\uDc00",
                                  "\\udC00x",
                                  "\\\\\\udc00",
                                  "\\\\udc00",
                                  "\\\\\\\\udfff",
                                  "\\u00e9\\udfff"};
  for (const char* text : kStrings) {
    const std::string string(text);
    expect_paths_agree("[\"" + string + "\"]");
    expect_paths_agree("{\"" + string + "\":0}");
    // Here a good string comes first and the one under test sits a level deeper, so earlier
    // content must not change the answer.
    expect_paths_agree("{\"k\":[\"ok\",\"" + string + "\"]}");
  }
}

// The reader copies plain string bytes several at a time: runs of every
// length up to three such blocks, ended by each byte that stops a run
// (quote, escapes, control bytes) or by one that does not, in values and
// names, and cut inside the run.
TEST(FastPathAgreementTest, StringRunsEndingAtEveryOffset) {
  using namespace std::string_literals;
  // The s suffix matters for "\0": without it the string would be empty and the NUL never tested.
  // The bare quote closes the string early, which leaves the rest of the text malformed.
  const std::string kEnds[] = {"\"",    "\\n", "\\\"",  "\\u00e9", "\\udc00",  "\x1F"s,
                               "\x01"s, "\0"s, "\x7F"s, " ",       "\xC3\xA9", "\xFF"s};
  // Characters of one, two and three bytes, so a block boundary can fall in the middle of a
  // character.
  for (const std::string_view unit : {"a", "\xC3\xA9", "\xE4\xBC\x9A"}) {
    // A least length, since the run grows by whole characters: with the three-byte unit, length 4
    // gives 6 bytes. Length 0 puts the ending right after the opening quote.
    for (std::size_t length = 0; length <= 24; ++length) {
      std::string run;
      while (run.size() < length) run += unit;
      for (const std::string& end : kEnds) {
        // The run is repeated after the ending, so plain copying also has to start again from
        // every offset.
        const std::string string = run + end + run;
        expect_paths_agree("[\"" + string + "\"]");
        expect_paths_agree("{\"" + string + "\":\"" + string + "\"}");
      }
      // The text stops inside the run, without a closing quote or bracket.
      expect_paths_agree("[\"" + run);
      expect_paths_agree("{\"" + run);
    }
  }
}

// Number texts both parsers must read alike: kinds at every boundary,
// rounding, underflow, overflow and every malformed form.
const char* const kNumberTexts[] = {"0",
                                    "-0",
                                    "0.0",
                                    "-0.0",
                                    "0e0",
                                    "-0e-0",
                                    "0E+0",
                                    "1",
                                    "-1",
                                    "1e2",
                                    "1E2",
                                    "1e+2",
                                    "1e-2",
                                    "-1e-2",
                                    "1.5",
                                    "-12.5e-3",
                                    "9223372036854775807",
                                    "9223372036854775808",
                                    "-9223372036854775808",
                                    "-9223372036854775809",
                                    "18446744073709551615",
                                    "18446744073709551616",
                                    "-18446744073709551615",
                                    "-18446744073709551616",
                                    "123456789012345678901234567890",
                                    "99999999999999999999",
                                    "1e308",
                                    "1.7976931348623157e308",
                                    "1.7976931348623158e308",
                                    "1.7976931348623159e308",
                                    "1e309",
                                    "-1e309",
                                    "1e999",
                                    "5e-324",
                                    "4.9e-324",
                                    "2.5e-324",
                                    "2.4703282292062327e-324",
                                    "2.4703282292062328e-324",
                                    "2e-324",
                                    "3e-324",
                                    "1e-400",
                                    "-1e-400",
                                    "2.2250738585072011e-308",
                                    "2.2250738585072012e-308",
                                    "2.2250738585072014e-308",
                                    "0.1",
                                    "0.30000000000000004",
                                    "9007199254740993",
                                    "9007199254740993.0",
                                    "9007199254740992.5",
                                    "1.00000000000000011102230246251565404236316680908203125",
                                    "1.00000000000000011102230246251565404236316680908203124",
                                    "1.00000000000000011102230246251565404236316680908203126",
                                    "7.2057594037927933e16",
                                    "1e22",
                                    "1e23",
                                    "8.98846567431158e307",
                                    "1e99999999999999999999",
                                    "1e-99999999999999999999",
                                    "0e99999999999999999999",
                                    "0.000000000000000000000000000001e30",
                                    "100000000000000000000000000000000000000000e-40",
                                    "0.00000000000000011102230246251565404236316680908203125",
                                    "-0.0000000000000001110223024625156540423631668090820312",
                                    "0.0012345678901234567890123",
                                    "0.12345678901234567890",
                                    "0.00000000000000000001234567890123456789e5",
                                    "01",
                                    "-01",
                                    "00",
                                    "1.",
                                    ".1",
                                    "-",
                                    "--1",
                                    "+1",
                                    "1e",
                                    "1e+",
                                    "1e-",
                                    "1.e5",
                                    "-.5",
                                    "0x1",
                                    "1_000",
                                    "1.5.5",
                                    "1e5e5",
                                    "Infinity",
                                    "-Infinity",
                                    "NaN",
                                    "-NaN",
                                    "infinity"};

// Picks one of seven forms. Most results are valid JSON numbers, but cases 0 and 4 may carry a
// minus sign and the last one can come out malformed, which is fine because the two paths are only
// compared with each other.
std::string random_number_text(std::mt19937_64& rng) {
  char text[64];
  switch (rng() % 7) {
    case 0: {  // a random bit pattern, shortest form
      double value = std::bit_cast<double>(rng());
      // NaN and the infinities have no JSON form, so a bit pattern that gives one is replaced with
      // 0.5.
      if (!std::isfinite(value)) value = 0.5;
      const auto end = std::to_chars(text, text + sizeof text, value).ptr;
      // to_chars writes no closing NUL, so the string is built from the end pointer it returned.
      return std::string(text, end);
    }
    case 1:  // seventeen digits, often not the shortest form
      // The mask clears the sign and the lowest exponent bit. An infinity or NaN needs all the
      // exponent bits set, so every pattern left is finite and not negative.
      std::snprintf(text, sizeof text, "%.17g", std::bit_cast<double>(rng() & 0x7FEF'FFFF'FFFF'FFFF));
      return text;
    case 2:  // near a power of two, where rounding is hardest
      // The value is 1 plus 0 to 3 units in the last place, scaled by 2 to a power from -1000 to
      // 999, so it is always a finite normal double. Twenty-five decimals are more digits than a
      // double needs.
      std::snprintf(text, sizeof text, "%.25e",
                    std::ldexp(1.0 + static_cast<double>(rng() % 4) * 0x1p-52, static_cast<int>(rng() % 2000) - 1000));
      return text;
    case 3:  // integers around the 63 and 64 bit boundaries
      // Starts from 2^64 - 1 or 2^63, takes off 0 to 2 and adds 0 or 1. The arithmetic is
      // unsigned, so 2^64 - 1 with nothing taken off and 1 added wraps to 0, which is still a
      // valid number.
      std::snprintf(text, sizeof text, "%llu",
                    static_cast<unsigned long long>(
                        ((rng() & 1) ? std::numeric_limits<std::uint64_t>::max() : std::uint64_t{1} << 63) - rng() % 3 +
                        (rng() & 1)));
      return text;
    case 4:
      std::snprintf(text, sizeof text, "%lld", static_cast<long long>(rng()));
      return text;
    case 5: {  // a fraction behind leading zeros
      // Up to 24 zeros after the point and then 1 to 40 digits; about half the texts also get an
      // exponent from -40 to 39, which can cancel the leading zeros.
      std::string digits = "0." + std::string(rng() % 25, '0');
      const std::size_t count = 1 + rng() % 40;
      for (std::size_t i = 0; i < count; ++i) digits.push_back(static_cast<char>('0' + rng() % 10));
      return (rng() & 1) ? digits : digits + "e" + std::to_string(static_cast<int>(rng() % 80) - 40);
    }
    default: {  // long mantissas with any exponent
      // The first digit is 1 to 9, so the text never has a forbidden leading zero.
      std::string digits = std::to_string(1 + rng() % 9);
      const std::size_t count = rng() % 40;
      for (std::size_t i = 0; i < count; ++i) digits.push_back(static_cast<char>('0' + rng() % 10));
      // With no further digits the point ends up last: "5" becomes "5." and the result "5.e10", a
      // malformed number that both paths must treat alike.
      if (rng() & 1) digits.insert(1, ".");
      // Exponents from -350 to 349 go past both ends of the double range, so overflow and
      // underflow both occur.
      return digits + "e" + std::to_string(static_cast<int>(rng() % 700) - 350);
    }
  }
}

TEST(FastPathAgreementTest, NumbersOfEveryForm) {
  std::vector<std::string> texts(std::begin(kNumberTexts), std::end(kNumberTexts));
  // A fixed seed makes the generator give the same sequence on every run, so a failure can be
  // repeated.
  std::mt19937_64 rng(20240601);
  for (int i = 0; i < 3000; ++i) {
    std::string text = random_number_text(rng);
    // A text that is already negative becomes "--5" or the like, one more malformed form for both
    // paths.
    if (rng() % 4 == 0) text.insert(0, "-");
    texts.push_back(std::move(text));
  }
  // A mantissa far longer than any double holds.
  texts.push_back("0." + std::string(800, '3') + "1e-5");
  // About 10^400, above the largest double of about 1.8 * 10^308, and it gets there without an
  // exponent.
  texts.push_back(std::string(400, '9') + ".5");
  for (const std::string& text : texts) {
    // The number is followed in turn by a bracket, a brace, blanks before a comma, a tab, and the
    // end of the text, since its end is known only from the byte after it.
    expect_paths_agree("[" + text + "]");
    expect_paths_agree("{\"n\":" + text + "}");
    expect_paths_agree("[ " + text + " ,\n" + text + "\t]");
    expect_paths_agree(text);
  }
}

TEST(FastPathAgreementTest, DuplicateMemberNamesAtDepth) {
  // Names are equal when their decoded characters are, so the escaped and the raw é collide, while
  // "a" and "A", or "a" and "a" followed by a NUL, do not. The same name in a sibling, an outer or
  // an inner object is no duplicate.
  for (const char* text : {R"({"a":{"b":[{"c":1,"c":2}]}})", R"({"a":{"b":[{"c":1},{"c":2}]}})",
                           R"({"a":{"a":{"a":1}}})", R"([{"k":1},{"k":1}])", R"({"":1,"":2})", R"({"a\u0000":1,"a":2})",
                           R"({"\u00e9":1,"é":2})", R"({"\ud83d\ude00":1,"😀":2})",
                           R"({"x":[{"y":{"z":1,"w":{"z":2}}}],"x2":[],"x":0})", R"({"a":1,"b":2,"A":3})"}) {
    expect_paths_agree(text);
  }
  for (const std::string& last : {std::string("k7"), std::string("k39"), std::string("k40"), std::string("k")}) {
    expect_paths_agree("[[{\"o\":" + big_object_with_last_key(last) + "}]]");
  }
}

TEST(FastPathAgreementTest, ByteOrderMarksAndNulBytes) {
  using namespace std::string_literals;
  // The s suffix keeps everything after an embedded NUL. The mark appears at the start, after a
  // blank, between brackets and inside strings, and once cut to two bytes; the NUL appears before,
  // inside and after a document.
  for (const std::string& text :
       {"\xEF\xBB\xBF{}"s, "\xEF\xBB\xBF[1]"s, "\xEF\xBB\xBF"s, " \xEF\xBB\xBF{}"s, "[\xEF\xBB\xBF]"s,
        "[\"\xEF\xBB\xBF\"]"s, "{\"\xEF\xBB\xBF\":1}"s, "\xEF\xBB{}"s, "\0"s, "\0[]"s, "[]\0"s, "[\0]"s, "[\"a\0b\"]"s,
        "{\"a\0\":1}"s, "[1,\0 2]"s, "{}\0 x"s}) {
    expect_paths_agree(text);
  }
}

// The stream the fast path reads through skips each byte of a byte-order
// mark at the start on its own, so a text may open with any part of one.
TEST(FastPathAgreementTest, PartsOfAByteOrderMark) {
  // Covers single bytes of the mark, pairs, the wrong order, the whole mark twice, and a byte
  // behind a blank, where it no longer stands at the start.
  for (const char* text : {"\xBB[1]", "\xBF{}", "\xEF[1]", "\xEF\xBB[1]", "\xBB\xBF[]", "\xEF\xBF{}", "\xBF\xBB\xEF[0]",
                           "\xEF\xBB\xBF\xEF\xBB\xBF[]", " \xBB[1]", "\xBB \"x\""}) {
    expect_paths_agree(text);
  }
}

TEST(FastPathAgreementTest, InvalidUtf8) {
  // Bytes that never occur in UTF-8, stray continuation bytes, overlong forms, encoded surrogates,
  // values above U+10FFFF and sequences cut short. As an overlong example, E0 9F BF would decode
  // to U+07FF, which fits in two bytes and so must not take three.
  const char* const kSequences[] = {"\xFF",
                                    "\xFE",
                                    "\x80",
                                    "\xBF",
                                    "\xC0\x80",
                                    "\xC1\xBF",
                                    "\xC2",
                                    "\xC2\x7F",
                                    "\xC2\xC0",
                                    "\xE0\x80\x80",
                                    "\xE0\x9F\xBF",
                                    "\xED\xA0\x80",
                                    "\xED\xBF\xBF",
                                    "\xE2\x82",
                                    "\xEF\xBF",
                                    "\xF0\x80\x80\x80",
                                    "\xF0\x8F\xBF\xBF",
                                    "\xF4\x90\x80\x80",
                                    "\xF5\x80\x80\x80",
                                    "\xF8\x88\x80\x80\x80",
                                    "\xF0\x9F\x98",
                                    "\xC3\xA9\xFF",
                                    "\xE4\xB8\xAD\x80"};
  for (const char* sequence : kSequences) {
    const std::string bytes(sequence);
    // In a string, the quote after a cut sequence stands where a continuation byte should be. The
    // other forms put the bytes in a name, outside any string, behind a finished document, and
    // between an escape and plain text.
    expect_paths_agree("[\"" + bytes + "\"]");
    expect_paths_agree("{\"" + bytes + "\":1}");
    expect_paths_agree("[" + bytes + "]");
    expect_paths_agree("[1]" + bytes);
    expect_paths_agree("[\"ok\\u00e9" + bytes + "tail\"]");
  }
}

TEST(FastPathAgreementTest, TrailingTextLiteralsAndBlanks) {
  // JSON allows only space, tab, line feed and carriage return between tokens, so \f and \v are
  // errors even at the ends of a text. In ["\"] the backslash escapes the second quote, and the
  // string never closes.
  for (const char* text : {"[] x",
                           "[1][2]",
                           "[1] [2]",
                           "{}}",
                           "[]]",
                           "{} {}",
                           "[1,2]]",
                           "[[1]]]",
                           "[1]\n",
                           "\n\r\t [1] \n\r\t",
                           "[1]\f",
                           "\f[1]",
                           "[1]\v",
                           "{\"a\":1}]",
                           "[true,false,null]",
                           "[truefalse]",
                           "[tru]",
                           "[nul]",
                           "[nulll]",
                           "[null1]",
                           "[true ,false]",
                           "[True]",
                           "[null,]",
                           "[,1]",
                           "{,}",
                           "{\"a\" 1}",
                           "{\"a\"::1}",
                           "{\"a\":1,}",
                           "{1:2}",
                           "{\"a\":1 \"b\":2}",
                           "[1 2]",
                           "[\"a\" \"b\"]",
                           "[\"a\"\"b\"]",
                           "{\"a\"}",
                           "[[]",
                           "[]]]",
                           "[{]}",
                           "{[]}",
                           "[\"\\\"]",
                           "[\"]",
                           "\"",
                           "[1e5]x",
                           "[1]//",
                           "[1]/* */",
                           "[\"x\"]\"",
                           "[0]0",
                           "{\"a\":{}}{"}) {
    expect_paths_agree(text);
  }
}

TEST(FastPathAgreementTest, TruncationsAtEveryByte) {
  expect_paths_agree_on_every_prefix(sync_page());
  // The deep documents' prefixes are the open brackets the nesting test
  // leaves unclosed.
  for (const Accepted& accepted : accepted_documents()) {
    // The size cap keeps the work in hand: a document of 2048 bytes already means 2049 prefixes,
    // each decoded along every route.
    if (accepted.bytes.size() <= 2048 && std::string_view(accepted.name).substr(0, 4) != "Deep") {
      expect_paths_agree_on_every_prefix(accepted.bytes);
    }
  }
  // Cuts numbers inside each of their parts, so prefixes end in "-", "0.", "0.5e" and "0.5e-", and
  // it cuts the literal true as well.
  expect_paths_agree_on_every_prefix(R"({"n":[-0,0.5e-3,1E+2,18446744073709551615,-9223372036854775808],"t":true})");
}

TEST(FastPathTest, ReadsOrdinaryDocumentsItself) {
  // The documents the fast path exists for: if it left them to nlohmann's
  // path, the agreement above would hold and the speed would be lost.
  std::vector<std::string> documents = {sync_page(),
                                        "[]",
                                        "{}",
                                        " [ 1 , -2 , 3.5 ] ",
                                        R"({"a":[{"b":null}]})",
                                        nested(kMaxDepth, "[", "", "]"),
                                        nested(kMaxDepth, R"({"a":)", "0", "}"),
                                        large_object()};
  for (const std::string& text : documents) {
    SCOPED_TRACE(shown(text));
    // Asks only whether the fast path answers at all; whether its tree is right is for the
    // agreement tests.
    EXPECT_TRUE(decode_fast(text, text.size()).has_value()) << "copied";
    // The stale bytes are closing brackets, which would be taken as extra closers if the reader
    // went past the text.
    const std::string buffer = padded(text, "]");
    EXPECT_TRUE(decode_fast(std::string_view(buffer.data(), text.size()), buffer.size()).has_value()) << "in place";
  }
}

TEST(FastPathTest, ReadsTextBesideTheSurrogatesItself) {
  // A lone low surrogate escape decodes to bytes led by 0xED and goes to
  // nlohmann's path; Hangul and the rest of U+D000..U+D7FF are led by 0xED
  // too, and stay on the fast path, escaped or not, in values and names,
  // and so does the text of such an escape behind an escaped backslash.
  for (const char* text : {"[\"\xED\x95\x9C\xEA\xB5\xAD\xEC\x96\xB4\"]", "{\"\xED\x80\x80\":\"\xED\x9F\xBF\"}",
                           R"(["\ud7ff\ud000", "\uD55C"])", R"({"\ud7ff":"\ue000"})",
                           R"(["\ud83d\ude00\udbff\udfff\ud800\udc00"])", R"(["\\udc00", {"\\uDFFF":"\\\\uDC00"}])"}) {
    SCOPED_TRACE(shown(text));
    // strlen gives the full length because none of these texts holds a raw NUL byte.
    EXPECT_TRUE(decode_fast(text, std::strlen(text)).has_value());
    expect_paths_agree(text);
  }
}

TEST(FastPathTest, LeavesWhatItCannotReadAlikeToNlohmann) {
  using namespace std::string_literals;
  // An empty answer does not mean that the text is invalid, only that the other path has to
  // decide: 1 and null are valid JSON and still get none. The rest are integers past 64 bits, a
  // duplicate name, nesting one level too deep, a byte-order mark, a number with no finite value,
  // a lone surrogate, trailing text and the empty text.
  for (const std::string& text : {"1"s, "\"x\""s, "null"s, "[123456789012345678901234567890]"s,
                                  "[-9223372036854775809]"s, R"({"a":1,"a":2})"s, nested(kMaxDepth + 1, "[", "", "]"),
                                  "\xEF\xBB\xBF[]"s, "[NaN]"s, "[1e999]"s, R"(["\udc00"])"s, "[] []"s, ""s}) {
    SCOPED_TRACE(shown(text));
    EXPECT_FALSE(decode_fast(text, text.size()).has_value());
  }
}

TEST(FastPathTest, NeverReadsPastTheText) {
  // Cut texts whose buffer goes on with what would complete them.
  struct Cut {
    // What the decoder is told to read; it is incomplete in every case.
    std::string_view text;
    // The bytes that follow in the same buffer and would finish the document if they were read.
    std::string_view after;
  };
  // With "[12" followed by "34]", a reader that ran on would return an array holding 1234 and no
  // error.
  for (const Cut& cut : {Cut{"[1", "]"}, Cut{R"({"a":[1,2)", "]}"}, Cut{R"(["ab)", "\"]"}, Cut{"[12", "34]"},
                         Cut{"[1.", "5]"}, Cut{"[tr", "ue]"}, Cut{R"({"a")", ":1}"}, Cut{"[[]", "]"}}) {
    std::string buffer(cut.text);
    buffer += cut.after;
    // Full padding comes after the completing bytes too, so there is room enough to read in place
    // and the decoder has no need to copy the text.
    buffer += std::string(kParsePadding, ' ');
    const std::string_view text(buffer.data(), cut.text.size());
    SCOPED_TRACE(shown(text));
    EXPECT_FALSE(decode_fast(text, buffer.size()).has_value());
    // The padded entry must give the refusal that the cut text gets on its own, as if the bytes
    // behind it were not there.
    expect_same_outcome(outcome_of([&] { return parse_strict_without_fast_path(text, kCeiling); }),
                        outcome_of([&] { return parse_strict_padded(text, buffer.size(), kCeiling); }), "padded");
  }
}

TEST(FastPathTest, PaddedEntryKeepsTheSizeRules) {
  const std::string buffer = padded("[1]", " ");
  const std::string_view text(buffer.data(), 3);
  // Ceiling 0 is refused as a limit in itself, while 2 is a proper limit that the three-byte text
  // exceeds; the messages tell the two apart.
  for (const std::size_t ceiling : {std::size_t{0}, std::size_t{2}}) {
    const Outcome outcome = outcome_of([&] { return parse_strict_padded(text, buffer.size(), ceiling); });
    ASSERT_FALSE(outcome.value.has_value());
    EXPECT_EQ(outcome.message, ceiling == 0 ? kSizeLimitNotPositive : kTooLarge);
  }
  // A text exactly as long as the ceiling is accepted, and the padding is not counted: the buffer
  // is longer than 3 bytes, yet a ceiling of 3 is enough.
  EXPECT_EQ(parse_strict_padded(text, buffer.size(), 3), Value::array({1}));
  // Too little room to read in place, or a readable size short of the text:
  // copied, with the same answer.
  EXPECT_EQ(parse_strict_padded(text, 3 + kParsePadding - 1, 3), Value::array({1}));
  // The readable size is smaller than the text here. Spare room worked out as 1 - 3 in size_t
  // would wrap to a huge number, so the two sizes have to be compared before they are subtracted.
  EXPECT_EQ(parse_strict_padded(text, 1, 3), Value::array({1}));
}

}  // namespace
}  // namespace elvarin::core::json
