// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "core/export_names.h"

#include <fmt/format.h>

#include <chrono>

#include "core/unicode.h"

namespace elvarin::core {
namespace {

using std::chrono::microseconds;

// Builds an export's base name out of free text. export_basename passes the title through
// safe_title, which works on decoded code points and gives a fixed name when nothing usable
// remains, then appends the section word and whatever time_stamp makes of the start. time_stamp
// reads its text through parse_iso_datetime, whose helpers share one cursor that moves forward
// over the input. Malformed time text yields nothing, so a bad start drops the stamp and leaves
// the rest of the name intact. No state is kept between calls.
bool is_replaced(char32_t c) {
  switch (c) {
    case U'/':
    case U'\\':
    case U':':
    case U'?':
    case U'%':
    case U'*':
    case U'|':
    case U'<':
    case U'>':
    case U'"':
    case 0x2028:
    case 0x2029:
    case 0xFEFF:
      return true;
    default:
      return c <= 0x1F || (c >= 0x7F && c <= 0x9F) || (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
  }
}

// Expects upper-case input and compares the whole text, so "CONSOLE" passes. COM and LPT count
// with one digit from 1 to 9 or a superscript one, two or three; "COM0" and "COM10" are not
// reserved.
bool is_reserved_device_name(std::u32string_view upper) {
  for (std::u32string_view name : {U"CON", U"PRN", U"AUX", U"NUL"}) {
    if (upper == name) return true;
  }
  if (upper.size() != 4) return false;
  const std::u32string_view stem = upper.substr(0, 3);
  if (stem != U"COM" && stem != U"LPT") return false;
  const char32_t digit = upper[3];
  return (digit >= U'1' && digit <= U'9') || digit == 0xB9 || digit == 0xB2 || digit == 0xB3;
}

std::size_t utf8_length(char32_t c) { return c < 0x80 ? 1 : c < 0x800 ? 2 : c < 0x10000 ? 3 : 4; }

// At most kTitleMaxLength code points taking at most kTitleMaxBytes bytes.
void cut_to_bounds(std::u32string& text) {
  // Both limits are checked before a code point is kept, so none is split. With 223 bytes allowed,
  // a title of three-byte characters stops at 74 of them (222 bytes), well before the limit of
  // 100.
  std::size_t bytes = 0;
  std::size_t kept = 0;
  while (kept < text.size() && kept < kTitleMaxLength && bytes + utf8_length(text[kept]) <= kTitleMaxBytes) {
    bytes += utf8_length(text[kept]);
    ++kept;
  }
  text.resize(kept);
}

void trim_end(std::u32string& text, std::u32string_view set) {
  while (!text.empty() && set.find(text.back()) != std::u32string_view::npos) text.pop_back();
}

// Parses a fixed count of ASCII digits at pos, advancing pos.
std::optional<int> digits(std::u32string_view text, std::size_t& pos, std::size_t count) {
  // On failure pos stays where it was; it moves only once all the digits have been read.
  if (pos + count > text.size()) return std::nullopt;
  int value = 0;
  for (std::size_t i = 0; i < count; ++i) {
    const char32_t c = text[pos + i];
    if (c < U'0' || c > U'9') return std::nullopt;
    value = value * 10 + static_cast<int>(c - U'0');
  }
  pos += count;
  return value;
}

// HH[:MM[:SS[.f...]]] from pos to the end or to a sign; microseconds.
std::optional<microseconds> clock_time(std::u32string_view text, std::size_t& pos, bool offset) {
  const auto hour = digits(text, pos, 2);
  if (!hour || *hour > 23) return std::nullopt;
  int minute = 0;
  int second = 0;
  long long micros = 0;
  if (pos < text.size() && text[pos] == U':') {
    ++pos;
    const auto m = digits(text, pos, 2);
    if (!m || *m > 59) return std::nullopt;
    minute = *m;
    if (pos < text.size() && text[pos] == U':') {
      ++pos;
      const auto s = digits(text, pos, 2);
      if (!s || *s > 59) return std::nullopt;
      second = *s;
      if (pos < text.size() && text[pos] == U'.') {
        ++pos;
        std::size_t count = 0;
        // Digits past the sixth are below the resolution kept and dropped.
        while (pos < text.size() && text[pos] >= U'0' && text[pos] <= U'9') {
          if (count < 6) micros = micros * 10 + static_cast<long long>(text[pos] - U'0');
          ++count;
          ++pos;
        }
        if (count == 0) return std::nullopt;
        // Pads a short fraction to microseconds: ".5" reads as 5 with one digit, and five more
        // steps make it 500000.
        for (; count < 6; ++count) micros *= 10;
      }
    }
  } else if (offset) {
    return std::nullopt;  // an offset needs at least HH:MM
  }
  return std::chrono::hours{*hour} + std::chrono::minutes{minute} + std::chrono::seconds{second} + microseconds{micros};
}

struct ParsedTime {
  std::chrono::sys_time<microseconds> as_written;  // the wall reading, as if it were UTC
  std::optional<microseconds> offset;
};

// ISO-8601 as datetime.fromisoformat reads it: YYYY-MM-DD, optionally one
// separator character and a time, optionally an offset +HH:MM[:SS[.f]].
std::optional<ParsedTime> parse_iso_datetime(std::u32string_view text) {
  std::size_t pos = 0;
  const auto year = digits(text, pos, 4);
  // The bounds test must come before text[pos++], since the text may end right after the digits.
  if (!year || pos >= text.size() || text[pos++] != U'-') return std::nullopt;
  const auto month = digits(text, pos, 2);
  if (!month || pos >= text.size() || text[pos++] != U'-') return std::nullopt;
  const auto day = digits(text, pos, 2);
  if (!day) return std::nullopt;
  const std::chrono::year_month_day date{std::chrono::year{*year}, std::chrono::month(static_cast<unsigned>(*month)),
                                         std::chrono::day(static_cast<unsigned>(*day))};
  // Four digits can spell year 0, which chrono accepts as valid, so it is refused separately. ok()
  // rejects dates such as 30 February.
  if (*year < 1 || !date.ok()) return std::nullopt;

  ParsedTime parsed{std::chrono::sys_days{date}, std::nullopt};
  // A date alone is complete and reads as midnight, which later shows as "0000".
  if (pos == text.size()) return parsed;
  ++pos;  // any single character separates date and time
  const auto time = clock_time(text, pos, false);
  if (!time) return std::nullopt;
  parsed.as_written += *time;
  if (pos == text.size()) return parsed;

  const char32_t sign = text[pos++];
  if (sign != U'+' && sign != U'-') return std::nullopt;
  const auto offset = clock_time(text, pos, true);
  if (!offset || pos != text.size()) return std::nullopt;
  // The sign applies to the whole offset, minutes included: "-03:30" is minus 210 minutes.
  parsed.offset = sign == U'-' ? -*offset : *offset;
  return parsed;
}

// Gives nothing for an absent, empty or unreadable start, or when the shown year leaves 1 to 9999.
std::optional<std::string> time_stamp(std::optional<std::string_view> started_at, const TimeZone& zone) {
  if (!started_at || started_at->empty()) return std::nullopt;
  std::u32string text = unicode::decode_lenient(*started_at);
  // The parser knows only numeric offsets, so a final "Z" is rewritten as the equal "+00:00".
  if (!text.empty() && text.back() == U'Z') {
    text.pop_back();
    text += U"+00:00";
  }
  const auto parsed = parse_iso_datetime(text);
  if (!parsed) return std::nullopt;

  std::chrono::sys_time<microseconds> shown = parsed->as_written;
  if (parsed->offset) {
    // Subtracting the offset gives the UTC instant, and the zone's offset at that instant gives
    // the local reading. "2024-03-01T23:30:00Z" in a zone one hour ahead is shown as "2024-03-02
    // 0030".
    const auto instant = parsed->as_written - *parsed->offset;
    shown = instant + zone.utc_offset_at(std::chrono::floor<std::chrono::seconds>(instant));
  }
  const auto day = std::chrono::floor<std::chrono::days>(shown);
  const std::chrono::year_month_day date{day};
  // The parsed year was in range, but moving to another zone can carry a date at either end past
  // it.
  if (date.year() < std::chrono::year{1} || date.year() > std::chrono::year{9999}) return std::nullopt;
  // Seconds are cut off, not rounded, so 09:05:59 is shown as 0905.
  const std::chrono::hh_mm_ss clock{std::chrono::floor<std::chrono::minutes>(shown - day)};
  return fmt::format("{:04d}-{:02d}-{:02d} {:02d}{:02d}", static_cast<int>(date.year()),
                     static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()), clock.hours().count(),
                     clock.minutes().count());
}

}  // namespace

// The order of the steps matters: replace and collapse, strip the ends, cut, strip again, and only
// then test for reserved names, so that the test sees the text that will be used.
std::string safe_title(std::optional<std::string_view> title) {
  const std::u32string decoded = unicode::decode_lenient(title.value_or(std::string_view{}));
  const std::u32string_view trimmed = unicode::trim(std::u32string_view(decoded));

  // Replace, and collapse runs of "-" and of white space, in one pass: a
  // replaced character joins a run of "-", a space never joins a hyphen run.
  std::u32string text;
  text.reserve(trimmed.size());
  for (char32_t c : trimmed) {
    // Tested before white space, so a tab or line break inside the title becomes "-" and not a
    // space. "a:/b" gives "a-b", while "a : b" gives "a - b".
    if (is_replaced(c)) c = U'-';
    if (c == U'-') {
      if (!text.empty() && text.back() == U'-') continue;
    } else if (unicode::is_space(c)) {
      if (!text.empty() && text.back() == U' ') continue;
      c = U' ';
    }
    text.push_back(c);
  }

  // Leading dots go too, so the name cannot start as a hidden file; a title made only of dots and
  // spaces becomes empty here.
  const std::size_t start = text.find_first_not_of(U" .");
  text.erase(0, start == std::u32string::npos ? text.size() : start);
  trim_end(text, U" .-");
  cut_to_bounds(text);
  // The cut may have left a space, dot or hyphen at the new end, so the end is trimmed again.
  trim_end(text, U" .-");
  if (text.empty()) return std::string(kFallbackTitle);

  // Windows reserves a device name whatever extension follows, so only the part before the first
  // dot is compared: "nul.txt" and "NUL .txt" both reduce to "NUL".
  std::u32string stem = text.substr(0, text.find(U'.'));
  trim_end(stem, U" .");
  if (is_reserved_device_name(unicode::to_upper(stem)) || text.starts_with(U"~$")) {
    return std::string(kFallbackTitle);
  }
  return unicode::encode(text);
}

std::string export_basename(std::optional<std::string_view> title, std::optional<std::string_view> started_at,
                            bool include_notes, bool include_transcript, const TimeZone& zone) {
  std::string name = safe_title(title);
  // With both sections or neither, no word is added. Notes alone for "Standup" started at
  // "2024-03-01T09:05" give "Standup notes 2024-03-01 0905".
  if (include_notes && !include_transcript) name += " notes";
  if (include_transcript && !include_notes) name += " transcript";
  if (const auto stamp = time_stamp(started_at, zone)) {
    name += ' ';
    name += *stamp;
  }
  return name;
}

}  // namespace elvarin::core
