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

// What the content-mode read needs of the window; the window answers every
// hook. GUI thread.
class ContentModeHost {
 public:
  virtual ~ContentModeHost() = default;

  virtual bool shutdown_in_progress() = 0;
  // The account of record (the configuration's cache owner).
  virtual std::optional<std::string> cache_owner_id() = 0;
  // A clone of the session client for one worker; null: no session.
  virtual std::shared_ptr<api::ElvarinClient> client_for_worker() = 0;
  virtual void sync_auth_state() = 0;

  // What a read tells the window's other parts.
  virtual void sealing_repair_network_available() = 0;
  // The protection gate's re-check, on the next turn of the event loop.
  virtual void refresh_protection_gate_later() = 0;
  virtual void refresh_notes_generation_controls() = 0;
  virtual void refresh_note_style_admission() = 0;
  // History's gated cloud pass: the gate opened or the authority changed.
  virtual void authoritative_read_settled() = 0;
  // A read's result reached the window, whatever it was.
  virtual void content_mode_read_delivered() = 0;
  // The read ended in a fault that keeps the gate closed.
  virtual void authoritative_read_closed(const std::string& account_id, bool upgrade_required) = 0;
};

}  // namespace elvarin::ui
