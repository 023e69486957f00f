// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ask/ask_candidate.h"
#include "core/json/json.h"
#include "core/meeting.h"

namespace elvarin::ask {

class AskCorpusIndex;

// Earlier turns of the conversation, oldest first. A turn offers a "role"
// and a text: its "text" member when it has one, else its "content"; a
// value that is not text counts as empty.
using AskHistory = std::vector<core::json::Value>;

// Query term to weight: the question's tokens at 1.0, then the tokens of
// the two most recent user turns not yet present at 0.5, stop words
// removed. Ordered by the terms' UTF-8 bytes, the order scoring sums in.
using AskQueryWeights = std::map<std::string, double>;

AskQueryWeights query_weights(std::string_view question, const AskHistory& history);

// Ranks the windows of the selected meetings against the question: BM25
// with a title and a speaker boost, one fixed total order, duplicates
// dropped. `scope` is "meeting" (the meetings whose id matches `meeting_id`
// without regard to letter case) or "all"; anything else is a
// core::ValueError. Pure and deterministic; any thread.
AskRankingResult rank(const std::vector<core::Meeting>& meetings, std::string_view question, const AskHistory& history,
                      std::string_view scope, const std::optional<std::string>& meeting_id,
                      std::int64_t skipped_unreadable = 0);

// `rank` under scope "all" over the index's snapshot, read from the index:
// the same result, without tokenising the corpus again.
AskRankingResult rank(const AskCorpusIndex& index, std::string_view question, const AskHistory& history);

}  // namespace elvarin::ask
