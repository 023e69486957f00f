// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include <QLabel>
#include <QPushButton>

#include "api/client/elvarin_client.h"
#include "api/client_constants.h"
#include "audio/capture/audio_capturer.h"
#include "sealing/content_mode_provider.h"
#include "ui/history/history_view.h"
#include "ui/meeting/meeting_page.h"
#include "ui/record/live_transcript_dialog.h"
#include "ui/record/record_page.h"
#include "ui/window/main_window.h"
#include "ui/window/processing/processing_controller.h"
#include "ui/window/recording/live_caption_controller.h"
#include "ui/window/recording/recording_recovery_controller.h"
#include "ui_kit/widgets/toast.h"

namespace elvarin::ui {

// The window as the processing lifecycle sees it. The recovery bookkeeping,
// offers, decision log and the error card's actions are the recovery
// flow's: processing writes them through it, so a failed or kept pipeline
// is offered and retried from the one Retry target the record page holds.
class MainWindow::ProcessingBridge final : public ProcessingHost {
 public:
  explicit ProcessingBridge(MainWindow& window) : window_(window), pipeline_lock_(window), ledger_(window) {}

  std::optional<window_logic::AccountBinding> snapshot_account_binding() override {
    return window_.snapshot_account_binding();
  }
  bool worker_binding_is_current(std::string_view account_id, std::string_view service_url) override {
    return window_.worker_binding_is_current(account_id, service_url);
  }
  std::recursive_mutex* account_data_lock() override { return &window_.account_data_lock(); }
  pipeline::AccountDataLock* pipeline_account_lock() override { return &pipeline_lock_; }
  bool content_blocked() override { return window_.content_blocked(); }
  bool recording() override { return window_.recording_; }
  // The recording road: the meeting the last recording made, and the
  // journal its Stop is handing over.
  std::optional<std::string> current_meeting_id() override { return window_.live_meeting_.meeting_id; }
  std::optional<std::string> started_at() override { return window_.live_meeting_.started_at; }
  bool participant_notification_confirmed() override {
    return window_.live_meeting_.participant_notification_confirmed;
  }
  std::shared_ptr<audio::CaptureJournal> active_recording_journal() override { return window_.capture_journal_; }
  void drop_active_recording_journal() override { window_.capture_journal_.reset(); }
  void set_capture_stop_outcome(std::optional<std::string> outcome) override {
    window_.capture_stop_outcome_ = std::move(outcome);
  }
  // Live captions.
  void clear_live_content() override {
    if (window_.live_) window_.live_->clear_live_content_for_boundary();
  }
  bool live_pass_for_other_meeting(const std::string& meeting_id) override {
    return window_.live_meeting_.meeting_id && *window_.live_meeting_.meeting_id != meeting_id;
  }
  void render_live_transcript_dialog() override {
    if (window_.live_) window_.live_->render_live_dialog();
  }
  void set_status(const QString& text) override {
    if (window_.record_page_) window_.record_page_->status_label()->setText(text);
  }
  core::AppConfig configuration() override { return window_.config_; }
  std::shared_ptr<storage::MeetingStore> store() override { return window_.store_; }
  // The pipeline's clone keeps the default per-request time-out, never the
  // short one of a client an interactive sign-in just installed: long
  // uploads would fail under it.
  std::shared_ptr<api::ElvarinClient> pipeline_client() override {
    std::shared_ptr<api::ElvarinClient> client = window_.ensure_client();
    if (!client) return nullptr;
    return std::make_shared<api::ElvarinClient>(client->clone_for_thread(api::DEFAULT_TIMEOUT));
  }
  sync::ContentReadsOptions content_reads() override {
    sync::ContentReadsOptions options;
    options.custody = window_.custody_records();
    options.provider = window_.content_mode_;
    if (std::shared_ptr<sealing::ContentModeProvider> provider = window_.content_mode_) {
      options.sealed_v2_ready = [provider] { return provider->sealed_v2_ready(); };
    }
    return options;
  }
  RecordPage* record_page() override { return window_.record_page_; }
  void refresh_meeting_status() override {
    if (window_.meeting_page_) window_.meeting_page_->refresh_meeting_status();
  }
  std::optional<std::string> shown_meeting_id() override {
    if (!window_.meeting_page_ || !window_.meeting_page_->current_meeting()) return std::nullopt;
    return window_.meeting_page_->current_meeting()->id;
  }
  void set_active_meeting_ids(const std::set<std::string>& ids) override {
    if (window_.history_view_) window_.history_view_->set_active_meeting_ids(ids);
  }
  void forget_current_meeting() override {
    if (window_.meeting_page_) window_.meeting_page_->clear_meeting();
  }
  void open_meeting(const core::Meeting& meeting) override { window_.open_meeting(meeting); }
  void show_record_page() override { window_.show_page(kPageRecord); }
  void show_toast(const std::string& text, int milliseconds) override {
    if (!text.empty()) Toast::show_message(&window_, QString::fromStdString(text), milliseconds);
  }
  void sync_auth_state() override { window_.sync_auth_state(); }
  void refresh_access_gate() override { window_.refresh_access_gate(); }
  void hide_billing_limit_card() override {
    if (!window_.record_page_) return;
    if (QFrame* card = window_.record_page_->billing_limit_card()) card->hide();
    if (QPushButton* plan = window_.record_page_->billing_plan_btn()) plan->hide();
  }
  void close_live_transcript_dialog() override {
    if (!window_.live_) return;
    if (QWidget* dialog = window_.live_->live_dialog()) dialog->close();
  }

  // Recovery: the recovery flow's sets, listing, offers and card actions.
  RecoveryLedger* recovery_ledger() override { return &ledger_; }
  void refresh_recovery_entries() override {
    if (window_.recovery_) window_.recovery_->refresh_recovery_entries();
  }
  void offer_recovery(const std::string& recording_id, std::string_view reason) override {
    if (window_.recovery_ && !window_.shutdown_in_progress_) {
      window_.recovery_->offer_recording_recovery(std::string(reason), recording_id);
    }
  }
  void log_recovery_action(std::string_view trigger, std::string_view action, std::string_view reason,
                           const std::string& meeting_id, const std::string& recording_id) override {
    if (!window_.recovery_) return;
    audio::RecoveryEntry entry;
    entry.recording_id = recording_id;
    entry.meeting_id = meeting_id;
    window_.recovery_->log_recovery_action(entry, trigger, action, reason);
  }
  bool retry_recording(const std::string& recording_id) override {
    const std::optional<audio::RecoveryEntry> entry = listed_entry(recording_id);
    if (!entry) return false;
    window_.recovery_->recover_recording(*entry, "processing_failure");
    return true;
  }
  // The erasure asks for confirmation and runs on the recovery flow, which
  // settles the card itself once the recording is gone.
  bool discard_recording(const std::string& recording_id) override {
    if (const std::optional<audio::RecoveryEntry> entry = listed_entry(recording_id)) {
      window_.recovery_->discard_recording(*entry, "processing_failure");
    }
    return false;
  }
  void reconcile_error_card_actions() override {
    if (window_.recovery_) window_.recovery_->reconcile_error_card_actions();
  }

 private:
  std::optional<audio::RecoveryEntry> listed_entry(const std::string& recording_id) {
    if (!window_.recovery_) return std::nullopt;
    try {
      for (const audio::RecoveryEntry& entry : window_.recovery_->recovery_entries()) {
        if (entry.recording_id == recording_id) return entry;
      }
    } catch (...) {
      // A failed listing offers nothing to act on.
    }
    return std::nullopt;
  }

  // The recovery flow's deferred and prompted sets; the failure counts are
  // processing's own and stay in the ledger.
  class Ledger final : public RecoveryLedger {
   public:
    explicit Ledger(MainWindow& window) : window_(window) {}
    void defer(const std::string& recording_id) override {
      if (window_.recovery_) window_.recovery_->defer_recovery(recording_id);
    }
    void undefer(const std::string& recording_id) override {
      if (window_.recovery_) window_.recovery_->undefer_recovery(recording_id);
    }
    bool was_offered(const std::string& recording_id) const override {
      return window_.recovery_ && window_.recovery_->prompted_ids().contains(recording_id);
    }
    void forget_offer(const std::string& recording_id) override {
      if (window_.recovery_) window_.recovery_->forget_recovery_offer(recording_id);
    }

   private:
    MainWindow& window_;
  };

  // The window's re-entrant lock; the configuration is read only while it
  // is held, when the GUI thread cannot be changing the account.
  class PipelineLock final : public pipeline::AccountDataLock {
   public:
    explicit PipelineLock(MainWindow& window) : window_(window) {}
    void lock() override { window_.account_data_lock().lock(); }
    void unlock() override { window_.account_data_lock().unlock(); }
    core::AppConfig configuration() const override { return window_.config_; }

   private:
    MainWindow& window_;
  };

  MainWindow& window_;
  PipelineLock pipeline_lock_;
  Ledger ledger_;
};

void MainWindow::build_processing() {
  processing_bridge_ = std::make_shared<ProcessingBridge>(*this);
  processing_ = std::make_shared<ProcessingController>(*processing_bridge_, ProcessingOptions{}, this);
}

}  // namespace elvarin::ui
