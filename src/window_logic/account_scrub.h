// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <optional>
#include <string>

#include "core/config/app_config.h"

namespace elvarin::window_logic {

// The account-bound surfaces the window clears at an account boundary. Each
// hook defaults to nothing, the answer of a surface that was never built
// (pairing, sealing notice, protection model and page, custody views).
// GUI thread.
class AccountScrubHooks {
 public:
  virtual ~AccountScrubHooks() = default;

  // The account the custody services last bound, when any.
  virtual std::optional<std::string> backup_ack_account_id() const { return std::nullopt; }

  virtual void stop_pending_pairing() {}
  virtual void forget_rotation_and_device_auth() {}
  virtual void revoke_sensitive_dialogs() {}
  // The History view's transport authority and the authority registry.
  virtual void forget_transport_authorities() {}
  virtual void raise_protection_generation() {}
  virtual void clear_backup_ack(const std::string& account_id) { (void)account_id; }
  virtual void cancel_sealing_repair_owners() {}
  // A fresh refusal latch; the presented state, enrolment key and read owner forgotten.
  virtual void reset_sealing_state() {}
  virtual void clear_sealing_notice() {}
  // Closes and forgets the protection model and resets the gate's state.
  virtual void close_protection_model() {}
  virtual void clear_protection_page() {}
  // Parks every pipeline whose binding is no longer current, retires the
  // error card and shows the record page.
  virtual void discard_processing_results() {}
  virtual void clear_key_status_readings() {}
  virtual void release_custody_reconciliation() {}
  virtual void clear_meeting_title() {}
  virtual void reset_history_search() {}
  // Settings, note styles, custody status and custody restore views.
  virtual void clear_views_account_content() {}
  virtual void drop_custody_restore_view() {}
  // The restore owner, evidence and service builder, so no attempt budget
  // crosses a sign-out, and the restore lane's references.
  virtual void forget_custody_restore_state() {}
};

// The account whose backup acknowledgement the scrub erases: the recorded
// cache owner, else the account the custody services last bound.
std::optional<std::string> backup_ack_account(const core::AppConfig& config,
                                              const std::optional<std::string>& last_bound_account);

// Clears every account-bound surface in the fixed order: sessions and
// dialogs first, then the protection generation moves on, then protection,
// processing, custody and the views. A hook that raises does not leave the
// later surfaces showing the previous account: every step runs, and the
// first failure is raised afterwards.
void clear_account_content(const core::AppConfig& config, AccountScrubHooks& hooks);

}  // namespace elvarin::window_logic
