// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "history_logic/meeting_datetime.h"

#include <chrono>
#include <cmath>
#include <string>

namespace elvarin::history_logic {

std::optional<api::IsoDateTime> parse_meeting_datetime(std::optional<std::string_view> text) {
  if (!text) return std::nullopt;
  if (auto parsed = api::parse_iso_datetime(*text)) return parsed;
  // A bare calendar date is a date-time at midnight; reuse the full parser
  // so the date's range checks stay in one place.
  if (text->size() == 10) {
    auto midnight = api::parse_iso_datetime(std::string(*text) + "T00:00:00");
    if (midnight) return midnight;
  }
  return std::nullopt;
}

std::optional<double> maximum_positive_segment_end(std::span<const core::Segment> segments) {
  std::optional<double> latest;
  for (const core::Segment& segment : segments) {
    if (!std::isfinite(segment.end) || segment.end <= 0.0) continue;
    if (!latest || segment.end > *latest) latest = segment.end;
  }
  return latest;
}

}  // namespace elvarin::history_logic
