// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "window_logic/account_binding.h"

#include "window_logic/service_url.h"

namespace elvarin::window_logic {

bool account_binding_is_current(const core::AppConfig& config, std::string_view expected_account_id,
                                std::string_view expected_service_url, bool runtime_boundary_pending) {
  if (expected_account_id.empty() || expected_service_url.empty()) return false;
  if (runtime_boundary_pending || config.cache_cleanup_pending || config.authentication_transition_pending) {
    return false;
  }
  if (!config.cache_owner_id || *config.cache_owner_id != expected_account_id) return false;
  const auto service = normalized_service_url(config.server_url);
  return service && *service == expected_service_url;
}

std::optional<AccountBinding> current_account_binding(const core::AppConfig& config, bool runtime_boundary_pending) {
  if (!config.cache_owner_id || config.cache_owner_id->empty()) return std::nullopt;
  auto service = normalized_service_url(config.server_url);
  if (!service) return std::nullopt;
  if (!account_binding_is_current(config, *config.cache_owner_id, *service, runtime_boundary_pending)) {
    return std::nullopt;
  }
  return AccountBinding{*config.cache_owner_id, std::move(*service)};
}

}  // namespace elvarin::window_logic
