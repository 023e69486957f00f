// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "core/unicode.h"

#include <utf8proc.h>

#include <cstdlib>
#include <memory>
#include <span>

#include "core/error.h"

namespace elvarin::core::unicode {
namespace {

// Turns UTF-8 into code points and back, and answers questions of character class, case and normal
// form. The four readers of UTF-8 (strict, lenient, validating and counting) all step through the
// bytes with decode_one and differ in what they do when it returns 0. Classes come from utf8proc's
// general categories, with fixed lists added where a category alone is too coarse. Case conversion
// works on decoded text, so a caller decodes first and encodes afterwards, while normalisation
// takes UTF-8 directly. Nothing is stored between calls, so they may come in any order.
constexpr char32_t kReplacement = 0xFFFD;

// Decodes one code point at text[i]; returns the length consumed, or 0 when
// the bytes there are not valid UTF-8.
std::size_t decode_one(std::string_view text, std::size_t i, char32_t& out) noexcept {
  // Most text is ASCII, which needs no table.
  if (const auto byte = static_cast<unsigned char>(text[i]); byte < 0x80) {
    out = byte;
    return 1;
  }
  utf8proc_int32_t cp = 0;
  // The remaining length is passed because a string_view need not end in a NUL: a sequence cut off
  // by the end of the text then fails instead of being read past the end.
  const auto n = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(text.data() + i),
                                  static_cast<utf8proc_ssize_t>(text.size() - i), &cp);
  // utf8proc reports an error as a negative number; folding it into 0 gives callers one value to
  // test. `out` is not written in that case.
  if (n <= 0) return 0;
  out = static_cast<char32_t>(cp);
  return static_cast<std::size_t>(n);
}

std::string normalize(std::string_view utf8, utf8proc_option_t options) {
  if (!is_valid_utf8(utf8)) throw UnicodeDecodeError("The text is not valid UTF-8.");
  utf8proc_uint8_t* result = nullptr;
  const auto n =
      utf8proc_map(reinterpret_cast<const utf8proc_uint8_t*>(utf8.data()), static_cast<utf8proc_ssize_t>(utf8.size()),
                   &result, static_cast<utf8proc_option_t>(options | UTF8PROC_STABLE));
  if (n < 0) throw UnicodeDecodeError("The text is not valid UTF-8.");
  // utf8proc_map allocates with malloc, so the buffer needs free, not delete. It is owned before
  // the string is built because that construction can throw.
  std::unique_ptr<utf8proc_uint8_t, decltype(&std::free)> owned(result, &std::free);
  // The explicit length keeps NUL characters inside the text; reading up to the first NUL would
  // cut it short.
  return std::string(reinterpret_cast<const char*>(result), static_cast<std::size_t>(n));
}

}  // namespace

std::u32string decode(std::string_view utf8) {
  std::u32string out;
  // No code point takes less than one byte, so the byte count is an upper bound and the loop never
  // reallocates.
  out.reserve(utf8.size());
  for (std::size_t i = 0; i < utf8.size();) {
    char32_t cp = 0;
    const auto n = decode_one(utf8, i, cp);
    if (n == 0) throw UnicodeDecodeError("The text is not valid UTF-8.");
    out.push_back(cp);
    i += n;
  }
  return out;
}

std::u32string decode_lenient(std::string_view utf8) {
  std::u32string out;
  out.reserve(utf8.size());
  for (std::size_t i = 0; i < utf8.size();) {
    char32_t cp = 0;
    const auto n = decode_one(utf8, i, cp);
    if (n == 0) {
      out.push_back(kReplacement);
      // Advancing by a single byte lets decoding pick up again at the next valid one. The bytes E2
      // 82 41, a broken three-byte sequence and "A", give U+FFFD, U+FFFD, "A".
      ++i;
    } else {
      out.push_back(cp);
      i += n;
    }
  }
  return out;
}

bool is_valid_utf8(std::string_view utf8) noexcept {
  for (std::size_t i = 0; i < utf8.size();) {
    char32_t cp = 0;
    const auto n = decode_one(utf8, i, cp);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

// Picks the length by range, then puts six bits into each continuation byte. U+20AC takes the
// three-byte branch: 0xE0 | 0x2, 0x80 | 0x02, 0x80 | 0x2C, which is E2 82 AC. The value is not
// checked, so the caller must pass a real code point: a surrogate such as U+D800 would be written
// as ED A0 80, which decode refuses.
void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

std::string encode(std::u32string_view code_points) {
  std::string out;
  // A lower bound only: text beyond ASCII needs more bytes than code points, and the string then
  // grows as it is filled.
  out.reserve(code_points.size());
  for (char32_t cp : code_points) {
    if (cp < 0x80) {
      out.push_back(static_cast<char>(cp));
    } else {
      append_utf8(out, cp);
    }
  }
  return out;
}

std::size_t length(std::string_view utf8) noexcept {
  std::size_t count = 0;
  for (std::size_t i = 0; i < utf8.size(); ++count) {
    char32_t cp = 0;
    const auto n = decode_one(utf8, i, cp);
    // An invalid byte counts as one and moves one byte on, the same step as in decode_lenient, so
    // the result equals the size of what that function returns.
    i += n == 0 ? 1 : n;
  }
  return count;
}

bool is_space(char32_t c) noexcept {
  if (c >= 0x09 && c <= 0x0D) return true;
  if (c >= 0x1C && c <= 0x1F) return true;
  // The controls, U+0085 and the line and paragraph separators are not in category Zs, so they
  // have to be named before the category is asked. Zs then adds, for example, the no-break space
  // U+00A0, but not the zero-width space U+200B, which is Cf.
  if (c == 0x20 || c == 0x85 || c == 0x2028 || c == 0x2029) return true;
  if (c < 0x80) return false;
  return utf8proc_category(static_cast<utf8proc_int32_t>(c)) == UTF8PROC_CATEGORY_ZS;
}

// Combining marks are not letters here: "e" followed by U+0301 is one letter and one other
// character, whereas the composed U+00E9 is a single letter.
bool is_letter(char32_t c) noexcept {
  switch (utf8proc_category(static_cast<utf8proc_int32_t>(c))) {
    case UTF8PROC_CATEGORY_LU:
    case UTF8PROC_CATEGORY_LL:
    case UTF8PROC_CATEGORY_LT:
    case UTF8PROC_CATEGORY_LM:
    case UTF8PROC_CATEGORY_LO:
      return true;
    default:
      return false;
  }
}

namespace {

// CJK and other ideographs that carry a numeric value but are category Lo.
bool is_ideographic_numeral(char32_t c) noexcept {
  switch (c) {
    case 0x3007:
    case 0x4E00:
    case 0x4E03:
    case 0x4E07:
    case 0x4E09:
    case 0x4E5D:
    case 0x4E8C:
    case 0x4E94:
    case 0x4E96:
    case 0x4EBF:
    case 0x4EC0:
    case 0x4EDF:
    case 0x4EE8:
    case 0x4F0D:
    case 0x4F70:
    case 0x5104:
    case 0x5146:
    case 0x5169:
    case 0x516B:
    case 0x516D:
    case 0x5341:
    case 0x5343:
    case 0x5344:
    case 0x5345:
    case 0x534C:
    case 0x53C1:
    case 0x53C2:
    case 0x53C3:
    case 0x53C4:
    case 0x56DB:
    case 0x58F1:
    case 0x58F9:
    case 0x5E7A:
    case 0x5EFE:
    case 0x5EFF:
    case 0x5F0C:
    case 0x5F0D:
    case 0x5F0E:
    case 0x5F10:
    case 0x62FE:
    case 0x634C:
    case 0x67D2:
    case 0x6F06:
    case 0x7396:
    case 0x767E:
    case 0x8086:
    case 0x842C:
    case 0x8CAE:
    case 0x8CB3:
    case 0x8D30:
    case 0x9621:
    case 0x9646:
    case 0x964C:
    case 0x9678:
    case 0x96F6:
      return true;
    default:
      return false;
  }
}

}  // namespace

bool is_numeric(char32_t c) noexcept {
  switch (utf8proc_category(static_cast<utf8proc_int32_t>(c))) {
    case UTF8PROC_CATEGORY_ND:
    case UTF8PROC_CATEGORY_NL:
    case UTF8PROC_CATEGORY_NO:
      return true;
    default:
      // The classes overlap: U+4E00 is category Lo, so it reaches this list and is numeric, and
      // is_letter holds for it too.
      return is_ideographic_numeral(c);
  }
}

// Narrower than is_letter or is_numeric: superscript two (U+00B2, category No) is numeric but not
// alphanumeric.
bool is_alnum(char32_t c) noexcept {
  return is_letter(c) || utf8proc_category(static_cast<utf8proc_int32_t>(c)) == UTF8PROC_CATEGORY_ND;
}

// The result is a view into the caller's text, which must outlive it. For text that is all white
// space the first loop runs to the end and the second does nothing, giving an empty view.
std::u32string_view trim(std::u32string_view text) noexcept {
  std::size_t begin = 0;
  std::size_t end = text.size();
  while (begin < end && is_space(text[begin])) ++begin;
  while (end > begin && is_space(text[end - 1])) --end;
  return text.substr(begin, end - begin);
}

// Decoding is lenient, so this never throws on bad UTF-8, but each invalid byte comes back as an
// encoded U+FFFD. The result can therefore differ from the input, and be longer, even when there
// was nothing to trim.
std::string trim(std::string_view utf8) {
  const std::u32string decoded = decode_lenient(utf8);
  return encode(trim(std::u32string_view(decoded)));
}

// Maps one code point to exactly one, so positions in the result match those in the text. Mappings
// that need context or several code points are left to to_lower_full.
std::u32string to_lower(std::u32string_view text) {
  std::u32string out;
  out.reserve(text.size());
  for (char32_t c : text) {
    out.push_back(static_cast<char32_t>(utf8proc_tolower(static_cast<utf8proc_int32_t>(c))));
  }
  return out;
}

std::u32string to_upper(std::u32string_view text) {
  std::u32string out;
  out.reserve(text.size());
  for (char32_t c : text) {
    out.push_back(static_cast<char32_t>(utf8proc_toupper(static_cast<utf8proc_int32_t>(c))));
  }
  return out;
}

std::u32string casefold(std::u32string_view text) {
  std::u32string out;
  out.reserve(text.size());
  for (char32_t c : text) {
    utf8proc_int32_t buffer[8];
    int last_boundclass = 0;
    const auto n =
        utf8proc_decompose_char(static_cast<utf8proc_int32_t>(c), buffer, 8, UTF8PROC_CASEFOLD, &last_boundclass);
    // A count above 8 means the folding did not fit the buffer. That case and an error both keep
    // the character as it is, so no input is dropped.
    if (n <= 0 || n > 8) {
      out.push_back(c);
      continue;
    }
    // One character may fold to several: U+00DF becomes "ss", so the result can be longer than the
    // text.
    for (utf8proc_ssize_t k = 0; k < n; ++k) out.push_back(static_cast<char32_t>(buffer[k]));
  }
  return out;
}

namespace {

struct Range {
  char32_t first;
  char32_t last;
};

// Stops at the first range that begins above c, so the table must be sorted and free of overlaps;
// an entry out of order could hide those after it. Both ends of a range are included.
bool in_ranges(char32_t c, std::span<const Range> ranges) noexcept {
  for (const Range& range : ranges) {
    if (c < range.first) return false;
    if (c <= range.last) return true;
  }
  return false;
}

// Other_Lowercase and Other_Uppercase (Unicode 15, as utf8proc 2.8): the
// Cased characters outside the categories Lu, Ll and Lt. Sorted.
constexpr Range kOtherCased[] = {
    {0x00AA, 0x00AA},   {0x00BA, 0x00BA},   {0x02B0, 0x02B8},   {0x02C0, 0x02C1},   {0x02E0, 0x02E4},
    {0x0345, 0x0345},   {0x037A, 0x037A},   {0x10FC, 0x10FC},   {0x1D2C, 0x1D6A},   {0x1D78, 0x1D78},
    {0x1D9B, 0x1DBF},   {0x2071, 0x2071},   {0x207F, 0x207F},   {0x2090, 0x209C},   {0x2160, 0x217F},
    {0x24B6, 0x24E9},   {0x2C7C, 0x2C7D},   {0xA69C, 0xA69D},   {0xA770, 0xA770},   {0xA7F2, 0xA7F4},
    {0xA7F8, 0xA7F9},   {0xAB5C, 0xAB5F},   {0xAB69, 0xAB69},   {0x10780, 0x10780}, {0x10783, 0x10785},
    {0x10787, 0x107B0}, {0x107B2, 0x107BA}, {0x1E030, 0x1E06D}, {0x1F130, 0x1F149}, {0x1F150, 0x1F169},
    {0x1F170, 0x1F189},
};

// Word_Break MidLetter, MidNumLet and Single_Quote: the Case_Ignorable
// characters outside the categories Mn, Me, Cf, Lm and Sk. Sorted.
constexpr Range kWordInnerPunctuation[] = {
    {0x0027, 0x0027}, {0x002E, 0x002E}, {0x003A, 0x003A}, {0x00B7, 0x00B7}, {0x0387, 0x0387}, {0x055F, 0x055F},
    {0x05F4, 0x05F4}, {0x2018, 0x2019}, {0x2024, 0x2024}, {0x2027, 0x2027}, {0xFE13, 0xFE13}, {0xFE52, 0xFE52},
    {0xFE55, 0xFE55}, {0xFF07, 0xFF07}, {0xFF0E, 0xFF0E}, {0xFF1A, 0xFF1A},
};

constexpr char32_t kCapitalSigma = 0x03A3;
constexpr char32_t kDottedCapitalI = 0x0130;

// Final_Sigma of Unicode's default case conversion, for the sigma at text[i].
bool ends_a_word(std::u32string_view text, std::size_t i) noexcept {
  // Looks back past ignorable characters to the nearest one that counts. A sigma with no cased
  // letter before it, such as one standing alone, is not final.
  std::size_t before = i;
  while (before > 0 && is_case_ignorable(text[before - 1])) --before;
  if (before == 0 || !is_cased(text[before - 1])) return false;
  std::size_t after = i + 1;
  while (after < text.size() && is_case_ignorable(text[after])) ++after;
  // In "AΣ'B" the apostrophe is skipped and the cased B found, so the sigma is not final; in "AΣ'"
  // the end of the text is reached and it is.
  return after == text.size() || !is_cased(text[after]);
}

}  // namespace

bool is_cased(char32_t c) noexcept {
  switch (utf8proc_category(static_cast<utf8proc_int32_t>(c))) {
    case UTF8PROC_CATEGORY_LU:
    case UTF8PROC_CATEGORY_LL:
    case UTF8PROC_CATEGORY_LT:
      return true;
    default:
      return in_ranges(c, kOtherCased);
  }
}

// A character can be both cased and ignorable, as the modifier letter U+02B0 is. ends_a_word tests
// for ignorable first, so it skips such a character.
bool is_case_ignorable(char32_t c) noexcept {
  switch (utf8proc_category(static_cast<utf8proc_int32_t>(c))) {
    case UTF8PROC_CATEGORY_MN:
    case UTF8PROC_CATEGORY_ME:
    case UTF8PROC_CATEGORY_CF:
    case UTF8PROC_CATEGORY_LM:
    case UTF8PROC_CATEGORY_SK:
      return true;
    default:
      return in_ranges(c, kWordInnerPunctuation);
  }
}

std::u32string to_lower_full(std::u32string_view text) {
  std::u32string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char32_t c = text[i];
    if (c == kDottedCapitalI) {
      out += U"i\u0307";
    } else if (c == kCapitalSigma) {
      // The context is read from the source text, not from `out`: an earlier U+0130 adds two code
      // points to `out`, after which i no longer matches positions there.
      out.push_back(ends_a_word(text, i) ? U'\u03C2' : U'\u03C3');
    } else {
      out.push_back(static_cast<char32_t>(utf8proc_tolower(static_cast<utf8proc_int32_t>(c))));
    }
  }
  return out;
}

// Composes canonical sequences only: "e" with U+0301 becomes U+00E9, while the ligature U+FB01
// stays.
std::string nfc(std::string_view utf8) { return normalize(utf8, UTF8PROC_COMPOSE); }

std::string nfkc(std::string_view utf8) {
  // COMPAT also replaces compatibility forms, so U+FB01 becomes "fi"; that distinction cannot be
  // recovered from the result.
  return normalize(utf8, static_cast<utf8proc_option_t>(UTF8PROC_COMPOSE | UTF8PROC_COMPAT));
}

}  // namespace elvarin::core::unicode
