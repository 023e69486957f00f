// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "core/meeting.h"

namespace elvarin::history_logic {

// Code points of a card preview before it is cut.
inline constexpr std::size_t kPreviewLimit = 140;

// The texts of one meeting card.
struct MeetingCardFields {
  std::string title;    // the title, or "Untitled Meeting"
  std::string meta;     // date · duration · participants, each only when known
  std::string preview;  // the collapsed summary, cut at kPreviewLimit

  friend bool operator==(const MeetingCardFields&, const MeetingCardFields&) = default;
};

// Never throws on stored data: a part that cannot be read is left out. The
// date is shown in the process's local zone.
MeetingCardFields meeting_card_fields(const core::Meeting& meeting);

// "42 s", "1 min", "1 h 00 min": seconds rounded to the nearest whole
// second (ties to the even one), at least 1.
std::string card_duration_text(double seconds);

// The summary with every run of white space made one space and the ends
// trimmed; longer than kPreviewLimit code points, its first
// kPreviewLimit - 1 with trailing white space removed and "…" appended.
std::string summary_preview(std::string_view summary);

}  // namespace elvarin::history_logic
