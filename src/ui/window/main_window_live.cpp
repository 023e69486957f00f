// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
// The window's side of live captions: the bridge the controller reaches
// the window through, and the window members that hand over to it.
#include <QFrame>
#include <QLabel>
#include <QPushButton>
#include <QTimer>

#include "api/client/elvarin_client.h"
#include "transcription/transcriber.h"
#include "ui/record/record_page.h"
#include "ui/window/main_window.h"
#include "ui/window/recording/live_caption_controller.h"
#include "ui/window/recording/recording_controller.h"
#include "window_logic/service_url.h"

namespace elvarin::ui {

class MainWindow::LiveBridge final : public LiveCaptionHost {
 public:
  explicit LiveBridge(MainWindow& window) : window_(window) {}

  std::optional<LiveBinding> account_binding() override {
    const std::optional<window_logic::AccountBinding> binding = window_.snapshot_account_binding();
    if (!binding) return std::nullopt;
    return LiveBinding{binding->account_id, binding->service_url};
  }
  bool binding_current(const LiveBinding& binding) override {
    std::lock_guard lock(window_.account_data_lock());
    return window_.worker_binding_is_current(binding.account_id, binding.service_url);
  }
  bool configured_for(const LiveBinding& binding) override {
    return window_.config_.cache_owner_id == binding.account_id &&
           window_logic::normalized_service_url(window_.config_.server_url) == binding.service_url;
  }
  std::optional<std::string> meeting_id() override { return window_.live_meeting_.meeting_id; }
  std::optional<std::string> meeting_started_at() override { return window_.live_meeting_.started_at; }
  std::shared_ptr<api::ElvarinClient> client_for_worker() override { return window_.client_for_worker(); }
  LiveWorkerSetup worker_setup() override {
    LiveWorkerSetup setup;
    setup.data_dir = window_.config_.data_dir;
    setup.server_url = window_.config_.server_url;
    setup.cache_owner_id = window_.config_.cache_owner_id;
    setup.language = window_.config_.language;
    const bool mac = window_.platform_ == WindowPlatform::kMacOS;
    setup.source = transcription::meeting_source(!window_.live_meeting_.mic_only, true, mac ? "darwin" : "win32");
    setup.participant_notification_confirmed = window_.live_meeting_.participant_notification_confirmed;
    return setup;
  }
  bool recording() override { return window_.recording_; }
  bool capture_interrupted() override {
    return window_.recording_controller_ && window_.recording_controller_->capture_interrupted();
  }
  std::optional<std::string> stop_outcome() override {
    if (window_.capture_stop_outcome_) return window_.capture_stop_outcome_;
    if (window_.recording_controller_) {
      if (const auto outcome = window_.recording_controller_->capture_stop_outcome()) {
        return std::string(to_token(*outcome));
      }
    }
    return std::nullopt;
  }
  bool content_blocked() override { return !window_.content_open_->load(); }
  void refresh_sign_in_state() override { window_.sync_auth_state(); }
  bool has_client() override { return window_.client_ != nullptr; }
  bool token_pair_present() override {
    return window_.client_ && window_.client_->token_store() && window_.client_->token_store()->load().has_value();
  }
  void start_live_activity_timer() override {
    if (WindowTimer* timer = window_.timer("live_activity")) timer->start();
  }
  void stop_live_activity_timer() override {
    if (WindowTimer* timer = window_.timer("live_activity")) timer->stop();
  }
  void show_main_window() override { window_.show_main_window(); }
  void show_record_page() override { window_.show_page(kPageRecord); }

 private:
  MainWindow& window_;
};

void MainWindow::build_live_captions(std::function<double()> clock) {
  live_bridge_ = std::make_shared<LiveBridge>(*this);
  LiveCaptionWidgets widgets;
  if (record_page_ != nullptr) {
    widgets.card = record_page_->live_card();
    widgets.preview = record_page_->live_transcript_label();
    widgets.pill = record_page_->live_activity_pill();
  }
  widgets.dialog_parent = this;
  live_ = std::make_shared<LiveCaptionController>(*live_bridge_, widgets, std::move(clock));
}

void MainWindow::update_live_activity_pill() {
  if (live_ != nullptr) live_->update_live_activity_pill();
}

void MainWindow::show_live_transcript() {
  if (live_ != nullptr) live_->show_live_transcript();
}

}  // namespace elvarin::ui
