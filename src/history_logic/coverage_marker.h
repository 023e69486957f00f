// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <optional>

#include "history_logic/cloud_pass_state.h"
#include "sealing_vocabulary/content_mode.h"
#include "search_coverage/search_coverage.h"

namespace elvarin::history_logic {

// The marker the search pane shows, or none, in this order: a refusal
// marker from the server pass (when not complete) wins; a complete local
// marker shows nothing; a local marker other than local-only shows as it
// is; a local-only marker shows when its mode does not permit the server
// pass, and otherwise unless the pass succeeded: a pending or failed pass is
// never presented as an account-wide answer.
std::optional<search_coverage::SearchCoverage> marker_to_render(
    const search_coverage::SearchCoverage& local, const std::optional<search_coverage::SearchCoverage>& cloud_refusal,
    CloudPassState pass_state);

// Whether cached server hits must be dropped: never on the first observation
// (no previous mode), otherwise exactly when the server pass was permitted
// under the previous mode and is not under the current one. A change of
// account under one mode is the pane's acceptance context's to catch. A mode
// outside ContentMode is a core::TypeError.
bool cloud_results_are_stale(std::optional<sealing::ContentMode> previous, sealing::ContentMode current);

}  // namespace elvarin::history_logic
