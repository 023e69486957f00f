// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace elvarin::core {

// Runs of this many identical marks ("!", "?" or ".") collapse to one mark.
// Some speech-to-text output repeats a mark thousands of times; the display
// and the cache are defended against it.
inline constexpr std::size_t kPathologicalPunctuationRun = 32;

// The rules accept any bytes and never fail (short of memory). Text is UTF-8; bytes that are
// not valid UTF-8 are read as U+FFFD each, so every result is valid UTF-8.
// Every rule is linear in the length of the text.

// Collapses each run of kPathologicalPunctuationRun or more identical marks
// (whitespace between the marks belongs to the run) into a single mark and
// drops the whitespace just before such a run. Texts shorter than
// kPathologicalPunctuationRun code points come back unchanged.
std::string sanitize_transcript_text(std::string_view text);

// True when some character is a Unicode letter (Lu, Ll, Lt, Lm, Lo) or has a
// Unicode numeric type (digits, superscripts, fractions, Roman and CJK
// numerals).
bool has_lexical_content(std::string_view text) noexcept;

// The stored form of a transcript line: collapsed, trimmed of Unicode
// whitespace, and empty when no lexical content remains.
std::string sanitize_segment_text(std::string_view text);

}  // namespace elvarin::core
