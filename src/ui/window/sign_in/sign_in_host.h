// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "api/client/elvarin_client.h"
#include "api/session/device_credential.h"
#include "core/config/app_config.h"
#include "core/error.h"
#include "security/key_vault.h"

namespace elvarin::ui {

// What a sign-in needs of the window; the window answers every hook.
// Thread: GUI thread.
class SignInHost {
 public:
  virtual ~SignInHost() = default;

  virtual core::AppConfig& config() = 0;
  // Saves `record` as the whole configuration, off this thread while it
  // keeps serving events; throws what the write raised. The window's own
  // record is changed by the caller, here. False, saving nothing, when a
  // copy of the record taken meanwhile was saved first: that copy lacks
  // what `record` adds, so the caller saves again from the record.
  virtual bool save_config(const core::AppConfig& record) = 0;
  // The bound account's record, saved as save_config does; then the stored
  // pair (the new session's) is read off this thread too, and that read
  // answers the window's first looks at the session until the sign-in's
  // toast.
  virtual bool save_binding(const core::AppConfig& record) = 0;
  // Clears the session `client` stored, off this thread; throws what the
  // clear raised.
  virtual void end_session(const std::shared_ptr<api::ElvarinClient>& client) = 0;
  // The credential vault the session's token pair lives in; null: none,
  // and every sign-in fails before a request is sent.
  virtual std::shared_ptr<security::KeyVault> credential_vault() = 0;
  // The options of a new session client: transport, the plaintext
  // transport authority, the re-authentication coordinator. The sign-in
  // sets the server, token store and time-out itself.
  virtual api::ClientOptions client_options() = 0;

  virtual void revoke_sensitive_dialogs() = 0;
  virtual void set_cache_boundary_pending(bool pending) = 0;
  // Erases the previous account's local content; throws on failure.
  virtual void wipe_local_content() = 0;
  // Deletes the device-control credential; throws on failure.
  virtual void delete_device_credential() = 0;

  // The signed-in client becomes the window's session client.
  virtual void install_client(std::shared_ptr<api::ElvarinClient> client) = 0;
  // The History view's authority and the transport authority registry.
  virtual void forget_transport_authorities() = 0;
  virtual void sync_auth_state() = 0;
  virtual void refresh_access_gate() = 0;
  // A key-status reader, when one exists, forgets the account and re-arms.
  virtual void reset_key_status() = 0;
  virtual void release_custody_reconciliation() = 0;
  virtual void start_custody_reconcile() = 0;
  virtual void start_content_mode_refresh() = 0;
  virtual void start_sync() = 0;
  // Offers interrupted recordings after `delay` (a single shot).
  virtual void offer_recording_recovery_after(std::chrono::milliseconds delay) = 0;
  virtual void show_toast(const std::string& text) = 0;
};

}  // namespace elvarin::ui
