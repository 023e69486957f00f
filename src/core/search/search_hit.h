// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <optional>
#include <string>

namespace elvarin::core {

// Kinds of SearchHit, as the history pane tells them apart.
inline constexpr const char* kHitKindTitle = "title";
inline constexpr const char* kHitKindNotes = "notes";
inline constexpr const char* kHitKindTranscript = "transcript";

// One match of a local search. Holds copies: it outlives the meetings it was
// found in.
struct SearchHit {
  std::string meeting_id;
  std::string meeting_title;  // for display beside the hit
  std::string kind;           // kHitKindTitle, kHitKindNotes or kHitKindTranscript
  std::string snippet;        // at most 160 characters of context, "…" where cut
  // Transcript hits only: the speaker label after the meeting's renames, and
  // the segment's start in seconds from the beginning of the meeting.
  std::optional<std::string> speaker;
  std::optional<double> start;

  bool operator==(const SearchHit&) const = default;
};

}  // namespace elvarin::core
