// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <array>
#include <exception>
#include <optional>
#include <string>
#include <string_view>

#include "sealing_vocabulary/content_mode.h"
#include "search_coverage/search_coverage.h"

namespace elvarin::history_logic {

// The reasons a 409 carries when the server refused a search for coverage.
inline constexpr std::array<std::string_view, 4> kSearchRefusalReasons = {
    "content_sealed", "client_upgrade_required", "representation_conflict", "sealed_v2_ready_refused"};

// Whether a failed server pass is a coverage refusal: the client's
// ContentSealedError and UpgradeRequiredError, or a backend error of status
// 409 whose code, conflict reason or any text extension value is one of
// kSearchRefusalReasons. Every other failure (transport, time-out, lost
// session, local refusal, any other 409) is an honest failure. The error's
// own reason decides; the account's mode is never consulted.
bool is_search_refusal(const std::exception& error) noexcept;
bool is_search_refusal(const std::exception_ptr& error) noexcept;

// The refusal marker for a failed pass, issued under `content_mode` for
// `account_id`; none when the failure is not a refusal. No text of the error
// reaches the marker.
std::optional<search_coverage::SearchCoverage> classify_cloud_search_failure(const std::exception& error,
                                                                             sealing::ContentMode content_mode,
                                                                             std::optional<std::string> account_id);
std::optional<search_coverage::SearchCoverage> classify_cloud_search_failure(const std::exception_ptr& error,
                                                                             sealing::ContentMode content_mode,
                                                                             std::optional<std::string> account_id);

}  // namespace elvarin::history_logic
