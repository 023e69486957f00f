// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ask/ask_candidate.h"
#include "ask/ask_ranking.h"
#include "core/meeting.h"

namespace elvarin::ask::testing {

// Straightforward forms of `windows` and `rank`, kept to check the fast
// ones against.
std::vector<AskCandidate> reference_windows(const core::Meeting& meeting);
AskRankingResult reference_rank(const std::vector<core::Meeting>& meetings, std::string_view question,
                                const AskHistory& history, std::string_view scope,
                                const std::optional<std::string>& meeting_id, std::int64_t skipped_unreadable = 0);

}  // namespace elvarin::ask::testing
