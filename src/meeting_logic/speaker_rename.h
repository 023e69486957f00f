// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <cstddef>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "core/meeting.h"

namespace elvarin::meeting_logic {

// Exactly the state one speaker rename can change, copied before the edit:
// the rename map, and the label of every segment that carried the renamed
// label. Equality compares contents; the pane tells renames apart by
// their handles (rename_ledger.h).
struct SpeakerRenameCapture {
  std::string meeting_id;
  std::map<std::string, std::string> speaker_renames;
  std::map<std::size_t, std::string> segment_speakers;

  bool operator==(const SpeakerRenameCapture&) const = default;
};

// The capture of `meeting` for a rename of the segments labelled exactly `label`.
SpeakerRenameCapture capture_speaker_rename(const core::Meeting& meeting, std::string_view label);

// Renames a shown speaker name in place and returns the same meeting. A new
// name that is blank after trimming, or equal to the old one, changes
// nothing. Segments labelled the old name take the new one; every map entry
// showing the old name takes it too, and so does a stored label equal to
// it that has no entry. The map keeps the diarised labels as its keys
// across chained renames, so the store and the server, which apply the map
// to the labels as stored, show what the pane shows. `stored_labels` are
// the segment labels as the meeting was stored, before any rename in place.
core::Meeting& apply_speaker_rename(core::Meeting& meeting, std::string_view old_label, std::string_view new_name,
                                    const std::vector<std::string>& stored_labels);
// As above, taking as stored every segment label no map entry shows (a
// label equal to a shown name counts as relabelled in place).
core::Meeting& apply_speaker_rename(core::Meeting& meeting, std::string_view old_label, std::string_view new_name);

// Puts back what the captured rename changed. Refused (false, nothing
// changed) for another meeting, or when any captured segment index no
// longer fits the meeting's segments.
bool revert_speaker_rename(core::Meeting& meeting, const SpeakerRenameCapture& capture);

}  // namespace elvarin::meeting_logic
