// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/config/app_config.h"

namespace elvarin::window_logic {

// The account and service a piece of work started for. It does not tell two
// sessions of one account apart: work that must not cross sessions also
// captures the client's credential boundary and the protection generation.
struct AccountBinding {
  std::string account_id;   // cache_owner_id exactly as stored
  std::string service_url;  // normalized_service_url of server_url

  bool operator==(const AccountBinding&) const = default;
};

// True only while the expected pair still holds: both non-empty, no
// run-time boundary, no pending cleanup or sign-in transition, the same
// cache owner (exact text) and the same canonical service URL.
bool account_binding_is_current(const core::AppConfig& config, std::string_view expected_account_id,
                                std::string_view expected_service_url, bool runtime_boundary_pending);

// The binding the configuration holds now, or absent when there is no owner,
// the service URL is unusable or the binding would not be current.
std::optional<AccountBinding> current_account_binding(const core::AppConfig& config, bool runtime_boundary_pending);

}  // namespace elvarin::window_logic
