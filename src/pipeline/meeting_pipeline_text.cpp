// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "pipeline/meeting_pipeline_text.h"

#include <fmt/format.h>

#include <array>
#include <cmath>

#include "api_errors/iso_datetime.h"
#include "core/diagnostics/iso_time.h"
#include "core/unicode.h"

namespace elvarin::pipeline {
namespace {

// The reference abbreviations; the title does not follow the process locale.
constexpr std::array<std::string_view, 12> kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                      "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

struct Civil {
  std::chrono::year_month_day date;
  std::chrono::hh_mm_ss<std::chrono::microseconds> time;
};

Civil civil(std::chrono::sys_time<std::chrono::microseconds> wall) {
  const auto day = std::chrono::floor<std::chrono::days>(wall);
  return {std::chrono::year_month_day(day), std::chrono::hh_mm_ss(wall - day)};
}

std::string offset_text(std::chrono::seconds offset) {
  const char sign = offset < std::chrono::seconds::zero() ? '-' : '+';
  const auto minutes = std::chrono::abs(std::chrono::duration_cast<std::chrono::minutes>(offset)).count();
  return fmt::format("{}{:02}:{:02}", sign, minutes / 60, minutes % 60);
}

std::optional<std::string> non_blank(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  std::string trimmed = core::unicode::trim(*text);
  if (trimmed.empty()) return std::nullopt;
  return trimmed;
}

}  // namespace

std::string transcript_to_text(const core::Transcript& transcript) {
  std::string out;
  for (const core::Segment& segment : transcript.segments) {
    if (!out.empty()) out += '\n';
    out += segment.speaker;
    out += ": ";
    out += segment.text;
  }
  return out;
}

std::string fallback_title(std::string_view started_at, const core::TimeZone& zone) {
  const auto parsed = api::parse_iso_datetime(started_at);
  if (!parsed) return "Untitled meeting";
  std::chrono::sys_seconds wall = parsed->wall_as_utc();
  if (const auto instant = parsed->instant()) wall = *instant + zone.utc_offset_at(*instant);
  const Civil at = civil(wall);
  return fmt::format("Meeting {} {:02}, {:04} at {:02}:{:02}", kMonths[static_cast<unsigned>(at.date.month()) - 1],
                     static_cast<unsigned>(at.date.day()), static_cast<int>(at.date.year()), at.time.hours().count(),
                     at.time.minutes().count());
}

std::string resolve_title(const std::optional<std::string>& title, const std::optional<std::string>& notes_title,
                          std::string_view started_at, const core::TimeZone& zone) {
  if (auto given = non_blank(title)) return *given;
  if (auto written = non_blank(notes_title)) return *written;
  return fallback_title(started_at, zone);
}

std::optional<std::string> shifted_time(std::string_view started_at, std::chrono::duration<double> duration) {
  const auto parsed = api::parse_iso_datetime(started_at);
  if (!parsed || !std::isfinite(duration.count()) || duration.count() <= 0.0) return std::nullopt;
  // Far beyond any recording; keeps the arithmetic inside the calendar.
  if (duration.count() > 1e9) return std::nullopt;
  using std::chrono::microseconds;
  const auto start = std::chrono::time_point_cast<microseconds>(parsed->wall_as_utc()) +
                     std::chrono::duration_cast<microseconds>(parsed->fraction);
  const Civil at = civil(start + std::chrono::round<microseconds>(duration));
  const int year = static_cast<int>(at.date.year());
  if (year < 1 || year > 9999) return std::nullopt;
  std::string text = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", year, static_cast<unsigned>(at.date.month()),
                                 static_cast<unsigned>(at.date.day()), at.time.hours().count(),
                                 at.time.minutes().count(), at.time.seconds().count());
  if (const auto micros = at.time.subseconds().count(); micros != 0) text += fmt::format(".{:06}", micros);
  if (parsed->offset) text += offset_text(*parsed->offset);
  return text;
}

std::string utc_seconds_text(std::chrono::system_clock::time_point now) {
  return core::diagnostics::format_iso_utc(std::chrono::floor<std::chrono::seconds>(now));
}

}  // namespace elvarin::pipeline
