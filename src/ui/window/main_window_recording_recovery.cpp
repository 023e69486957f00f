// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
// The window's side of the recordings kept for recovery.
#include <QAccessible>
#include <QApplication>
#include <QFrame>
#include <QLabel>
#include <QPushButton>

#include "audio/capture/journal_ports.h"
#include "audio/journal/recording_journal_manager.h"
#include "audio/journal/recording_journal_session.h"
#include "ui/history/history_providers.h"
#include "ui/history/history_view.h"
#include "ui/record/record_page.h"
#include "ui/record/record_page_hooks.h"
#include "ui/window/main_window.h"
#include "ui/window/processing/processing_controller.h"
#include "ui/window/recording/live_caption_controller.h"
#include "ui/window/recording/recording_controller.h"
#include "ui/window/recording/recording_recovery_controller.h"
#include "ui/window/recording/recording_recovery_prompts.h"
#include "ui_kit/widgets/processing_steps.h"
#include "ui_kit/widgets/record_button.h"
#include "ui_kit/widgets/toast.h"
#include "window_logic/platform_names.h"

namespace elvarin::ui {

namespace {

// Joins the window to the recovery controller in both directions. The bridge answers the
// controller's questions from the window's current state and carries out what it asks on the
// Record page, the History view and the processing pipeline. The other way, the History view's
// providers and signals and the Record page's hooks lead to the controller.
// build_recording_recovery sets this up; while recovery_ is null, the entry points that reach for
// it do nothing or answer empty.
QString qtext(std::string_view text) { return QString::fromUtf8(text.data(), qsizetype(text.size())); }

}  // namespace

// What recovery asks of the window. The ids in use, the live-caption
// readers and the processing of a recovered recording belong to the
// recording and processing flows, which fill them in.

class MainWindow::RecoveryBridge final : public RecordingRecoveryHost {
 public:
  explicit RecoveryBridge(MainWindow& window) : window_(window) {}

  std::optional<window_logic::AccountBinding> account_binding() override { return window_.snapshot_account_binding(); }
  bool shutting_down() override { return window_.shutdown_in_progress_; }
  bool credential_vault_failure_latched() override { return window_.credential_vault_failure_ != nullptr; }
  bool content_blocked() override { return window_.content_blocked(); }
  // Both conditions count: an open gate whose mutations are blocked still answers false.
  bool protection_gate_writable() override {
    return window_.gates_->protection_gate_open() && !window_.gates_->protection_mutations_blocked();
  }
  // A capture that is still starting counts as recording. recording_ids_in_use relies on this
  // answer too.
  bool recording_active() override {
    return window_.recording_ || (window_.recording_controller_ && window_.recording_controller_->starting_capture());
  }
  // The journal being recorded and every one a pipeline holds, parked
  // ones included. A stopped recording's journal is listed once processing,
  // recovery or an erasure took it; while its Stop still seals and checks
  // it, its manifest holds only progress hints and it is not listed.
  std::vector<std::string> recording_ids_in_use() override {
    // Duplicates are not filtered: an id appears twice when the recording controller holds the
    // journal that a pipeline entry also names.
    std::vector<std::string> ids;
    const RecordingController* recording = window_.recording_controller_;
    // The active journal counts as in use while a capture starts or runs, the controller's worker
    // is busy or a capture check is pending. In other states a journal still set there is left
    // out.
    const bool held =
        recording && (recording_active() || recording->worker_busy() || recording->capture_check_pending());
    if (held && recording->active_journal()) ids.push_back(recording->active_journal()->recording_id());
    if (window_.processing_) {
      // Discarded entries are walked as well, since they can still name a recording. Entries
      // without a recording id add nothing.
      for (const auto* entries : {&window_.processing_->entries(), &window_.processing_->discarded_entries()}) {
        for (const auto& [meeting_id, entry] : *entries) {
          if (entry.recording_id) ids.push_back(*entry.recording_id);
        }
      }
    }
    return ids;
  }
  bool account_boundary_busy() override { return window_.account_boundary_busy(false); }
  core::json::Value transcript_retention_days() override {
    const auto& days = window_.config_.organization_transcript_retention_days;
    // With 30 days configured the answer is the number 30; with nothing configured it is JSON
    // null, so a setting of 0 stays distinct from no setting.
    return days ? core::json::Value(*days) : core::json::Value(nullptr);
  }
  // No live-caption worker reads a kept recording yet.
  bool stop_live_caption_readers(std::chrono::steady_clock::time_point) override { return true; }
  std::shared_ptr<storage::MeetingStore> meeting_store() override { return window_.store_; }
  // The kept recording goes to processing as its own meeting: the facade
  // is the journal, read on the pipeline's thread.
  void begin_recovered_processing(const audio::RecoveryEntry& entry,
                                  std::shared_ptr<audio::DeferredRecoveredAudioCapturer> facade) override {
    // The page changes even when the check below then ends the call without processing.
    window_.show_page(kPageRecord);
    if (!window_.processing_ || !facade) return;
    // begin_processing is handed the audio alone, so the meeting's id, start time and participant
    // confirmation are put into the window's record of the live meeting first.
    window_.live_meeting_ =
        LiveMeeting{entry.meeting_id, entry.started_at, false, entry.participant_notification_confirmed};
    // The audio comes from the facade, so the window lets go of the journal it held for a capture
    // before processing starts.
    window_.capture_journal_.reset();
    auto captured = audio::CapturedAudio::from_recovered(std::make_shared<audio::DeferredRecoveredAudio>(facade));
    window_.processing_->begin_processing(std::move(captured));
  }
  void show_error_card(const std::string& message, const std::string& details,
                       const std::optional<std::string>& retry_recording_id) override {
    if (RecordPage* page = window_.record_page_)
      page->show_error(QString::fromStdString(message), QString::fromStdString(details), retry_recording_id);
  }
  std::optional<std::string> retry_target() override {
    // No page and a page without a target give the same empty answer.
    return window_.record_page_ ? window_.record_page_->retry_recording_id() : std::nullopt;
  }
  std::uint64_t error_card_identity() override {
    // 0 stands for no page as well as for a page whose card has no identity.
    return window_.record_page_ ? window_.record_page_->error_card_identity().value_or(0) : 0;
  }
  void retry_target_changed(const std::optional<std::string>& retry_recording_id) override {
    if (RecordPage* page = window_.record_page_) page->set_retry_recording_id(retry_recording_id);
  }
  void set_error_card_actions(bool retry_available) override {
    RecordPage* page = window_.record_page_;
    if (page == nullptr || page->error_retry_btn() == nullptr) return;
    // Retry and Discard share one visibility and Dismiss takes the opposite, so the card offers
    // either the pair or Dismiss alone.
    page->error_retry_btn()->setVisible(retry_available);
    page->error_discard_btn()->setVisible(retry_available);
    page->error_dismiss_btn()->setVisible(!retry_available);
  }
  void dismiss_error_card() override { window_.dismiss_error_card(); }
  void show_capture_recovery_status() override {
    // Set before the page is looked up, so the outcome is recorded even without a Record page.
    window_.capture_stop_outcome_ = "recovery";
    if (RecordPage* page = window_.record_page_) page->status_label()->setText(qtext(kRecordingKeptStatus));
  }
  // The card is gone already; the recording's outcome, its steps and its
  // live dialog follow.
  void show_recording_discarded() override {
    window_.capture_stop_outcome_.reset();
    if (RecordPage* page = window_.record_page_) {
      page->steps()->hide();
      QLabel* status = page->status_label();
      status->setText(qtext(kRecordingDiscarded));
      // Sent after setText, so that assistive technology reacting to the alert reads the new text
      // from the label.
      QAccessibleEvent announcement(status, QAccessible::Alert);
      QAccessible::updateAccessibility(&announcement);
    }
    if (window_.live_) window_.live_->render_live_dialog();
  }
  void show_toast(const std::string& text, int milliseconds) override {
    Toast::show_message(&window_, QString::fromStdString(text), milliseconds);
  }
  void refresh_history_recovery() override {
    if (window_.history_view_) window_.history_view_->refresh_recovery();
  }
  void start_sync() override { window_.start_sync(); }

 private:
  // The window owns this bridge through recovery_bridge_, so the reference holds for as long as
  // the window keeps it.
  MainWindow& window_;
};

// Defined here because the bridge is a complete type in this source; the header can then hold the
// pointer without knowing the class.
void MainWindow::RecoveryBridgeDeleter::operator()(RecoveryBridge* bridge) const { delete bridge; }

void MainWindow::build_recording_recovery(const std::function<std::unique_ptr<RecoveryPrompts>()>& prompts) {
  recovery_bridge_.reset(new RecoveryBridge(*this));
  // Without a factory the prompts are message boxes belonging to this window. Prompts and bridge
  // must exist before the controller below, which is given both dereferenced.
  recovery_prompts_ = prompts ? prompts() : message_box_recovery_prompts(this);
  RecordingRecoveryServices services;
  services.journals = journal_manager_;
  services.data_folder = config_.data_dir;
  services.credential_store_name = std::string(window_logic::credential_store_name());
  recovery_ = new RecordingRecoveryController(*recovery_bridge_, *recovery_prompts_, std::move(services), this);
}

void MainWindow::purge_recording_recovery() {
  if (recovery_) recovery_->purge_recording_recovery();
}

void MainWindow::offer_recording_recovery() {
  if (recovery_) recovery_->offer_recording_recovery();
}

void MainWindow::provide_history_recovery(history::HistoryProviders& providers) {
  // recovery_ is tested when the provider is called, not when it is installed, so the providers
  // may be handed out before the controller exists.
  providers.recovery_entries = [this] {
    return recovery_ ? recovery_->recovery_entries() : std::vector<audio::RecoveryEntry>{};
  };
  providers.recovery_expiry = [this](const audio::RecoveryEntry& entry) {
    return recovery_ ? recovery_->recording_expiry(entry) : std::nullopt;
  };
}

void MainWindow::provide_record_recovery_hooks(RecordPageHooks& hooks) {
  hooks.retry_failed_recording = [this] {
    if (recovery_) recovery_->retry_failed_recording();
  };
  hooks.discard_error_card_recording = [this] {
    if (recovery_) recovery_->discard_error_card_recording();
  };
  hooks.dismiss_error_card = [this] { dismiss_error_card(); };
}

void MainWindow::dismiss_error_card() {
  if (record_page_ == nullptr) return;
  // Read before the card is scrubbed, while the focus is still where the user left it.
  QWidget* focused = QApplication::focusWidget();
  QFrame* card = record_page_->error_card();
  // isAncestorOf does not count a widget as its own ancestor, hence the separate test for the card
  // itself.
  const bool focus_inside = focused != nullptr && card != nullptr && (card == focused || card->isAncestorOf(focused));
  record_page_->scrub_error_card();
  // The controller's retry target goes with the card, so it does not outlast the error it belonged
  // to.
  if (recovery_) recovery_->set_retry_recording_id(std::nullopt);
  if (!focus_inside) return;
  // Focus must not vanish with the card.
  QWidget* record = record_page_->record_button();
  // A disabled or hidden button cannot take the focus at once, so the window itself takes it
  // instead.
  if (record != nullptr && record->isEnabled() && record->isVisible()) {
    record->setFocus(Qt::OtherFocusReason);
  } else {
    setFocus(Qt::OtherFocusReason);
  }
}

void MainWindow::connect_history_recovery() {
  // The view must exist by now, as it is the sender. Passing the window as context ends the
  // connection when the window is destroyed.
  connect(history_view_, &history::HistoryView::recovery_requested, this, [this](const audio::RecoveryEntry& entry) {
    if (recovery_) recovery_->recover_recording(entry);
  });
  connect(history_view_, &history::HistoryView::recovery_discard_requested, this,
          [this](const audio::RecoveryEntry& entry) {
            if (recovery_) recovery_->discard_recording(entry);
          });
}

}  // namespace elvarin::ui
