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

// What the live caption controller needs of the window. Every hook is the
// window's to answer: a composition that leaves one out does not build.
// GUI thread.
class LiveCaptionHost {
 public:
  virtual ~LiveCaptionHost() = default;

  // The account binding snapshot; none when the window has none.
  virtual std::optional<LiveBinding> account_binding() = 0;
  // Holding the account-data lock: the binding is still the current one.
  virtual bool binding_current(const LiveBinding& binding) = 0;
  // The configuration's account and canonical service URL are still these.
  virtual bool configured_for(const LiveBinding& binding) = 0;
  virtual std::optional<std::string> meeting_id() = 0;
  virtual std::optional<std::string> meeting_started_at() = 0;
  // A clone of the session client for the worker's thread; null: no session.
  virtual std::shared_ptr<api::ElvarinClient> client_for_worker() = 0;
  // The configuration copies, the source tag and the participant flag of
  // the recording being started (client, buffers, ids and stop are the
  // controller's to fill).
  virtual LiveWorkerSetup worker_setup() = 0;

  virtual bool recording() = 0;
  virtual bool capture_interrupted() = 0;
  // The recording's stop outcome ("processing", "recovery", ...), if any.
  virtual std::optional<std::string> stop_outcome() = 0;
  virtual bool content_blocked() = 0;

  // Sign-in state: refreshing may drop the window's client.
  virtual void refresh_sign_in_state() = 0;
  virtual bool has_client() = 0;
  virtual bool token_pair_present() = 0;

  // The window's 1,000 ms live activity timer.
  virtual void start_live_activity_timer() = 0;
  virtual void stop_live_activity_timer() = 0;

  virtual void show_main_window() = 0;
  virtual void show_record_page() = 0;
};

}  // namespace elvarin::ui
