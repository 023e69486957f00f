// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "history_logic/meeting_card.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <set>
#include <vector>

#include "core/unicode.h"
#include "history_logic/history_constants.h"
#include "history_logic/local_time.h"
#include "history_logic/meeting_datetime.h"

namespace elvarin::history_logic {
namespace {

using namespace std::chrono;

constexpr std::string_view kSeparator = " · ";

std::string date_text(const api::IsoDateTime& start) {
  // An offset-aware start is shown in the process's zone; a naive one as it reads.
  const sys_seconds wall = start.offset ? to_local(start).wall : start.wall_as_utc();
  const sys_days day = floor<days>(wall);
  const year_month_day date{day};
  const hh_mm_ss<seconds> time{wall - day};
  return fmt::format("{} {}, {:04d} · {:02d}:{:02d}", kMonthNames[static_cast<unsigned>(date.month()) - 1],
                     static_cast<unsigned>(date.day()), static_cast<int>(date.year()), time.hours().count(),
                     time.minutes().count());
}

double exact_seconds(const api::IsoDateTime& value, sys_seconds whole) {
  return static_cast<double>(whole.time_since_epoch().count()) + duration<double>(value.fraction).count();
}

// End minus start, when both read, are of one kind and the difference is positive.
std::optional<double> elapsed(const std::optional<api::IsoDateTime>& start,
                              const std::optional<api::IsoDateTime>& end) {
  if (!start || !end || start->offset.has_value() != end->offset.has_value()) return std::nullopt;
  const sys_seconds start_whole = start->offset ? *start->instant() : start->wall_as_utc();
  const sys_seconds end_whole = end->offset ? *end->instant() : end->wall_as_utc();
  const double difference = exact_seconds(*end, end_whole) - exact_seconds(*start, start_whole);
  if (!(difference > 0.0)) return std::nullopt;
  return difference;
}

std::optional<double> duration_seconds(const core::Meeting& meeting, const std::optional<api::IsoDateTime>& start) {
  if (const auto between = elapsed(start, parse_meeting_datetime(meeting.ended_at))) return between;
  const double stated = meeting.transcript.duration;
  if (std::isfinite(stated) && stated > 0.0) return stated;
  return maximum_positive_segment_end(meeting.transcript.segments);
}

const std::string& renamed(const core::Meeting& meeting, const std::string& label) {
  const auto it = meeting.speaker_renames.find(label);
  return it != meeting.speaker_renames.end() ? it->second : label;
}

// The larger of the distinct names the notes list and the distinct voices
// of the transcript, both after the renames: notes that name fewer people
// than spoke never make a two-speaker meeting read "1 participant".
std::size_t participant_count(const core::Meeting& meeting) {
  std::set<std::string> named;
  if (meeting.notes) {
    for (const std::string& participant : meeting.notes->participants) named.insert(renamed(meeting, participant));
  }
  std::set<std::string> voices;
  for (const core::Segment& segment : meeting.transcript.segments) {
    if (!segment.speaker.empty()) voices.insert(renamed(meeting, segment.speaker));
  }
  return std::max(named.size(), voices.size());
}

}  // namespace

std::string card_duration_text(double seconds) {
  // nearbyint rounds in the default mode: to nearest, ties to even.
  const double rounded = std::max(1.0, std::nearbyint(seconds));
  if (rounded < 60.0) return fmt::format("{:.0f} s", rounded);
  const double whole_minutes = std::floor(rounded / 60.0);
  const double hours = std::floor(whole_minutes / 60.0);
  const double minutes = whole_minutes - hours * 60.0;
  if (hours >= 1.0) return fmt::format("{:.0f} h {:02.0f} min", hours, minutes);
  return fmt::format("{:.0f} min", minutes);
}

std::string summary_preview(std::string_view summary) {
  const std::u32string text = core::unicode::decode_lenient(summary);
  std::u32string collapsed;
  collapsed.reserve(text.size());
  bool pending_space = false;
  for (const char32_t c : text) {
    if (core::unicode::is_space(c)) {
      pending_space = !collapsed.empty();
      continue;
    }
    if (pending_space) collapsed.push_back(U' ');
    pending_space = false;
    collapsed.push_back(c);
  }
  if (collapsed.size() <= kPreviewLimit) return core::unicode::encode(collapsed);
  std::u32string_view head = std::u32string_view(collapsed).substr(0, kPreviewLimit - 1);
  while (!head.empty() && core::unicode::is_space(head.back())) head.remove_suffix(1);
  return core::unicode::encode(head) + "…";
}

MeetingCardFields meeting_card_fields(const core::Meeting& meeting) {
  MeetingCardFields card;
  card.title = meeting.title.empty() ? "Untitled Meeting" : meeting.title;

  std::vector<std::string> parts;
  const auto start = parse_meeting_datetime(meeting.started_at);
  if (start) parts.push_back(date_text(*start));
  if (const auto seconds = duration_seconds(meeting, start)) parts.push_back(card_duration_text(*seconds));
  if (const std::size_t count = participant_count(meeting); count > 0) {
    parts.push_back(fmt::format("{} participant{}", count, count == 1 ? "" : "s"));
  }
  card.meta = fmt::format("{}", fmt::join(parts, kSeparator));

  if (meeting.notes) card.preview = summary_preview(meeting.notes->summary);
  return card;
}

}  // namespace elvarin::history_logic
