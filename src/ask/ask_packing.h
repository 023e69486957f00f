// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ask/ask_candidate.h"
#include "ask/ask_citation_allocator.h"
#include "ask/ask_corpus.h"
#include "ask/ask_corpus_index.h"
#include "ask/ask_evidence.h"
#include "ask/ask_ranking.h"
#include "core/meeting.h"
#include "sealing_vocabulary/content_mode.h"

namespace elvarin::ask {

// Whether Ask must send its own evidence: for sealing and sealed accounts.
bool ask_evidence_required(sealing::ContentMode mode) noexcept;

// "meeting" with a non-empty meeting id, or "all" without one; anything
// else is a caller fault (core::ValueError), never a user-facing refusal.
void check_scope(std::string_view scope, const std::optional<std::string>& meeting_id);

// Packs ranked windows into one bounded evidence set: a small scoped
// meeting whole, else the best candidates within 30 items and 36,000 code
// points, at most 4 per meeting under scope "all".
AskEvidence pack_evidence(const AskRankingResult& ranking, std::string_view scope,
                          const std::optional<std::string>& meeting_id, CitationAllocator& allocator,
                          const std::vector<core::Meeting>& meetings,
                          std::string_view meeting_label = DEFAULT_MEETING_LABEL,
                          const std::optional<AskFreshnessMap>& freshness = std::nullopt, bool empty_query = false);

// Ranks the snapshot against the question and packs the result.
AskEvidence automatic_evidence(const AskCorpusSnapshot& snapshot, std::string_view question, const AskHistory& history,
                               std::string_view scope, const std::optional<std::string>& meeting_id,
                               CitationAllocator& allocator, std::string_view meeting_label = DEFAULT_MEETING_LABEL);
// The same, ranking scope "all" from the index of the snapshot: a question
// then reads only its own terms' postings.
AskEvidence automatic_evidence(const AskCorpusIndex& index, std::string_view question, const AskHistory& history,
                               std::string_view scope, const std::optional<std::string>& meeting_id,
                               CitationAllocator& allocator, std::string_view meeting_label = DEFAULT_MEETING_LABEL);
inline AskEvidence select_automatic_evidence(const AskCorpusSnapshot& snapshot, std::string_view question,
                                             const AskHistory& history, std::string_view scope,
                                             const std::optional<std::string>& meeting_id, CitationAllocator& allocator,
                                             std::string_view meeting_label = DEFAULT_MEETING_LABEL) {
  return automatic_evidence(snapshot, question, history, scope, meeting_id, allocator, meeting_label);
}

// Refuses (revision_changed, with the pre-send flag) unless every packed
// meeting is still held, out of Trash and at the revision it was offered
// from. Meeting ids compare without regard to letter case.
void recheck_packed_sources(const std::map<std::string, std::optional<std::int64_t>>& packed,
                            const AskFreshnessMap& fresh);

}  // namespace elvarin::ask
