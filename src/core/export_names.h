// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "core/clock.h"

namespace elvarin::core {

// Exported files are named from user or server text; these names must be
// safe on every file system the user may copy them to, Windows included.

inline constexpr std::string_view kFallbackTitle = "Meeting";
// Longest title part, in code points.
inline constexpr std::size_t kTitleMaxLength = 100;

// The title made safe as a file-name part; never empty. Absent counts as
// empty. Characters Windows refuses or that can disguise a name become "-",
// white space is collapsed, and a reserved device name or a leading "~$"
// gives kFallbackTitle.
std::string safe_title(std::optional<std::string_view> title);

// The base name of an export, without extension: the safe title, " notes"
// or " transcript" when exactly that one section is chosen, and
// " YYYY-MM-DD HHMM" when started_at is ISO-8601 text. A start with a UTC
// offset is shown in `zone`; one without an offset is shown as written.
std::string export_basename(std::optional<std::string_view> title, std::optional<std::string_view> started_at,
                            bool include_notes, bool include_transcript, const TimeZone& zone = local_time_zone());

}  // namespace elvarin::core
