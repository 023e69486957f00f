// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <string>

#include "core/clock.h"
#include "core/meeting.h"

namespace elvarin::meeting_logic {

// The meeting page's caption, "March 5, 2026 · 14:07 · 1 h 02 min": the
// start in `zone` (a start without an offset is shown as written), then the
// duration from the start and end times, else from the transcript. A part
// that cannot be told is left out; with none the text is empty.
std::string meeting_meta_line(const core::Meeting& meeting, const core::TimeZone& zone = core::local_time_zone());

// True when any segment's text holds a letter or a digit: a transcript of
// only punctuation or blanks counts as none.
bool meeting_has_transcript(const core::Meeting& meeting) noexcept;

}  // namespace elvarin::meeting_logic
