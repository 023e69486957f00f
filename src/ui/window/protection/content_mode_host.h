// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace elvarin::api {
class ElvarinClient;
}

namespace elvarin::ui {

// What the content-mode read needs of the window. Every default is the
// closed answer: shutting down, no account, no session, nothing to tell.
// GUI thread.
class ContentModeHost {
 public:
  virtual ~ContentModeHost() = default;

  virtual bool shutdown_in_progress() { return true; }
  // The account of record (the configuration's cache owner).
  virtual std::optional<std::string> cache_owner_id() { return std::nullopt; }
  // A clone of the session client for one worker; null: no session.
  virtual std::shared_ptr<api::ElvarinClient> client_for_worker() { return nullptr; }
  // The window's own session client as it stands, without building one.
  virtual std::shared_ptr<api::ElvarinClient> session_client() { return nullptr; }
  virtual void sync_auth_state() {}

  // What a read tells the window's other parts.
  virtual void sealing_repair_network_available() {}
  // The protection gate's re-check, on the next turn of the event loop.
  virtual void refresh_protection_gate_later() {}
  virtual void refresh_notes_generation_controls() {}
  virtual void refresh_note_style_admission() {}
  // History's gated cloud pass: the gate opened or the authority changed.
  virtual void authoritative_read_settled() {}
  // A read's result reached the window, whatever it was.
  virtual void content_mode_read_delivered() {}
  // The read ended in a fault that keeps the gate closed.
  virtual void authoritative_read_closed(const std::string& account_id, bool upgrade_required) {
    (void)account_id;
    (void)upgrade_required;
  }
};

}  // namespace elvarin::ui
