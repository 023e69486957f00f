// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/meeting.h"
#include "core/search/meeting_search.h"
#include "sealing_vocabulary/content_mode.h"
#include "search_coverage/search_coverage.h"

namespace elvarin::search_coverage {

// The hits of core::search_meetings with the marker of the local pass. The
// marker comes back whether or not there are hits, so an empty answer on a
// protected account is never taken for proof that the account holds no
// match. The mode is checked before any meeting is read (core::TypeError).
std::pair<std::vector<core::SearchHit>, SearchCoverage> search_meetings_with_coverage(
    std::span<const core::Meeting> meetings, std::string_view query, sealing::ContentMode content_mode,
    std::optional<std::string> account_id, int limit = core::kDefaultSearchLimit);
// The same over meetings read in place.
std::pair<std::vector<core::SearchHit>, SearchCoverage> search_meetings_with_coverage(
    std::span<const core::Meeting* const> meetings, std::string_view query, sealing::ContentMode content_mode,
    std::optional<std::string> account_id, int limit = core::kDefaultSearchLimit);

}  // namespace elvarin::search_coverage
