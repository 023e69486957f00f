// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "meeting_logic/speaker_rename.h"

#include <algorithm>

#include "core/unicode.h"

namespace elvarin::meeting_logic {

SpeakerRenameCapture capture_speaker_rename(const core::Meeting& meeting, std::string_view label) {
  SpeakerRenameCapture capture{meeting.id, meeting.speaker_renames, {}};
  const auto& segments = meeting.transcript.segments;
  for (std::size_t i = 0; i < segments.size(); ++i) {
    if (segments[i].speaker == label) capture.segment_speakers.emplace(i, segments[i].speaker);
  }
  return capture;
}

core::Meeting& apply_speaker_rename(core::Meeting& meeting, std::string_view old_label_view, std::string_view new_name,
                                    const std::vector<std::string>& stored_labels) {
  // Own copies: the caller may pass a label held by the meeting itself.
  const std::string old_label(old_label_view);
  const std::string name = core::unicode::trim(new_name);
  if (name.empty() || name == old_label) return meeting;

  auto& renames = meeting.speaker_renames;
  // A label the map shows as another name is not this speaker's turn.
  const auto own_entry = renames.find(old_label);
  const bool label_shows_itself = own_entry == renames.end() || own_entry->second == old_label;
  if (label_shows_itself) {
    for (auto& segment : meeting.transcript.segments) {
      if (segment.speaker == old_label) segment.speaker = name;
    }
  }
  // Every diarised label shown as the old name, not only the first: after a
  // merge several labels share one name.
  bool shown_by_entry = false;
  for (auto& [label, shown] : renames) {
    if (shown != old_label) continue;
    shown = name;
    shown_by_entry = true;
  }
  // A stored label shown as itself is renamed through an entry of its own.
  const bool stored_label = std::find(stored_labels.begin(), stored_labels.end(), old_label) != stored_labels.end();
  if (label_shows_itself && (!shown_by_entry || stored_label)) renames[old_label] = name;
  return meeting;
}

core::Meeting& apply_speaker_rename(core::Meeting& meeting, std::string_view old_label, std::string_view new_name) {
  std::vector<std::string> stored_labels;
  for (const auto& segment : meeting.transcript.segments) {
    const bool shown_by_entry = std::any_of(meeting.speaker_renames.begin(), meeting.speaker_renames.end(),
                                            [&](const auto& entry) { return entry.second == segment.speaker; });
    if (!shown_by_entry) stored_labels.push_back(segment.speaker);
  }
  return apply_speaker_rename(meeting, old_label, new_name, stored_labels);
}

bool revert_speaker_rename(core::Meeting& meeting, const SpeakerRenameCapture& capture) {
  if (meeting.id != capture.meeting_id) return false;
  auto& segments = meeting.transcript.segments;
  // All or nothing: a capture that no longer fits is not applied in part.
  for (const auto& [index, label] : capture.segment_speakers) {
    if (index >= segments.size()) return false;
  }
  meeting.speaker_renames = capture.speaker_renames;
  for (const auto& [index, label] : capture.segment_speakers) segments[index].speaker = label;
  return true;
}

}  // namespace elvarin::meeting_logic
