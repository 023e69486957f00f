// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "audio/journal/recovery_entry.h"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <optional>

#include "audio/journal/journal_format.h"

namespace elvarin::audio {
namespace {

// Turns the stored values of a recording into what is shown or applied: its length, its retention
// time and a label for its start. For the label, parse_iso walks the text with number and take,
// which share one cursor, and the result is moved into the viewer's zone. Unusable input does not
// throw: retention falls back to the default and the label to a fixed phrase.
constexpr double kDaySeconds = 86400.0;
constexpr const char* kEarlierSession = "an earlier session";
constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// Reads exactly `digits` decimal digits at `at`.
std::optional<int> number(std::string_view text, std::size_t& at, std::size_t digits) {
  if (at + digits > text.size()) return std::nullopt;
  int value = 0;
  for (std::size_t i = 0; i < digits; ++i) {
    const char c = text[at + i];
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  // Moved only after every digit has passed, so a failed read leaves the cursor where it was.
  at += digits;
  return value;
}

bool take(std::string_view text, std::size_t& at, char c) {
  if (at < text.size() && text[at] == c) {
    ++at;
    return true;
  }
  return false;
}

struct Parsed {
  std::chrono::local_seconds local;            // the wall time as written
  std::optional<std::chrono::seconds> offset;  // its zone, when given
};

// An ISO-8601 date with an optional time ("T" or a space, hours and minutes,
// optional seconds and fraction) and an optional zone ("Z", +HH, +HHMM,
// +HH:MM).
std::optional<Parsed> parse_iso(std::string_view text) {
  using namespace std::chrono;
  std::size_t at = 0;
  const auto y = number(text, at, 4);
  if (!y || !take(text, at, '-')) return std::nullopt;
  const auto m = number(text, at, 2);
  if (!m || !take(text, at, '-')) return std::nullopt;
  const auto d = number(text, at, 2);
  if (!d) return std::nullopt;
  const year_month_day date{year{*y}, month{static_cast<unsigned>(*m)}, day{static_cast<unsigned>(*d)}};
  // Refuses dates the calendar lacks, such as 2023-02-29 or month 13, before they are turned into
  // a day count.
  if (!date.ok()) return std::nullopt;
  int hour = 0, minute = 0, second = 0;
  if (at < text.size() && (text[at] == 'T' || text[at] == ' ')) {
    ++at;
    const auto h = number(text, at, 2);
    if (!h || !take(text, at, ':')) return std::nullopt;
    const auto mi = number(text, at, 2);
    if (!mi) return std::nullopt;
    hour = *h;
    minute = *mi;
    if (take(text, at, ':')) {
      const auto s = number(text, at, 2);
      if (!s) return std::nullopt;
      second = *s;
      // A fraction needs at least one digit, but its value is dropped because Parsed holds whole
      // seconds.
      if (take(text, at, '.') || take(text, at, ',')) {
        const std::size_t digits_from = at;
        while (at < text.size() && std::isdigit(static_cast<unsigned char>(text[at])) != 0) ++at;
        if (at == digits_from) return std::nullopt;
      }
    }
    if (hour > 23 || minute > 59 || second > 59) return std::nullopt;
  }
  std::optional<seconds> offset;
  if (take(text, at, 'Z') || take(text, at, 'z')) {
    offset = seconds{0};
  } else if (at < text.size() && (text[at] == '+' || text[at] == '-')) {
    const int sign = text[at] == '-' ? -1 : 1;
    ++at;
    const auto oh = number(text, at, 2);
    if (!oh) return std::nullopt;
    int om = 0;
    // Minutes may be missing, but whatever follows the hours must be two digits after an optional
    // colon, so "+05" passes and "+05:" fails.
    if (at < text.size()) {
      take(text, at, ':');
      const auto mm = number(text, at, 2);
      if (!mm) return std::nullopt;
      om = *mm;
    }
    if (*oh > 23 || om > 59) return std::nullopt;
    // "-03:30" gives -(3 * 3600 + 30 * 60) = -12600 seconds.
    offset = seconds{sign * (*oh * 3600 + om * 60)};
  }
  // Text left over after the zone rejects the whole value.
  if (at != text.size()) return std::nullopt;
  return Parsed{local_days{date} + hours{hour} + minutes{minute} + seconds{second}, offset};
}

}  // namespace

Seconds RecoveryEntry::duration_seconds() const {
  // The longer channel counts, not the sum. The cast keeps part seconds in the division.
  return Seconds(static_cast<double>(std::max(mic_samples, loopback_samples)) / kJournalSampleRate);
}

double recording_retention_seconds(const core::json::Value& days) {
  // A number written as 30.0 or "30" is no JSON integer and gets the default too.
  if (!days.is_number_integer()) return DEFAULT_RETENTION_SECONDS;
  const std::int64_t value =
      days.is_number_unsigned()
          ? static_cast<std::int64_t>(std::min<std::uint64_t>(days.get<std::uint64_t>(), 1u << 30))
          : days.get<std::int64_t>();
  if (value < 1 || value > 3650) return DEFAULT_RETENTION_SECONDS;
  // The setting can shorten the default retention but not extend it.
  return std::min(DEFAULT_RETENTION_SECONDS, static_cast<double>(value) * kDaySeconds);
}

std::string recovery_started_at_label(std::string_view started_at, const core::TimeZone& zone) {
  using namespace std::chrono;
  const std::optional<Parsed> parsed = parse_iso(started_at);
  if (!parsed) return kEarlierSession;
  local_seconds shown = parsed->local;
  if (parsed->offset) {
    // Local time minus its offset is UTC: 23:30 on March 5 at -05:00 is 04:30 on March 6, shown as
    // "Mar 06 at 05:30" in a zone one hour ahead of UTC. Without an offset the time is shown as
    // written.
    const sys_seconds instant{parsed->local.time_since_epoch() - *parsed->offset};
    shown = local_seconds{instant.time_since_epoch() + zone.utc_offset_at(instant)};
  }
  // Rounding down, not towards zero, keeps the time of day non-negative for dates before 1970.
  const local_days day = floor<days>(shown);
  const year_month_day date{day};
  const hh_mm_ss clock{shown - day};
  return fmt::format("{} {:02} at {:02}:{:02}", kMonths[static_cast<unsigned>(date.month()) - 1],
                     static_cast<unsigned>(date.day()), clock.hours().count(), clock.minutes().count());
}

}  // namespace elvarin::audio
