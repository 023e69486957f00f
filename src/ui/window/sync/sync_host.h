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

// What the sync controller needs of the window; the window answers every
// hook. GUI thread, except where a member says otherwise.
class SyncHost {
 public:
  virtual ~SyncHost() = default;

  // Admission.
  virtual bool shutdown_in_progress() = 0;
  virtual bool update_launch_in_progress() = 0;
  virtual bool credential_vault_failure_latched() = 0;
  virtual void capture_credential_vault_failure() = 0;
  // A restore from recovery words is verifying for the current owner.
  virtual bool restore_verifying() = 0;
  // A restore completed for the current owner with a baseline pending and
  // either a restore worker still running or no baseline pass reserved;
  // a reserved baseline pass is consumed (and the answer is false).
  virtual bool restore_reservation_blocks() = 0;
  virtual bool protection_readonly() = 0;
  virtual bool sealing_refusal_latched() = 0;
  virtual bool protection_gate_open() = 0;
  virtual bool device_locked() = 0;
  virtual std::uint64_t protection_generation() = 0;
  // A clone of the session client for the pass thread; null: no session.
  virtual std::shared_ptr<api::ElvarinClient> client_for_worker() = 0;
  virtual sealing::SealedV2ReadinessSource sealed_v2_ready() = 0;
  // The window's content-mode provider, which the pass's sealed reads tell
  // of a sealed refusal. Any thread may use what it returns.
  virtual std::shared_ptr<sealing::ContentModeProvider> content_mode_provider() = 0;

  // Outcome.
  virtual void sync_auth_state() = 0;
  // The same at a pass's end, given whether the pass found the session's
  // pair still stored (none: it did not read it).
  virtual void sync_auth_state_after_pass(std::optional<bool> pair_stored) = 0;
  virtual bool signed_in() = 0;
  virtual void clear_account_content() = 0;
  virtual void start_content_mode_refresh_retry_only() = 0;
  // A content-mode read was dispatched and its result is not in yet.
  virtual bool content_mode_result_pending() = 0;
  virtual bool history_showing() = 0;
  virtual void refresh_history() = 0;
  virtual void reload_settings_caches() = 0;
  // A pass released the cache boundary it found pending: the account's
  // content is shown now (what waited for it, such as recovery offers, runs).
  virtual void content_released() = 0;
  virtual void show_toast(const std::string& text) = 0;
  // The failed pass's message as a tool tip that shows it as written
  // (sync_failure_tool_tip): set it as it is.
  virtual void set_record_status_tool_tip(const QString& tool_tip) = 0;
  virtual void refresh_access_gate(bool sync_failed) = 0;
  virtual void show_custody_baseline_failure(const SyncOwner& owner) = 0;
  // The window's record changed in fields the pass wrote back; the window
  // saves it the way it saves its own changes.
  virtual void configuration_applied() = 0;

  // Policy: the recovery-recording retention, then the merged policy's
  // effects on the window (device lock, recovery words, export controls,
  // the settings view).
  virtual void purge_recording_recovery() = 0;
  virtual void apply_merged_policy(const core::Policy& policy, bool app_lock_newly_forced) = 0;

  // Erasure: revokes the account's pairing state. Any thread (the pass
  // thread during a boundary change or a remote wipe); must not block on
  // the GUI thread.
  virtual void revoke_pairing_for_cleanup() = 0;
};

}  // namespace elvarin::ui
