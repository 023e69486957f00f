// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "ui/window/recording/live_caption_worker.h"

namespace elvarin::api {
class ElvarinClient;
}

namespace elvarin::ui {

// The account a live pass runs for: captured at start, checked on every result.
struct LiveBinding {
  std::string account_id;
  std::string service_url;  // canonical

  friend bool operator==(const LiveBinding&, const LiveBinding&) = default;
};

// What the live caption controller needs of the window. Every default is
// the closed answer: no binding, no meeting, no session, not recording.
// GUI thread.
class LiveCaptionHost {
 public:
  virtual ~LiveCaptionHost() = default;

  // The account binding snapshot; none when the window has none.
  virtual std::optional<LiveBinding> account_binding() { return std::nullopt; }
  // Holding the account-data lock: the binding is still the current one.
  virtual bool binding_current(const LiveBinding& binding) {
    (void)binding;
    return false;
  }
  // The configuration's account and canonical service URL are still these.
  virtual bool configured_for(const LiveBinding& binding) {
    (void)binding;
    return false;
  }
  virtual std::optional<std::string> meeting_id() { return std::nullopt; }
  virtual std::optional<std::string> meeting_started_at() { return std::nullopt; }
  // A clone of the session client for the worker's thread; null: no session.
  virtual std::shared_ptr<api::ElvarinClient> client_for_worker() { return nullptr; }
  // The configuration copies, the source tag and the participant flag of
  // the recording being started (client, buffers, ids and stop are the
  // controller's to fill).
  virtual LiveWorkerSetup worker_setup() { return {}; }

  virtual bool recording() { return false; }
  virtual bool capture_interrupted() { return false; }
  // The recording's stop outcome ("processing", "recovery", ...), if any.
  virtual std::optional<std::string> stop_outcome() { return std::nullopt; }
  virtual bool content_blocked() { return true; }

  // Sign-in state: refreshing may drop the window's client.
  virtual void refresh_sign_in_state() {}
  virtual bool has_client() { return false; }
  virtual bool token_pair_present() { return false; }

  // The window's 1,000 ms live activity timer.
  virtual void start_live_activity_timer() {}
  virtual void stop_live_activity_timer() {}

  virtual void show_main_window() {}
  virtual void show_record_page() {}
};

}  // namespace elvarin::ui
