// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <string>
#include <string_view>

namespace elvarin::core::unicode {

// Text is UTF-8 in std::string; where a rule counts characters it counts
// code points, never bytes.

// Decodes UTF-8 strictly (no overlongs, no surrogates, nothing above
// U+10FFFF); throws core::UnicodeDecodeError with a fixed message.
std::u32string decode(std::string_view utf8);
// Decodes leniently: each invalid byte becomes U+FFFD.
std::u32string decode_lenient(std::string_view utf8);
bool is_valid_utf8(std::string_view utf8) noexcept;

std::string encode(std::u32string_view code_points);
void append_utf8(std::string& out, char32_t code_point);

// Number of code points (invalid bytes count one each).
std::size_t length(std::string_view utf8) noexcept;

// White space as the text rules define it: category Zs, and the separators
// and controls tab, line feed, vertical tab, form feed, carriage return,
// U+001C to U+001F, U+0085, U+2028 and U+2029.
bool is_space(char32_t c) noexcept;
// General categories Lu, Ll, Lt, Lm, Lo.
bool is_letter(char32_t c) noexcept;
// Any character with a numeric type: decimal digits, other digits (such as
// superscripts) and numeric characters (Roman numerals, fractions, CJK
// numerals).
bool is_numeric(char32_t c) noexcept;
// Letter or decimal digit, as an alphanumeric test for identifiers and words.
bool is_alnum(char32_t c) noexcept;

// Trims is_space characters at both ends.
std::u32string_view trim(std::u32string_view text) noexcept;
std::string trim(std::string_view utf8);

// Simple lower-casing and full case folding, code point by code point.
std::u32string to_lower(std::u32string_view text);
std::u32string to_upper(std::u32string_view text);
std::u32string casefold(std::u32string_view text);

// Unicode's Cased and Case_Ignorable properties, the context that the
// final-sigma rule of full lowercase reads.
bool is_cased(char32_t c) noexcept;
bool is_case_ignorable(char32_t c) noexcept;

// Full Unicode lowercase (the default case conversion): capital I with dot
// above becomes "i" followed by U+0307 (the one unconditional mapping to
// more than one code point), and capital sigma becomes final sigma (U+03C2)
// where it ends a word (after a cased letter, not before one, case-ignorable
// characters skipped both ways); everything else as to_lower. The result
// may be longer than the text.
std::u32string to_lower_full(std::u32string_view text);

// NFC and NFKC normalisation; invalid UTF-8 is a core::UnicodeDecodeError.
std::string nfc(std::string_view utf8);
std::string nfkc(std::string_view utf8);

}  // namespace elvarin::core::unicode
