// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "ask/ask_citation_allocator.h"

#include <set>

#include "ask/ask_tokens.h"
#include "core/error.h"

namespace elvarin::ask {

// Turns ranked candidates into evidence items that carry numbered labels for the passage, the
// meeting title and the speaker. allocate makes two passes: the first counts the labels this call
// would add and throws if a counter would pass the limit, the second hands them out and builds one
// item per candidate in ranked order. Maps and counters persist between calls, so a known key gets
// its earlier label again until reset clears both together.
std::vector<EvidenceItem> CitationAllocator::allocate(const std::vector<AskCandidate>& ranked,
                                                      std::string_view meeting_label) {
  if (is_ask_blank(meeting_label)) throw core::ValueError("meeting label must not be blank");
  // Sets, because several candidates can share a meeting or speaker: three new passages of one new
  // meeting need three citation labels but one meeting label.
  std::set<SourceIdentity> new_sources;
  std::set<std::string> new_meetings;
  std::set<MeetingSpeaker> new_speakers;
  for (const AskCandidate& candidate : ranked) {
    if (!citation_labels_.count({candidate.meeting_id, candidate.chunk_id})) {
      new_sources.insert({candidate.meeting_id, candidate.chunk_id});
    }
    if (!meeting_labels_.count(candidate.meeting_id)) new_meetings.insert(candidate.meeting_id);
    if (candidate.speaker && !speaker_labels_.count({candidate.meeting_id, *candidate.speaker})) {
      new_speakers.insert({candidate.meeting_id, *candidate.speaker});
    }
  }
  // next - 1 labels are already given out. With next at 9,998, two more reach exactly 9,999 and
  // are allowed, while three are refused.
  const auto passes = [](std::int64_t next, std::size_t added) {
    return next - 1 + static_cast<std::int64_t>(added) > MAX_LABEL_NUMBER;
  };
  if (passes(next_citation_, new_sources.size())) {
    throw core::ValueError("Ask citation label allocation exceeds 9,999");
  }
  if (passes(next_meeting_, new_meetings.size())) throw core::ValueError("Ask meeting label allocation exceeds 9,999");
  if (passes(next_speaker_, new_speakers.size())) throw core::ValueError("Ask speaker label allocation exceeds 9,999");

  std::vector<EvidenceItem> items;
  items.reserve(ranked.size());
  for (const AskCandidate& candidate : ranked) {
    EvidenceItem item;
    auto [citation, new_citation] = citation_labels_.try_emplace({candidate.meeting_id, candidate.chunk_id});
    if (new_citation) citation->second = "E" + std::to_string(next_citation_++);
    auto [title, new_title] = meeting_labels_.try_emplace(candidate.meeting_id);
    if (new_title) title->second = std::string(meeting_label) + " " + std::to_string(next_meeting_++);
    if (candidate.speaker) {
      // The key includes the meeting, so one name heard in two meetings gets two different speaker
      // labels.
      auto [speaker, added] = speaker_labels_.try_emplace({candidate.meeting_id, *candidate.speaker});
      if (added) speaker->second = std::string(SPEAKER_LABEL_WORD) + " " + std::to_string(next_speaker_++);
      item.speaker = speaker->second;
    }
    item.citation_id = citation->second;
    item.meeting_id = candidate.meeting_id;
    item.chunk_id = candidate.chunk_id;
    item.kind = candidate.kind;
    item.text = candidate.text;
    item.meeting_title = title->second;
    item.started_at = candidate.meeting_started_at;
    item.start = candidate.start;
    item.offered_revision = candidate.revision;
    items.push_back(std::move(item));
  }
  return items;
}

void CitationAllocator::reset() {
  citation_labels_.clear();
  meeting_labels_.clear();
  speaker_labels_.clear();
  next_citation_ = next_meeting_ = next_speaker_ = 1;
}

}  // namespace elvarin::ask
