// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "meeting_logic/transcript_turns.h"

#include <algorithm>

#include "core/unicode.h"
#include "meeting_logic/timestamp.h"

namespace elvarin::meeting_logic {
namespace {

// Full case folding, as the search does: "ΚΟΣ" finds "ΚΟΣΜΟΣ" and "SS" finds "ß".
std::u32string folded(std::string_view text) { return core::unicode::casefold(core::unicode::decode_lenient(text)); }

// A visible ASCII character is never trimmed away; most texts begin with
// one, so the full Unicode trim runs only for the rest.
bool blank(const std::string& text) {
  const bool visible_ascii = std::any_of(text.begin(), text.end(), [](char byte) { return byte > ' ' && byte < 0x7F; });
  return !visible_ascii && core::unicode::trim(text).empty();
}

}  // namespace

std::vector<TranscriptTurn> transcript_turns(const core::Meeting& meeting) {
  std::vector<TranscriptTurn> turns;
  const auto& segments = meeting.transcript.segments;
  for (std::size_t i = 0; i < segments.size(); ++i) {
    const auto& segment = segments[i];
    if (blank(segment.text)) continue;
    const auto rename = meeting.speaker_renames.find(segment.speaker);
    std::string speaker = rename != meeting.speaker_renames.end() ? rename->second : segment.speaker;
    turns.push_back({i, std::move(speaker), format_timestamp(segment.start), segment.text});
  }
  return turns;
}

std::vector<std::size_t> find_matches(const std::vector<TranscriptTurn>& turns, std::string_view query) {
  std::vector<std::size_t> matches;
  const std::u32string needle = folded(core::unicode::trim(query));
  if (needle.empty()) return matches;
  for (std::size_t i = 0; i < turns.size(); ++i) {
    if (folded(turns[i].text).find(needle) != std::u32string::npos) matches.push_back(i);
  }
  return matches;
}

int step_match(int position, int count, int step) {
  if (count <= 0) return -1;
  const int moved = (position + step) % count;
  return moved < 0 ? moved + count : moved;
}

}  // namespace elvarin::meeting_logic
