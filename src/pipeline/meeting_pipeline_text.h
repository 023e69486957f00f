// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "core/clock.h"
#include "core/transcript.h"

namespace elvarin::pipeline {

// One line per segment, "speaker: text", joined by line feeds (no final
// line feed): what the notes generator is given.
std::string transcript_to_text(const core::Transcript& transcript);

// "Meeting Mar 05, 2026 at 15:07" for a start time; one with an offset is
// shown in `zone`, one without is shown as written. "Untitled meeting"
// when the start time is not an ISO-8601 date-time.
std::string fallback_title(std::string_view started_at, const core::TimeZone& zone);

// The given title, else the notes' title (each trimmed, when it has
// non-blank text), else the fallback title.
std::string resolve_title(const std::optional<std::string>& title, const std::optional<std::string>& notes_title,
                          std::string_view started_at, const core::TimeZone& zone);

// The start time plus `duration`, written in the start time's own offset
// (none for a time without one); none when the start time does not parse
// or the duration is not positive.
std::optional<std::string> shifted_time(std::string_view started_at, std::chrono::duration<double> duration);

// `now` in UTC to the second, as "2026-03-05T14:07:00+00:00".
std::string utc_seconds_text(std::chrono::system_clock::time_point now);

}  // namespace elvarin::pipeline
