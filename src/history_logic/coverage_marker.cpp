// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "history_logic/coverage_marker.h"

#include "search_coverage/argument_checks.h"
#include "search_coverage/cloud_search_permission.h"

namespace elvarin::history_logic {

using search_coverage::SearchCoverage;
using search_coverage::SearchCoverageKind;

std::optional<SearchCoverage> marker_to_render(const SearchCoverage& local,
                                               const std::optional<SearchCoverage>& cloud_refusal,
                                               CloudPassState pass_state) {
  if (cloud_refusal && !cloud_refusal->is_complete()) return SearchCoverage::combine(local, cloud_refusal);
  if (local.is_complete()) return std::nullopt;
  if (local.kind() != SearchCoverageKind::LOCAL_ONLY) return local;
  if (!search_coverage::cloud_search_permitted(local.content_mode())) return local;
  if (pass_state == CloudPassState::SUCCEEDED) return std::nullopt;
  return local;
}

bool cloud_results_are_stale(std::optional<sealing::ContentMode> previous, sealing::ContentMode current) {
  search_coverage::require_content_mode(current);
  if (!previous) return false;
  return search_coverage::cloud_search_permitted(*previous) && !search_coverage::cloud_search_permitted(current);
}

}  // namespace elvarin::history_logic
