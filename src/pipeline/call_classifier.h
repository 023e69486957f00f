// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "pipeline/meeting_candidate.h"

namespace elvarin::pipeline {

// The rules that turn one window into a call candidate. They prefer a missed
// prompt to a false one: an open meeting application or browser is not
// enough, the title must look like an active call. Pure; any thread.

// The public web addresses the browser rules look for, lower case.
inline constexpr std::string_view kGoogleMeetWebHost = "meet.google.com";
inline constexpr std::string_view kTeamsWebHost = "teams.microsoft.com";
inline constexpr std::string_view kZoomWebClientHost = "app.zoom.us";
inline constexpr std::string_view kWebexWebClientHost = "web.webex.com";

// Executable names are compared in their Windows form (lower-case file
// names such as "zoom.exe"); other platforms map their own names onto it.
bool is_browser_executable(std::string_view normalized) noexcept;
bool is_teams_executable(std::string_view normalized) noexcept;
bool is_zoom_executable(std::string_view normalized) noexcept;
bool is_webex_executable(std::string_view normalized) noexcept;
// The union of the four tables.
bool is_supported_executable(std::string_view normalized) noexcept;

// Trims blanks, reads "/" as "\", keeps the last component of the Windows
// path and case-folds it: "C:/Program Files/Zoom/Zoom.EXE" -> "zoom.exe".
std::string normalize_executable(std::string_view executable);

// Case-folds the title and joins its whitespace-separated words with single
// blanks. Invalid UTF-8 is read as U+FFFD.
std::string normalize_title(std::string_view title);

// True when the case-folded title contains one of "call", "meet", "teams",
// "webex", "webinar", "zoom": only such windows are looked at further.
bool has_title_marker(std::string_view title);

// The Google Meet code ("meet - abc-defg-hij") at the start of a
// normalised title or after white space or ")".
bool has_meeting_code(std::string_view normalized_title);

// The candidate one window stands for, or none. The title is not kept.
std::optional<MeetingCandidate> classify_window(const WindowObservation& observation);

// One candidate per session key, the first seen kept, in first-seen order.
std::vector<MeetingCandidate> classify_observations(std::span<const WindowObservation> observations);

}  // namespace elvarin::pipeline
