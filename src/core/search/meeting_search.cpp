// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "core/search/meeting_search.h"

#include <cstddef>
#include <limits>
#include <string>

#include "core/search/search_needle.h"
#include "core/search/snippet.h"

namespace elvarin::core {
namespace {

constexpr std::string_view kOwnerSeparator = " \u2014 ";

const std::string& renamed(const Meeting& meeting, const std::string& label) {
  return speaker_display_name(meeting, label);
}

// Appends a hit when `text` matches; true when it did.
bool add_if_match(std::vector<SearchHit>& hits, const SearchNeedle& needle, const Meeting& meeting, const char* kind,
                  std::string_view text) {
  const auto match = needle.find_in(text);
  if (!match) return false;
  hits.push_back(SearchHit{meeting.id, meeting.title, kind, search_snippet(text, match->index, match->length),
                           std::nullopt, std::nullopt});
  return true;
}

// Notes hits of one meeting in their fixed text order, stopping once `hits`
// holds `limit` entries. True when the limit was reached.
bool add_notes_hits(std::vector<SearchHit>& hits, const SearchNeedle& needle, const Meeting& meeting,
                    std::size_t limit) {
  const Notes& notes = *meeting.notes;
  auto add = [&](std::string_view text) {
    add_if_match(hits, needle, meeting, kHitKindNotes, text);
    return hits.size() >= limit;
  };
  if (!notes.summary.empty() && add(notes.summary)) return true;
  for (const auto& point : notes.key_points) {
    if (add(point)) return true;
  }
  for (const auto& item : notes.action_items) {
    const std::string* owner = item.owner ? &renamed(meeting, *item.owner) : nullptr;
    if (owner == nullptr || owner->empty()) {
      if (add(item.description)) return true;
      continue;
    }
    std::string shown;
    shown.reserve(item.description.size() + kOwnerSeparator.size() + owner->size());
    shown.append(item.description).append(kOwnerSeparator).append(*owner);
    if (add(shown)) return true;
  }
  for (const auto& decision : notes.decisions) {
    if (add(decision)) return true;
  }
  for (const auto& qa : notes.questions_and_answers) {
    if (add(qa.question)) return true;
    if (qa.answer && !qa.answer->empty() && add(*qa.answer)) return true;
  }
  for (const auto& follow_up : notes.follow_ups) {
    if (add(follow_up)) return true;
  }
  return false;
}

// Transcript hits of one meeting, stopping once `hits` holds `limit` entries.
void add_transcript_hits(std::vector<SearchHit>& hits, const SearchNeedle& needle, const Meeting& meeting,
                         std::size_t limit) {
  for (const Segment& segment : meeting.transcript.segments) {
    if (hits.size() >= limit) return;
    const auto match = needle.find_in(segment.text);
    if (!match) continue;
    hits.push_back(SearchHit{meeting.id, meeting.title, kHitKindTranscript,
                             search_snippet(segment.text, match->index, match->length),
                             renamed(meeting, segment.speaker), segment.start});
  }
}

const Meeting& at(const Meeting& meeting) { return meeting; }
const Meeting& at(const Meeting* meeting) { return *meeting; }

template <class Range>
std::vector<SearchHit> search_in(const Range& meetings, std::string_view query, int limit) {
  std::vector<SearchHit> hits;
  if (limit <= 0) return hits;
  const SearchNeedle needle(query);
  if (needle.empty()) return hits;
  const auto bound = static_cast<std::size_t>(limit);

  for (const auto& entry : meetings) {
    const Meeting& meeting = at(entry);
    add_if_match(hits, needle, meeting, kHitKindTitle, meeting.title);
    if (hits.size() >= bound) return hits;
  }
  for (const auto& entry : meetings) {
    const Meeting& meeting = at(entry);
    if (meeting.notes && add_notes_hits(hits, needle, meeting, bound)) return hits;
  }
  for (const auto& entry : meetings) {
    add_transcript_hits(hits, needle, at(entry), bound);
    if (hits.size() >= bound) break;
  }
  return hits;
}

}  // namespace

std::vector<SearchHit> search_meetings(std::span<const Meeting> meetings, std::string_view query, int limit) {
  return search_in(meetings, query, limit);
}

std::vector<SearchHit> search_meetings(std::span<const Meeting* const> meetings, std::string_view query, int limit) {
  return search_in(meetings, query, limit);
}

const std::string& speaker_display_name(const Meeting& meeting, const std::string& label) {
  const auto it = meeting.speaker_renames.find(label);
  return it == meeting.speaker_renames.end() ? label : it->second;
}

std::vector<SearchHit> search_transcript(const Meeting& meeting, std::string_view query) {
  std::vector<SearchHit> hits;
  const SearchNeedle needle(query);
  if (needle.empty()) return hits;
  add_transcript_hits(hits, needle, meeting, std::numeric_limits<std::size_t>::max());
  return hits;
}

}  // namespace elvarin::core
