// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "core/meeting.h"

namespace elvarin::meeting_logic {

// One shown speaker turn: the name after the meeting's renames, the start
// time as shown, the text, and the segment it came from.
struct TranscriptTurn {
  std::size_t segment_index = 0;
  std::string speaker;
  std::string timestamp;
  std::string text;

  bool operator==(const TranscriptTurn&) const = default;
};

// The turns in transcript order; a segment whose text is blank gets none.
std::vector<TranscriptTurn> transcript_turns(const core::Meeting& meeting);

// Indexes into `turns` of the turns whose case-folded text contains the
// trimmed, case-folded query, in order; none for a blank query.
std::vector<std::size_t> find_matches(const std::vector<TranscriptTurn>& turns, std::string_view query);

// The match position after a step of +1 or -1, wrapping at both ends;
// -1 when there is no match.
int step_match(int position, int count, int step);

}  // namespace elvarin::meeting_logic
