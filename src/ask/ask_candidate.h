// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace elvarin::ask {

inline constexpr std::string_view kNotesKind = "notes";
inline constexpr std::string_view kTranscriptKind = "transcript";

// Where a window's text comes from: a notes section number (0 to 5) or a
// segment's position in the meeting, and code-point offsets into that
// unit's text (end exclusive).
struct AskSourceRange {
  std::int64_t unit_index = 0;
  std::int64_t start = 0;
  std::int64_t end = 0;
  bool operator==(const AskSourceRange&) const = default;
};

// One window of a meeting's text, as ranking sees it.
struct AskCandidate {
  std::string meeting_id;  // lower-cased
  std::string kind;        // kNotesKind or kTranscriptKind
  std::vector<AskSourceRange> ranges;
  std::string chunk_id;  // at most 64 code points
  std::string text;
  std::optional<std::string> speaker;  // the displayed name; none for notes
  std::optional<double> start;         // seconds; none for notes
  std::optional<std::int64_t> revision;
  std::string meeting_started_at;  // as stored
  double score = 0.0;
  std::int64_t score_key = 0;
  bool operator==(const AskCandidate&) const = default;
};

struct AskRankingStats {
  std::int64_t meetings_searched = 0;
  std::int64_t meetings_skipped_unreadable = 0;
  std::int64_t windows_eligible = 0;
  std::int64_t windows_scored_zero = 0;
  std::int64_t windows_deduped = 0;
  bool overview = false;
  bool operator==(const AskRankingStats&) const = default;
};

struct AskRankingResult {
  std::vector<AskCandidate> candidates;  // best first
  AskRankingStats stats;
  bool operator==(const AskRankingResult&) const = default;
};

}  // namespace elvarin::ask
