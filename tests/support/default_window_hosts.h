// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
// The window's hosts with the closed answers, for test and benchmark fakes
// that override only what they watch. The window itself implements every
// hook: these defaults never reach the program.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "api/session/device_credential.h"
#include "core/error.h"
#include "ui/window/protection/content_mode_host.h"
#include "ui/window/sign_in/sign_in_host.h"
#include "ui/window/sync/sync_host.h"

namespace elvarin::test_support {

// No session, nothing showing, the protection gate closed, nothing to refresh.
class DefaultSyncHost : public ui::SyncHost {
 public:
  // Says the window is running, where DefaultContentModeHost says it is shutting down; a fake that
  // tests shutdown has to override this.
  bool shutdown_in_progress() override { return false; }
  bool update_launch_in_progress() override { return false; }
  bool credential_vault_failure_latched() override { return false; }
  void capture_credential_vault_failure() override {}
  bool restore_verifying() override { return false; }
  bool restore_reservation_blocks() override { return false; }
  bool protection_readonly() override { return false; }
  bool sealing_refusal_latched() override { return false; }
  // Closed although the locked and readonly answers are false too, so a fake that needs an open
  // gate has to override this hook itself.
  bool protection_gate_open() override { return false; }
  bool device_locked() override { return false; }
  // Constant, so two reads around a piece of work never differ; a fake that tests a change of
  // generation has to return a new number itself.
  std::uint64_t protection_generation() override { return 0; }
  std::shared_ptr<api::ElvarinClient> client_for_worker() override { return nullptr; }
  sealing::SealedV2ReadinessSource sealed_v2_ready() override { return {}; }
  void sync_auth_state() override {}
  // Drops the argument and forwards through the virtual call, so a fake that overrides just
  // sync_auth_state() also sees the calls made after a pass. An override of this hook ends that
  // unless it forwards too.
  void sync_auth_state_after_pass(std::optional<bool>) override { sync_auth_state(); }
  bool signed_in() override { return false; }
  void clear_account_content() override {}
  void start_content_mode_refresh_retry_only() override {}
  bool content_mode_result_pending() override { return false; }
  bool history_showing() override { return false; }
  void refresh_history() override {}
  void reload_settings_caches() override {}
  void content_released() override {}
  void show_toast(const std::string&) override {}
  void set_record_status_tool_tip(const QString&) override {}
  void refresh_access_gate(bool) override {}
  void show_custody_baseline_failure(const ui::SyncOwner&) override {}
  void configuration_applied() override {}
  void purge_recording_recovery() override {}
  void apply_merged_policy(const core::Policy&, bool) override {}
  void revoke_pairing_for_cleanup() override {}
};

// Shutting down, no account, no session, nothing to tell.
class DefaultContentModeHost : public ui::ContentModeHost {
 public:
  // Answers true, the opposite of DefaultSyncHost, so a fake whose test needs a live window must
  // override this as well as the client and the owner.
  bool shutdown_in_progress() override { return true; }
  // No value means no account at all, which differs from an account whose id is an empty string.
  std::optional<std::string> cache_owner_id() override { return std::nullopt; }
  std::shared_ptr<api::ElvarinClient> client_for_worker() override { return nullptr; }
  void sync_auth_state() override {}
  void sealing_repair_network_available() override {}
  void refresh_protection_gate_later() override {}
  void refresh_notes_generation_controls() override {}
  void refresh_note_style_admission() override {}
  void authoritative_read_settled() override {}
  void content_mode_read_delivered() override {}
  void authoritative_read_closed(const std::string&, bool) override {}
};

// A sign-in's window that saves through AppConfig::save(), has no vault and
// cannot erase local content; the fake gives config().
class DefaultSignInHost : public ui::SignInHost {
 public:
  // Never answers false: a failing save() shows itself as an exception that passes through to the
  // caller. A fake that tests a refused save must return false itself.
  bool save_config(const core::AppConfig& record) override {
    record.save();
    return true;
  }
  // Goes through the virtual save_config(), so one override there catches both kinds of save.
  bool save_binding(const core::AppConfig& record) override { return save_config(record); }
  // Clears the session with the client's own coordinator and token store. The client is
  // dereferenced unchecked and so must not be null.
  void end_session(const std::shared_ptr<api::ElvarinClient>& client) override {
    client->coordinator()->clear_session(*client->token_store());
  }
  std::shared_ptr<security::KeyVault> credential_vault() override { return nullptr; }
  api::ClientOptions client_options() override { return {}; }
  void revoke_sensitive_dialogs() override {}
  void set_cache_boundary_pending(bool) override {}
  // Throws because a quiet return would let the caller take the content as erased.
  void wipe_local_content() override { throw core::RuntimeError("Local content cannot be erased by this window."); }
  // Asks the virtual credential_vault(), so a fake that supplies a vault there gets a working
  // deletion without overriding this. With the default null vault it throws before a store is
  // built.
  void delete_device_credential() override {
    const auto vault = credential_vault();
    if (!vault) throw core::RuntimeError("No credential vault is available.");
    api::DeviceCredentialStore(vault).clear();
  }
  void install_client(std::shared_ptr<api::ElvarinClient>) override {}
  void forget_transport_authorities() override {}
  void sync_auth_state() override {}
  void refresh_access_gate() override {}
  void reset_key_status() override {}
  void release_custody_reconciliation() override {}
  void start_custody_reconcile() override {}
  void start_content_mode_refresh() override {}
  void start_sync() override {}
  void offer_recording_recovery_after(std::chrono::milliseconds) override {}
  void show_toast(const std::string&) override {}
};

}  // namespace elvarin::test_support
