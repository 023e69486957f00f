// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>

#include "api/client/elvarin_client.h"
#include "api/session/device_credential.h"
#include "core/config/app_config.h"
#include "core/error.h"
#include "security/key_vault.h"

namespace elvarin::ui {

// What a sign-in needs of the window. Every hook but config() has a
// default: the no-op, or the closed answer where a no-op would let another
// account's data show (wiping local content fails unless the window does
// it). Thread: GUI thread.
class SignInHost {
 public:
  virtual ~SignInHost() = default;

  virtual core::AppConfig& config() = 0;
  // Saves the whole configuration; throws what the write raised.
  virtual void save_config() { config().save(); }
  // The credential vault the session's token pair lives in; null: none,
  // and every sign-in fails before a request is sent.
  virtual std::shared_ptr<security::KeyVault> credential_vault() { return nullptr; }
  // The options of a new session client: transport, the plaintext
  // transport authority, the re-authentication coordinator. The sign-in
  // sets the server, token store and time-out itself.
  virtual api::ClientOptions client_options() { return {}; }

  virtual void revoke_sensitive_dialogs() {}
  virtual void set_cache_boundary_pending(bool pending) { (void)pending; }
  // Erases the previous account's local content; throws on failure.
  virtual void wipe_local_content() { throw core::RuntimeError("Local content cannot be erased by this window."); }
  // Deletes the device-control credential; throws on failure.
  virtual void delete_device_credential() {
    const auto vault = credential_vault();
    if (!vault) throw core::RuntimeError("No credential vault is available.");
    api::DeviceCredentialStore(vault).clear();
  }

  // The signed-in client becomes the window's session client.
  virtual void install_client(std::shared_ptr<api::ElvarinClient> client) { (void)client; }
  // The History view's authority and the transport authority registry.
  virtual void forget_transport_authorities() {}
  virtual void sync_auth_state() {}
  virtual void refresh_access_gate() {}
  // A key-status reader, when one exists, forgets the account and re-arms.
  virtual void reset_key_status() {}
  virtual void release_custody_reconciliation() {}
  virtual void start_custody_reconcile() {}
  virtual void start_content_mode_refresh() {}
  virtual void start_sync() {}
  // Offers interrupted recordings after `delay` (a single shot).
  virtual void offer_recording_recovery_after(std::chrono::milliseconds delay) { (void)delay; }
  virtual void show_toast(const std::string& text) { (void)text; }
};

}  // namespace elvarin::ui
