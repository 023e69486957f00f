// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <QString>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "core/config/policy.h"
#include "sealing/sealed_content_adapters.h"

namespace elvarin::api {
class ElvarinClient;
}

namespace elvarin::ui {

// The owner a failed pass ran under: the cache owner and the protection
// generation.
struct SyncOwner {
  std::optional<std::string> cache_owner_id;
  std::uint64_t protection_generation = 0;

  friend bool operator==(const SyncOwner&, const SyncOwner&) = default;
};

// What the sync controller needs of the window. Every default is the
// closed answer: no session, nothing showing, the protection gate closed,
// nothing to refresh. GUI thread, except where a member says otherwise.
class SyncHost {
 public:
  virtual ~SyncHost() = default;

  // Admission.
  virtual bool shutdown_in_progress() { return false; }
  virtual bool update_launch_in_progress() { return false; }
  virtual bool credential_vault_failure_latched() { return false; }
  virtual void capture_credential_vault_failure() {}
  // A restore from recovery words is verifying for the current owner.
  virtual bool restore_verifying() { return false; }
  // A restore completed for the current owner with a baseline pending and
  // either a restore worker still running or no baseline pass reserved;
  // a reserved baseline pass is consumed (and the answer is false).
  virtual bool restore_reservation_blocks() { return false; }
  virtual bool protection_readonly() { return false; }
  virtual bool sealing_refusal_latched() { return false; }
  virtual bool protection_gate_open() { return false; }
  virtual bool device_locked() { return false; }
  virtual std::uint64_t protection_generation() { return 0; }
  // A clone of the session client for the pass thread; null: no session.
  virtual std::shared_ptr<api::ElvarinClient> client_for_worker() { return nullptr; }
  virtual sealing::SealedV2ReadinessSource sealed_v2_ready() { return {}; }
  // The window's content-mode provider, which the pass's sealed reads tell
  // of a sealed refusal. Any thread may use what it returns.
  virtual std::shared_ptr<sealing::ContentModeProvider> content_mode_provider() = 0;

  // Outcome.
  virtual void sync_auth_state() {}
  virtual bool signed_in() { return false; }
  virtual void clear_account_content() {}
  virtual void start_content_mode_refresh_retry_only() {}
  // A content-mode read was dispatched and its result is not in yet.
  virtual bool content_mode_result_pending() { return false; }
  virtual bool history_showing() { return false; }
  virtual void refresh_history() {}
  virtual void reload_settings_caches() {}
  // A pass released the cache boundary it found pending: the account's
  // content is shown now (what waited for it, such as recovery offers, runs).
  virtual void content_released() {}
  virtual void show_toast(const std::string& text) { (void)text; }
  // The failed pass's message, already escaped into markup so Qt's rich
  // text guess cannot read a server's words as markup: set it as it is.
  virtual void set_record_status_tool_tip(const QString& tool_tip) { (void)tool_tip; }
  virtual void refresh_access_gate(bool sync_failed) { (void)sync_failed; }
  virtual void show_custody_baseline_failure(const SyncOwner& owner) { (void)owner; }
  // The window's record changed in fields the pass wrote back; the window
  // saves it the way it saves its own changes.
  virtual void configuration_applied() {}

  // Policy: the recovery-recording retention, then the merged policy's
  // effects on the window (device lock, recovery words, export controls,
  // the settings view).
  virtual void purge_recording_recovery() {}
  virtual void apply_merged_policy(const core::Policy& policy, bool app_lock_newly_forced) {
    (void)policy;
    (void)app_lock_newly_forced;
  }

  // Erasure: revokes the account's pairing state. Any thread (the pass
  // thread during a boundary change or a remote wipe); must not block on
  // the GUI thread.
  virtual void revoke_pairing_for_cleanup() {}
};

}  // namespace elvarin::ui
