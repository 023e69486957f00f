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

core::Meeting& apply_speaker_rename(core::Meeting& meeting, std::string_view old_label_view,
                                    std::string_view new_name) {
  // Own copies: the caller may pass a label held by the meeting itself.
  const std::string old_label(old_label_view);
  const std::string name = core::unicode::trim(new_name);
  if (name.empty() || name == old_label) return meeting;

  for (auto& segment : meeting.transcript.segments) {
    if (segment.speaker == old_label) segment.speaker = name;
  }
  // The key is the label the transcription gave, so a chain of renames
  // leaves one entry from the diarised label to the latest name.
  auto& renames = meeting.speaker_renames;
  const auto entry =
      std::find_if(renames.begin(), renames.end(), [&](const auto& pair) { return pair.second == old_label; });
  const std::string key = entry != renames.end() ? entry->first : old_label;
  renames[key] = name;
  return meeting;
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
