// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "ui/record/record_page.h"

#include <QBoxLayout>
#include <QEvent>
#include <QFontMetrics>
#include <QGridLayout>
#include <QLabel>
#include <QPushButton>
#include <algorithm>

#include "ui/record/rec_chip.h"
#include "ui_kit/contrast_watch.h"
#include "ui_kit/widgets/icon_widgets.h"
#include "ui_kit/widgets/level_meter.h"
#include "ui_kit/widgets/pills.h"
#include "ui_kit/widgets/processing_steps.h"
#include "ui_kit/widgets/record_button.h"
#include "ui_kit/widgets/text.h"

namespace elvarin::ui {
namespace {

template <typename W>
W* classed(W* widget, const char* type) {
  widget->setProperty("class", QString::fromLatin1(type));
  return widget;
}

QFrame* card_frame(QWidget* parent, int horizontal, int vertical, int spacing) {
  auto* card = new QFrame(parent);
  card->setProperty("card", true);
  auto* column = new QVBoxLayout(card);
  column->setContentsMargins(horizontal, vertical, horizontal, vertical);
  column->setSpacing(spacing);
  return card;
}

// A widget centred between two stretches.
void add_centred(QBoxLayout* column, QWidget* widget) {
  auto* row = new QHBoxLayout();
  row->addStretch();
  row->addWidget(widget);
  row->addStretch();
  column->addLayout(row);
}

void call(const std::function<void()>& hook) {
  if (hook) hook();
}

}  // namespace

const QString RecordPage::kReadyStatus = QStringLiteral("Ready when you are.");
const QString RecordPage::kNotesModeCaption =
    QStringLiteral("Best-quality cloud transcript and structured notes \u2014 audio auto-deleted");
const QString RecordPage::kMicOnlyCaption =
    QStringLiteral("System audio is unavailable \u2014 transcribing microphone audio only.");

RecordPage::RecordPage(RecordPageHooks hooks, QWidget* parent) : QScrollArea(parent), hooks_(std::move(hooks)) {
  // The page is a pane, not a control: Tab goes to what is on it (and
  // scrolls it into view) instead of stopping on a nameless scroll area.
  setFocusPolicy(Qt::NoFocus);
  page_ = new QWidget();
  page_->setObjectName(QStringLiteral("Page"));
  auto* outer = new QVBoxLayout(page_);
  outer->setContentsMargins(32, 24, 32, 20);
  outer->setSpacing(16);

  auto* column_widget = new QWidget(page_);
  column_widget->setMaximumWidth(kColumnMaxWidth);
  auto* column = new QVBoxLayout(column_widget);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(16);

  outer->addStretch(1);
  auto* centre = new QHBoxLayout();
  centre->addStretch();
  centre->addWidget(column_widget, 1);
  centre->addStretch();
  outer->addLayout(centre);
  outer->addStretch(2);

  column->addWidget(build_top_row());
  column->addWidget(build_record_card());
  column->addWidget(build_signed_out_card());
  column->addWidget(build_live_card());

  mic_only_label_ = classed(plain_label(kMicOnlyCaption, column_widget), "caption");
  mic_only_label_->setAlignment(Qt::AlignCenter);
  mic_only_label_->setVisible(hooks_.is_mic_only_capture && hooks_.is_mic_only_capture());
  column->addWidget(mic_only_label_);

  steps_ = new ProcessingSteps({}, column_widget);
  steps_->hide();
  add_centred(column, steps_);

  add_centred(column, build_error_card(page_));

  notes_mode_label_ = classed(plain_label({}, column_widget), "caption");
  notes_mode_label_->setWordWrap(true);
  notes_mode_label_->setAlignment(Qt::AlignCenter);
  column->addWidget(notes_mode_label_);
  refresh_notes_mode_caption();

  setFrameShape(QFrame::NoFrame);
  setWidgetResizable(true);
  setWidget(page_);

  // Only now is the card inside a styled tree, so its hint counts the
  // stylesheet's padding and fonts.
  record_card_->ensurePolished();
  record_card_->setMinimumHeight(record_card_->sizeHint().height());
}

RecordPage::~RecordPage() {
  if (error_contrast_watch_ != nullptr) error_contrast_watch_->dispose();
}

QWidget* RecordPage::build_top_row() {
  auto* row_widget = new QWidget(page_);
  auto* row = new QHBoxLayout(row_widget);
  row->setContentsMargins(0, 0, 0, 0);
  processing_badge_ = new ProcessingBadge(row_widget);
  live_activity_pill_ = new LiveActivityPill(row_widget);
  rec_chip_ = new RecChip(row_widget);
  row->addWidget(processing_badge_);
  row->addStretch();
  row->addWidget(live_activity_pill_);
  row->addWidget(rec_chip_);
  return row_widget;
}

QFrame* RecordPage::build_record_card() {
  record_card_ = card_frame(page_, 24, 24, 12);
  auto* column = static_cast<QVBoxLayout*>(record_card_->layout());
  timer_label_ = plain_label(QStringLiteral("00:00:00"), record_card_);
  timer_label_->setObjectName(QStringLiteral("TimerLabel"));
  timer_label_->setAlignment(Qt::AlignCenter);
  column->addWidget(timer_label_);

  record_button_ = new RecordButton(record_card_);
  QObject::connect(record_button_, &QAbstractButton::clicked, this, [this] { call(hooks_.toggle_capture); });
  add_centred(column, record_button_);

  status_label_ = classed(plain_label(kReadyStatus, record_card_), "caption");
  status_label_->setAlignment(Qt::AlignCenter);
  status_label_->setWordWrap(true);
  column->addWidget(status_label_);

  auto* meters = new QGridLayout();
  meters->setHorizontalSpacing(24);
  mic_meter_ = new LevelMeter(QStringLiteral("You"), "accent", record_card_);
  sys_meter_ = new LevelMeter(QStringLiteral("System Audio"), "warning", record_card_);
  meters->addWidget(mic_meter_, 0, 0);
  meters->addWidget(sys_meter_, 0, 1);
  meters->setColumnStretch(0, 1);
  meters->setColumnStretch(1, 1);
  column->addLayout(meters);

  record_card_->setSizePolicy(record_card_->sizePolicy().horizontalPolicy(), QSizePolicy::Minimum);
  return record_card_;
}

QFrame* RecordPage::build_signed_out_card() {
  record_signed_out_card_ = card_frame(page_, 24, 24, 12);
  auto* column = static_cast<QVBoxLayout*>(record_signed_out_card_->layout());
  column->addWidget(new IconLabel("lock_closed", "textSecondary", 32, record_signed_out_card_), 0, Qt::AlignHCenter);
  auto* title =
      classed(plain_label(QStringLiteral("Sign In to Start Transcribing"), record_signed_out_card_), "subtitle");
  title->setAlignment(Qt::AlignCenter);
  column->addWidget(title);
  auto* hint =
      classed(plain_label(QStringLiteral("Sign in to start transcribing."), record_signed_out_card_), "caption");
  hint->setAlignment(Qt::AlignCenter);
  hint->setWordWrap(true);
  column->addWidget(hint);
  record_sign_in_btn_ = new QPushButton(QStringLiteral("Sign In to Elvarin"), record_signed_out_card_);
  record_sign_in_btn_->setProperty("accent", true);
  record_sign_in_btn_->setAccessibleName(QStringLiteral("Sign in to Elvarin"));
  record_sign_in_btn_->hide();
  QObject::connect(record_sign_in_btn_, &QPushButton::clicked, this, [this] { call(hooks_.start_sign_in); });
  column->addWidget(record_sign_in_btn_, 0, Qt::AlignHCenter);
  record_signed_out_card_->hide();
  return record_signed_out_card_;
}

QFrame* RecordPage::build_live_card() {
  live_card_ = card_frame(page_, 16, 12, 6);
  live_card_->setSizePolicy(QSizePolicy::Expanding, live_card_->sizePolicy().verticalPolicy());
  auto* column = static_cast<QVBoxLayout*>(live_card_->layout());
  auto* heading = new QHBoxLayout();
  heading->addWidget(classed(plain_label(QStringLiteral("Live Transcript"), live_card_), "caption"));
  heading->addStretch();
  IconButtonOptions options;
  options.text = QStringLiteral("Open Full Transcript");
  live_open_button_ =
      new IconButton("open", QStringLiteral("Open the complete live transcript"), std::move(options), live_card_);
  live_open_button_->set_variant("subtle");
  QObject::connect(live_open_button_, &QPushButton::clicked, this, [this] { call(hooks_.show_live_transcript); });
  heading->addWidget(live_open_button_);
  column->addLayout(heading);

  live_transcript_label_ = plain_label(QStringLiteral("Listening for speech\u2026"), live_card_);
  live_transcript_label_->setWordWrap(true);
  live_transcript_label_->setMinimumHeight(kPreviewMinHeight);
  fit_preview_height();
  // The stylesheet sets the preview's font only once it is polished.
  live_transcript_label_->installEventFilter(this);
  column->addWidget(live_transcript_label_);
  live_card_->hide();
  return live_card_;
}

void RecordPage::fit_preview_height() {
  const int three_lines = 3 * QFontMetrics(live_transcript_label_->font()).lineSpacing();
  live_transcript_label_->setMaximumHeight(std::max(kPreviewMinHeight, three_lines));
}

bool RecordPage::eventFilter(QObject* watched, QEvent* event) {
  if (watched == live_transcript_label_ && (event->type() == QEvent::FontChange || event->type() == QEvent::Polish)) {
    fit_preview_height();
  }
  return QScrollArea::eventFilter(watched, event);
}

void RecordPage::refresh_notes_mode_caption() { notes_mode_label_->setText(kNotesModeCaption); }

}  // namespace elvarin::ui
