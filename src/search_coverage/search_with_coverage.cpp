// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "search_coverage/search_with_coverage.h"

#include "search_coverage/argument_checks.h"

namespace elvarin::search_coverage {

std::pair<std::vector<core::SearchHit>, SearchCoverage> search_meetings_with_coverage(
    std::span<const core::Meeting> meetings, std::string_view query, sealing::ContentMode content_mode,
    std::optional<std::string> account_id, int limit) {
  require_content_mode(content_mode);
  auto hits = core::search_meetings(meetings, query, limit);
  return {std::move(hits), SearchCoverage::for_local_pass(content_mode, std::move(account_id))};
}

std::pair<std::vector<core::SearchHit>, SearchCoverage> search_meetings_with_coverage(
    std::span<const core::Meeting* const> meetings, std::string_view query, sealing::ContentMode content_mode,
    std::optional<std::string> account_id, int limit) {
  require_content_mode(content_mode);
  auto hits = core::search_meetings(meetings, query, limit);
  return {std::move(hits), SearchCoverage::for_local_pass(content_mode, std::move(account_id))};
}

}  // namespace elvarin::search_coverage
