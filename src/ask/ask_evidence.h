// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ask/ask_corpus.h"

namespace elvarin::ask {

inline constexpr std::size_t MAX_EVIDENCE = 30;
inline constexpr std::size_t MAX_CONTEXT_CHARS = 36000;
inline constexpr std::size_t MAX_QUESTION_CHARS = 2000;
inline constexpr std::size_t MAX_HISTORY_TURNS = 8;
inline constexpr std::size_t MAX_HISTORY_TURN_CHARS = 4000;
inline constexpr std::size_t ASK_REQUEST_BODY_LIMIT = 2097152;
inline constexpr std::string_view ASK_PATH = "/v1/ask";
// Items one meeting may hold under scope "all".
inline constexpr std::size_t MAX_ITEMS_PER_MEETING = 4;
inline constexpr std::int64_t MAX_LABEL_NUMBER = 9999;
inline constexpr std::string_view SPEAKER_LABEL_WORD = "Speaker";
inline constexpr std::string_view DEFAULT_MEETING_LABEL = "Meeting";

// (meeting id, chunk id), one passage of one meeting.
using SourceIdentity = std::pair<std::string, std::string>;
// (meeting id, speaker name or positional label).
using MeetingSpeaker = std::pair<std::string, std::string>;

// One evidence item as it goes on the wire, with positional labels in place
// of the meeting's title and the speaker's name.
struct EvidenceItem {
  std::string citation_id;  // "E" and a number
  std::string meeting_id;
  std::string chunk_id;
  std::string kind;           // "transcript" or "notes"
  std::string text;           // verbatim
  std::string meeting_title;  // positional
  std::string started_at;
  std::optional<std::string> speaker;  // positional
  std::optional<double> start;
  std::optional<std::int64_t> offered_revision;  // never sent
  SourceIdentity source_identity() const { return {meeting_id, chunk_id}; }
  bool operator==(const EvidenceItem&) const = default;
};

struct PackingCounters {
  std::int64_t meetings_searched = 0;
  std::int64_t meetings_skipped_unreadable = 0;
  std::int64_t meetings_represented = 0;
  std::int64_t windows_eligible = 0;
  std::int64_t windows_packed = 0;
  std::int64_t windows_dropped_budget = 0;
  std::int64_t windows_dropped_diversity = 0;
  std::int64_t windows_deduped = 0;
  std::int64_t windows_scored_zero = 0;
  bool overview = false;
  bool operator==(const PackingCounters&) const = default;
};

// One bounded, ordered evidence set for one question. The title and speaker
// maps stay on the device: they only render citations.
struct AskEvidence {
  std::vector<EvidenceItem> items;  // in submission order
  std::int64_t text_code_points = 0;
  std::string meeting_label = std::string(DEFAULT_MEETING_LABEL);
  std::map<std::string, std::string> meeting_titles;     // positional
  std::map<std::string, std::string> local_titles;       // real, non-blank
  std::map<MeetingSpeaker, std::string> speaker_labels;  // real name -> positional
  std::map<MeetingSpeaker, std::string> local_speakers;  // positional -> real name
  std::map<std::string, std::optional<std::int64_t>> offered_revisions;
  std::string coverage = "none";  // "none", "partial" or "complete"
  PackingCounters packing;
  bool empty_query = false;
  SharedFreshness freshness;  // the snapshot's, shared

  std::size_t chunk_count() const noexcept { return items.size(); }
  bool is_empty() const noexcept { return items.empty(); }
  std::vector<SourceIdentity> source_identities() const;
  std::map<SourceIdentity, std::string> citation_map() const;
  const PackingCounters& counters() const noexcept { return packing; }
  bool operator==(const AskEvidence&) const = default;
};

}  // namespace elvarin::ask
