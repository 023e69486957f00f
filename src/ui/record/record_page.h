// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <QPointer>
#include <QScrollArea>
#include <cstdint>
#include <optional>
#include <string>

#include "ui/record/billing_availability_notice.h"
#include "ui/record/diagnostics.h"
#include "ui/record/record_page_hooks.h"

class QFrame;
class QLabel;
class QPushButton;
class QTimer;

namespace elvarin::ui {

class ContrastWatch;
class IconButton;
class LevelMeter;
class LiveActivityPill;
class ProcessingBadge;
class ProcessingSteps;
class RecChip;
class RecordButton;

// The record page: clock, Record button, status and level meters, the
// signed-out card, the live transcript card, the processing steps, the error
// card with its recovery actions and the billing-limit card. The page is the
// scroll area the window's page stack shows; the window drives its widgets
// through the accessors. GUI thread only.
class RecordPage : public QScrollArea {
 public:
  static const QString kReadyStatus;
  static const QString kNotesModeCaption;
  static const QString kMicOnlyCaption;
  static constexpr int kColumnMaxWidth = 640;
  static constexpr int kCardMaxWidth = 520;
  static constexpr int kPreviewMinHeight = 38;

  explicit RecordPage(RecordPageHooks hooks = {}, QWidget* parent = nullptr);
  ~RecordPage() override;

  // The widget inside the scroll area (object name "Page").
  QWidget* page() const { return page_; }

  ProcessingBadge* processing_badge() const { return processing_badge_; }
  LiveActivityPill* live_activity_pill() const { return live_activity_pill_; }
  RecChip* rec_chip() const { return rec_chip_; }
  QFrame* record_card() const { return record_card_; }
  QLabel* timer_label() const { return timer_label_; }
  RecordButton* record_button() const { return record_button_; }
  QLabel* status_label() const { return status_label_; }
  LevelMeter* mic_meter() const { return mic_meter_; }
  LevelMeter* sys_meter() const { return sys_meter_; }
  QFrame* record_signed_out_card() const { return record_signed_out_card_; }
  QPushButton* record_sign_in_btn() const { return record_sign_in_btn_; }
  QFrame* live_card() const { return live_card_; }
  IconButton* live_open_button() const { return live_open_button_; }
  QLabel* live_transcript_label() const { return live_transcript_label_; }
  QLabel* mic_only_label() const { return mic_only_label_; }
  ProcessingSteps* steps() const { return steps_; }
  QLabel* notes_mode_label() const { return notes_mode_label_; }

  // Null once a teardown has deleted them; every user checks.
  QFrame* error_card() const { return error_card_; }
  QLabel* error_label() const { return error_label_; }
  QPushButton* error_retry_btn() const { return error_retry_btn_; }
  QPushButton* error_discard_btn() const { return error_discard_btn_; }
  QPushButton* error_dismiss_btn() const { return error_dismiss_btn_; }
  QPushButton* error_details_btn() const { return error_details_btn_; }
  Diagnostics* error_details() const { return error_details_; }
  QFrame* billing_limit_card() const { return billing_limit_card_; }
  QLabel* billing_limit_title() const { return billing_limit_title_; }
  QLabel* billing_limit_label() const { return billing_limit_label_; }
  QPushButton* billing_plan_btn() const { return billing_plan_btn_; }
  ContrastWatch* error_contrast_watch() const { return error_contrast_watch_; }

  // The plan-availability notice on the Settings page and the pending plan
  // reveal, or null.
  BillingAvailabilityNotice* billing_plan_unavailable() const { return billing_plan_unavailable_; }
  QTimer* billing_plan_reveal_timer() const { return billing_plan_reveal_timer_; }

  // The recording the error card's Retry acts on, and the token of the
  // message on the card now (a new one for every message shown).
  const std::optional<std::string>& retry_recording_id() const { return retry_recording_id_; }
  void set_retry_recording_id(std::optional<std::string> id) { retry_recording_id_ = std::move(id); }
  std::optional<std::uint64_t> error_card_identity() const { return error_card_identity_; }

  void refresh_notes_mode_caption();

  // Fills and shows the error card: a new identity, the Retry target (none
  // clears an earlier one), the message, the trimmed details collapsed. The
  // host then decides which actions the card offers.
  void show_error(const QString& message, const QString& details,
                  std::optional<std::string> retry_recording_id = std::nullopt);
  // The Show Details button: flips the details between shown and hidden.
  void toggle_error_details();

  // View Plans: opens the Settings page and, once the plan card has loaded
  // for the same account, focuses it or, when plans are unavailable, a
  // notice under it.
  void billing_open_plan();
  // What the host wired, so a composition test can see nothing is missing.
  const RecordPageHooks& hooks() const noexcept { return hooks_; }

  // Retires the error and billing-limit cards, their texts, the Retry target
  // and any pending plan reveal; tolerates widgets that are already gone.
  void scrub_error_card();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  struct RevealCapture;

  void fit_preview_height();
  QWidget* build_top_row();
  QFrame* build_record_card();
  QFrame* build_signed_out_card();
  QFrame* build_live_card();
  QFrame* build_error_card(QWidget* page);
  void build_billing_card(QWidget* page);
  void set_details_expanded(bool expanded);
  void clear_plan_reveal();
  void finish_reveal(QTimer* timer);
  void reveal_tick(const RevealCapture& capture);
  void show_availability_notice(const RevealCapture& capture);
  bool reveal_still_bound(const RevealCapture& capture) const;

  RecordPageHooks hooks_;
  QWidget* page_ = nullptr;
  ProcessingBadge* processing_badge_ = nullptr;
  LiveActivityPill* live_activity_pill_ = nullptr;
  RecChip* rec_chip_ = nullptr;
  QFrame* record_card_ = nullptr;
  QLabel* timer_label_ = nullptr;
  RecordButton* record_button_ = nullptr;
  QLabel* status_label_ = nullptr;
  LevelMeter* mic_meter_ = nullptr;
  LevelMeter* sys_meter_ = nullptr;
  QFrame* record_signed_out_card_ = nullptr;
  QPushButton* record_sign_in_btn_ = nullptr;
  QFrame* live_card_ = nullptr;
  IconButton* live_open_button_ = nullptr;
  QLabel* live_transcript_label_ = nullptr;
  QLabel* mic_only_label_ = nullptr;
  ProcessingSteps* steps_ = nullptr;
  QLabel* notes_mode_label_ = nullptr;

  QPointer<QFrame> error_card_;
  QPointer<QLabel> error_label_;
  QPointer<QPushButton> error_retry_btn_;
  QPointer<QPushButton> error_discard_btn_;
  QPointer<QPushButton> error_dismiss_btn_;
  QPointer<QPushButton> error_details_btn_;
  QPointer<Diagnostics> error_details_;
  QPointer<QFrame> billing_limit_card_;
  QPointer<QLabel> billing_limit_title_;
  QPointer<QLabel> billing_limit_label_;
  QPointer<QPushButton> billing_plan_btn_;
  ContrastWatch* error_contrast_watch_ = nullptr;

  QPointer<BillingAvailabilityNotice> billing_plan_unavailable_;
  QPointer<QTimer> billing_plan_reveal_timer_;
  std::optional<std::string> retry_recording_id_;
  std::optional<std::uint64_t> error_card_identity_;
  std::uint64_t next_error_identity_ = 0;
};

}  // namespace elvarin::ui
