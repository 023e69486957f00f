// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "window_logic/account_scrub.h"

#include <exception>
#include <functional>

namespace elvarin::window_logic {

std::optional<std::string> backup_ack_account(const core::AppConfig& config,
                                              const std::optional<std::string>& last_bound_account) {
  if (config.cache_owner_id && !config.cache_owner_id->empty()) return config.cache_owner_id;
  if (last_bound_account && !last_bound_account->empty()) return last_bound_account;
  return std::nullopt;
}

void clear_account_content(const core::AppConfig& config, AccountScrubHooks& hooks) {
  std::exception_ptr first_failure;
  const auto step = [&](const std::function<void()>& run) {
    try {
      run();
    } catch (...) {
      if (!first_failure) first_failure = std::current_exception();
    }
  };

  std::optional<std::string> ack_account;
  step([&] { ack_account = backup_ack_account(config, hooks.backup_ack_account_id()); });
  step([&] { hooks.stop_pending_pairing(); });
  step([&] { hooks.forget_rotation_and_device_auth(); });
  step([&] { hooks.revoke_sensitive_dialogs(); });
  step([&] { hooks.forget_transport_authorities(); });
  step([&] { hooks.raise_protection_generation(); });
  if (ack_account) step([&] { hooks.clear_backup_ack(*ack_account); });
  step([&] { hooks.cancel_sealing_repair_owners(); });
  step([&] { hooks.reset_sealing_state(); });
  step([&] { hooks.clear_sealing_notice(); });
  step([&] { hooks.close_protection_model(); });
  step([&] { hooks.clear_protection_page(); });
  step([&] { hooks.discard_processing_results(); });
  step([&] { hooks.clear_key_status_readings(); });
  step([&] { hooks.release_custody_reconciliation(); });
  step([&] { hooks.clear_meeting_title(); });
  step([&] { hooks.reset_history_search(); });
  step([&] { hooks.clear_views_account_content(); });
  step([&] { hooks.drop_custody_restore_view(); });
  step([&] { hooks.forget_custody_restore_state(); });

  if (first_failure) std::rethrow_exception(first_failure);
}

}  // namespace elvarin::window_logic
