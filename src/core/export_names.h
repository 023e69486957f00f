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
// Longest file name our file systems take, in bytes (NAME_MAX).
inline constexpr std::size_t kFileNameMaxBytes = 255;
// Longest title part in UTF-8 bytes: room is left for the most export_basename
// and the writers add after it (" transcript", " YYYY-MM-DD HHMM", ".docx"),
// so that a title of 100 CJK characters still names a file that can be made.
inline constexpr std::size_t kTitleMaxBytes = kFileNameMaxBytes - 32;

// The title made safe as a file-name part; never empty. Absent counts as
// empty. Characters Windows refuses or that can disguise a name become "-",
// white space is collapsed, the text is cut to kTitleMaxLength code points
// and kTitleMaxBytes bytes (whole code points only), and a reserved device
// name or a leading "~$" gives kFallbackTitle.
std::string safe_title(std::optional<std::string_view> title);

// The base name of an export, without extension: the safe title, " notes"
// or " transcript" when exactly that one section is chosen, and
// " YYYY-MM-DD HHMM" when started_at is ISO-8601 text. A start with a UTC
// offset is shown in `zone`; one without an offset is shown as written.
std::string export_basename(std::optional<std::string_view> title, std::optional<std::string_view> started_at,
                            bool include_notes, bool include_transcript, const TimeZone& zone = local_time_zone());

}  // namespace elvarin::core
