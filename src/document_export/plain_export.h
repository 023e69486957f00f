// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <filesystem>
#include <string>

#include "core/clock.h"
#include "core/meeting.h"
#include "document_export/plain_export_formats.h"

namespace elvarin::document_export {

// Plain renderings of one stored meeting. Each applies the speaker renames
// first and carries transcript and notes text only. Pure (save_markdown
// aside); any thread.

// A copy with every speaker label mapped through speaker_renames: segment
// speakers, notes participants, action-item owners, Q&A askers and
// answerers. Free text is never touched; the rename map is kept.
core::Meeting apply_renames(const core::Meeting& meeting);

// The whole-meeting document the clipboard gets, and its Markdown form.
// Both are empty when neither section is chosen. `zone` shows the date of a
// zoned start.
std::string export_text(const core::Meeting& meeting, ExportSections sections = {},
                        const core::TimeZone& zone = core::local_time_zone());
std::string meeting_to_markdown(const core::Meeting& meeting, ExportSections sections = {},
                                const core::TimeZone& zone = core::local_time_zone());

// Transcript-only documents; their dates are the stamps as written.
std::string transcript_to_markdown(const core::Meeting& meeting, bool include_timestamps = true);
std::string transcript_to_plain_text(const core::Meeting& meeting, bool include_timestamps = true);
// Two-space indented, non-ASCII as itself, no final line feed.
std::string transcript_to_json(const core::Meeting& meeting);

// Writes meeting_to_markdown (both sections) as UTF-8, creating missing
// parent folders; a plain write, not an atomic one. Returns the path.
std::filesystem::path save_markdown(const core::Meeting& meeting, const std::filesystem::path& path,
                                    const core::TimeZone& zone = core::local_time_zone());

}  // namespace elvarin::document_export
