// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "meeting_logic/meta_line.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <optional>
#include <string_view>

#include "api_errors/iso_datetime.h"
#include "core/text_rules.h"
#include "window_logic/clock_text.h"

namespace elvarin::meeting_logic {
namespace {

constexpr std::string_view kSeparator = " \u00B7 ";
// Far beyond any meeting and still exact in a double, so rounding stays defined.
constexpr double kMaxSeconds = 1e15;

constexpr std::array<std::string_view, 12> kMonths = {"January",   "February", "March",    "April",
                                                      "May",       "June",     "July",     "August",
                                                      "September", "October",  "November", "December"};

// Seconds from start to end, when both are times of the same kind (both
// zoned or both naive) and the end is not before the start.
std::optional<double> span_seconds(const api::IsoDateTime& start, const std::string& ended_at) {
  const auto end = api::parse_iso_datetime(ended_at);
  if (!end || start.offset.has_value() != end->offset.has_value()) return std::nullopt;
  using std::chrono::duration;
  const auto point = [](const api::IsoDateTime& value) {
    const auto base = value.instant() ? *value.instant() : value.wall_as_utc();
    return duration<double>(base.time_since_epoch()) + duration<double>(value.fraction);
  };
  const double seconds = (point(*end) - point(start)).count();
  if (seconds < 0) return std::nullopt;
  return seconds;
}

std::string duration_part(double seconds) {
  const auto whole = static_cast<std::int64_t>(std::nearbyint(std::min(seconds, kMaxSeconds)));  // ties to even
  if (whole < 60) return fmt::format("{} s", whole);
  const std::int64_t minutes = whole / 60;
  if (minutes >= 60) return fmt::format("{} h {:02} min", minutes / 60, minutes % 60);
  return fmt::format("{} min", minutes);
}

}  // namespace

std::string meeting_meta_line(const core::Meeting& meeting, const core::TimeZone& zone) {
  std::string line;
  const auto add = [&line](std::string_view part) {
    if (!line.empty()) line += kSeparator;
    line += part;
  };

  std::optional<double> duration;
  if (const auto start = api::parse_iso_datetime(meeting.started_at)) {
    if (const auto local = window_logic::local_datetime(meeting.started_at, zone)) {
      add(fmt::format("{} {}, {}", kMonths[static_cast<std::size_t>(local->month - 1)], local->day, local->year));
      add(fmt::format("{:02}:{:02}", local->hour, local->minute));
    }
    duration = span_seconds(*start, meeting.ended_at);
  }
  if (!duration && meeting.transcript.duration > 0) duration = meeting.transcript.duration;
  if (duration) add(duration_part(*duration));
  return line;
}

bool meeting_has_transcript(const core::Meeting& meeting) noexcept {
  return std::any_of(meeting.transcript.segments.begin(), meeting.transcript.segments.end(),
                     [](const core::Segment& segment) { return core::has_lexical_content(segment.text); });
}

}  // namespace elvarin::meeting_logic
