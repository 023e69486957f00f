// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "ui/record/recording_overlay.h"

#include <fmt/format.h>

#include <QBoxLayout>
#include <QCloseEvent>
#include <QFontDatabase>
#include <QGraphicsDropShadowEffect>
#include <QGridLayout>
#include <QGuiApplication>
#include <QLabel>
#include <QMouseEvent>
#include <QScreen>
#include <algorithm>

#include "ui/record/overlay_parts.h"
#include "ui/record/waveform.h"
#include "ui_kit/applied_scheme.h"
#include "ui_kit/widgets/icon_widgets.h"
#include "ui_kit/widgets/text.h"

namespace elvarin::ui {
namespace {

QLabel* named_label(const QString& text, const char* object_name, QWidget* parent) {
  QLabel* label = plain_label(text, parent);
  label->setObjectName(QString::fromLatin1(object_name));
  return label;
}

void name_and_tip(QWidget* widget, const QString& text) {
  widget->setAccessibleName(text);
  widget->setToolTip(plain_tool_tip(text));
}

// "Mic + Call Audio" is read as "Mic + call audio".
QString sentence_case(const QString& text) {
  QString lowered = text.toLower();
  if (!lowered.isEmpty()) lowered[0] = lowered[0].toUpper();
  return lowered;
}

IconButton* control(const char* icon, const QString& text, const QString& name, const char* variant, QWidget* parent) {
  IconButtonOptions options;
  options.text = text;
  auto* button = new IconButton(icon, name, std::move(options), parent);
  button->set_variant(variant);
  return button;
}

QScreen* screen_at_or_primary(QPoint point) {
  QScreen* screen = QGuiApplication::screenAt(point);
  return screen != nullptr ? screen : QGuiApplication::primaryScreen();
}

}  // namespace

RecordingOverlay::RecordingOverlay(QWidget*) : QWidget(nullptr) {
  setObjectName(QStringLiteral("RecordingOverlay"));
  setWindowTitle(QStringLiteral("Elvarin Live Transcript"));
  setWindowFlags(Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
  setAttribute(Qt::WA_TranslucentBackground);
  setMinimumWidth(kMinWidth);
  setAccessibleName(QStringLiteral("Elvarin live transcription control"));

  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(10, 10, 10, 10);
  card = new QFrame(this);
  card->setObjectName(QStringLiteral("RecordingOverlaySurface"));
  auto* shadow = new QGraphicsDropShadowEffect(card);
  shadow->setBlurRadius(22);
  shadow->setOffset(0, 5);
  shadow->setColor(QColor(0, 0, 0, 85));
  card->setGraphicsEffect(shadow);
  outer->addWidget(card);

  auto* column = new QVBoxLayout(card);
  column->setContentsMargins(16, 12, 16, 12);
  column->setSpacing(7);

  auto* top = new QHBoxLayout();
  top->setSpacing(8);
  dot = new RecordingDot(card);
  status_label = named_label({}, "OverlayRec", card);
  set_status(QStringLiteral("LIVE"), QStringLiteral("Live transcription"));
  transcribing_caption = named_label(QStringLiteral("Transcribing \u00b7"), "OverlayTranscribing", card);
  transcribing_caption->setProperty("class", QStringLiteral("caption"));
  name_and_tip(transcribing_caption, QStringLiteral("Transcribing"));
  provider_label = new ElidedLabel(QStringLiteral("Meeting"), card);
  provider_label->setObjectName(QStringLiteral("OverlayProvider"));
  provider_label->setProperty("class", QStringLiteral("caption"));
  timer_label = named_label(QStringLiteral("00:00:00"), "OverlayTimer", card);
  timer_label->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
  name_and_tip(timer_label, QStringLiteral("Transcription elapsed time"));
  // The name says what the label is; the description carries the time.
  timer_label->setAccessibleDescription(timer_label->text());
  top->addWidget(dot);
  top->addWidget(status_label);
  top->addWidget(transcribing_caption);
  top->addWidget(provider_label);
  top->addStretch();
  top->addWidget(timer_label);
  column->addLayout(top);

  waveform = new WaveformCanvas(card);
  column->addWidget(waveform);

  controls_ = new QGridLayout();
  controls_->setHorizontalSpacing(8);
  controls_->setVerticalSpacing(8);
  controls_->setColumnStretch(0, 1);
  source_label = named_label({}, "OverlaySource", card);
  source_label->setProperty("class", QStringLiteral("caption"));
  set_source(QStringLiteral("Mic + Call Audio"));
  open_button = control("open", QStringLiteral("Open Transcript"), QStringLiteral("Open the complete live transcript"),
                        "subtle", card);
  resume_button =
      control("mic", QStringLiteral("Resume Transcribing"), QStringLiteral("Resume transcribing"), "accent", card);
  stop_button = control("stop", QStringLiteral("Stop"), QStringLiteral("Stop transcribing"), "danger", card);
  resume_button->hide();
  connect(open_button, &QPushButton::clicked, this, &RecordingOverlay::openRequested);
  connect(resume_button, &QPushButton::clicked, this, &RecordingOverlay::resumeRequested);
  connect(stop_button, &QPushButton::clicked, this, &RecordingOverlay::stopRequested);
  column->addLayout(controls_);

  for (QWidget* handle : std::initializer_list<QWidget*>{card, status_label, dot, transcribing_caption, provider_label,
                                                         timer_label, waveform, source_label}) {
    handle->installEventFilter(this);
  }
  built_ = true;
  // The card's rules must be in place before anything polishes it: a
  // surface polished under the application's transparent rule first stays
  // unpainted, leaving the texts on nothing (black without a compositor).
  refresh_theme();
  layout_controls(false);
  hide();
}

void RecordingOverlay::set_status(const QString& text, const QString& name) {
  status_label->setText(text);
  name_and_tip(status_label, name);
}

void RecordingOverlay::set_source(const QString& text) {
  source_label->setText(text);
  name_and_tip(source_label, sentence_case(text));
}

void RecordingOverlay::show_source_for_audio() {
  set_source(system_audio_ ? QStringLiteral("Mic + Call Audio") : QStringLiteral("Microphone Audio"));
}

void RecordingOverlay::start_recording(const QString& source_name, bool system_audio) {
  active_ = true;
  interrupted_ = false;
  system_audio_ = system_audio;
  const QString trimmed = source_name.trimmed();
  const QString source = trimmed.isEmpty() ? QStringLiteral("Meeting") : trimmed;
  // The caption would read "Transcribing · Transcribing meeting".
  show_transcribing_caption_ = source.toCaseFolded() != QStringLiteral("transcribing meeting");
  transcribing_caption->setVisible(show_transcribing_caption_);
  provider_label->set_full_text(source);
  show_source_for_audio();
  set_elapsed(QStringLiteral("00:00:00"));
  set_status(QStringLiteral("LIVE"), QStringLiteral("Live transcription"));
  open_button->show();
  resume_button->hide();
  waveform->reset();
  layout_controls(false);
  refresh_theme();
  if (!positioned_) move_to_default_position();
  show_and_raise();
}

void RecordingOverlay::set_interrupted() {
  if (!active_) return;
  interrupted_ = true;
  transcribing_caption->hide();
  set_status(QStringLiteral("MIC PAUSED"), QStringLiteral("Microphone capture interrupted"));
  source_label->setText(QStringLiteral("Microphone access interrupted"));
  name_and_tip(source_label, QStringLiteral("Microphone access interrupted"));
  waveform->reset();
  open_button->hide();
  resume_button->show();
  layout_controls(true);
  show_and_raise();
}

void RecordingOverlay::set_recording_resumed() {
  if (!active_) return;
  interrupted_ = false;
  transcribing_caption->setVisible(show_transcribing_caption_);
  set_status(QStringLiteral("LIVE"), QStringLiteral("Live transcription"));
  show_source_for_audio();
  open_button->show();
  resume_button->hide();
  layout_controls(false);
  show_and_raise();
}

void RecordingOverlay::stop_recording() {
  active_ = false;
  interrupted_ = false;
  drag_offset_.reset();
  resume_button->hide();
  waveform->reset();
  hide();
}

void RecordingOverlay::set_elapsed(const QString& text) {
  // Four ticks a second mostly repeat the same second.
  if (timer_label->text() == text) return;
  timer_label->setText(text);
  timer_label->setAccessibleDescription(text);
}

void RecordingOverlay::set_levels(double mic_rms, double system_rms) {
  if (active_) waveform->add_levels(mic_rms, system_rms);
}

void RecordingOverlay::layout_controls(bool interrupted) {
  for (QWidget* widget : std::initializer_list<QWidget*>{source_label, open_button, resume_button, stop_button}) {
    controls_->removeWidget(widget);
  }
  if (interrupted) {
    controls_->addWidget(source_label, 0, 0, 1, 3);
    controls_->addWidget(open_button, 0, 1);
    controls_->addWidget(resume_button, 1, 1);
    controls_->addWidget(stop_button, 1, 2);
  } else {
    controls_->addWidget(source_label, 0, 0);
    controls_->addWidget(open_button, 0, 1);
    controls_->addWidget(stop_button, 0, 2);
    controls_->addWidget(resume_button, 1, 1);
  }
  card->layout()->activate();
  layout()->activate();
  fit_layout();
  if (positioned_) move_clamped(pos());
}

void RecordingOverlay::fit_layout() {
  ensurePolished();
  const QSize least = layout()->minimumSize();
  setMinimumSize(std::max(kMinWidth, least.width()), least.height());
  adjustSize();
}

void RecordingOverlay::move_to_default_position() {
  QScreen* screen = screen_at_or_primary(geometry().center());
  if (screen == nullptr) return;
  const QRect area = screen->availableGeometry();
  move(area.right() - width() - kScreenInset, area.bottom() - height() - kScreenInset);
  positioned_ = true;
}

void RecordingOverlay::move_clamped(QPoint top_left) {
  QScreen* screen = screen_at_or_primary(top_left);
  if (screen == nullptr) {
    move(top_left);
    return;
  }
  const QRect area = screen->availableGeometry();
  const int x = std::clamp(top_left.x(), area.left(), std::max(area.left(), area.right() - width() + 1));
  const int y = std::clamp(top_left.y(), area.top(), std::max(area.top(), area.bottom() - height() + 1));
  move(x, y);
}

void RecordingOverlay::show_and_raise() {
  show();
  raise();
}

bool RecordingOverlay::eventFilter(QObject* watched, QEvent* event) {
  switch (event->type()) {
    case QEvent::MouseButtonPress: {
      auto* mouse = static_cast<QMouseEvent*>(event);
      if (mouse->button() != Qt::LeftButton) break;
      drag_offset_ = mouse->globalPosition().toPoint() - frameGeometry().topLeft();
      return true;
    }
    case QEvent::MouseMove: {
      auto* mouse = static_cast<QMouseEvent*>(event);
      if (!drag_offset_ || !(mouse->buttons() & Qt::LeftButton)) break;
      move_clamped(mouse->globalPosition().toPoint() - *drag_offset_);
      return true;
    }
    case QEvent::MouseButtonRelease:
      drag_offset_.reset();
      return true;
    default:
      break;
  }
  return QWidget::eventFilter(watched, event);
}

void RecordingOverlay::closeEvent(QCloseEvent* event) {
  if (active_) {
    // A recording cannot be dismissed; the close shows its transcript instead.
    event->ignore();
    Q_EMIT openRequested();
    return;
  }
  QWidget::closeEvent(event);
}

void RecordingOverlay::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  if (event->type() == QEvent::StyleChange || event->type() == QEvent::PaletteChange) refresh_theme();
}

QString RecordingOverlay::stylesheet_text() const {
  const Palette& p = current_palette();
  const bool windows = running_platform() == "win32";
  const std::string timer_font = windows ? fmt::format("font-family: {}; ", mono_stack("win32")) : std::string();
  const std::string text = fmt::format(
      "QFrame#RecordingOverlaySurface {{ background: {surface}; border: 1px solid {border}; border-radius: 12px; }}\n"
      "QLabel#OverlayRec {{ color: {recording}; font-size: 12px; font-weight: 700; letter-spacing: 1px; }}\n"
      "QLabel#OverlayTranscribing, QLabel#OverlayProvider, QLabel#OverlaySource {{ color: {secondary}; "
      "font-size: 12px; }}\n"
      "QLabel#OverlayTimer {{ {timer_font}color: {primary}; font-size: 22px; font-weight: 600; }}\n",
      fmt::arg("surface", p[Token::surface]), fmt::arg("border", p[Token::border]),
      fmt::arg("recording", p[Token::recording]), fmt::arg("secondary", p[Token::textSecondary]),
      fmt::arg("timer_font", timer_font), fmt::arg("primary", p[Token::textPrimary]));
  return QString::fromStdString(text);
}

void RecordingOverlay::refresh_theme() {
  // Style changes arrive while the constructor still builds the children.
  if (refreshing_theme_ || !built_) return;
  refreshing_theme_ = true;
  const QString sheet = stylesheet_text();
  if (sheet != styleSheet()) setStyleSheet(sheet);
  waveform->update();
  dot->update();
  fit_layout();
  if (positioned_) move_clamped(pos());
  refreshing_theme_ = false;
}

}  // namespace elvarin::ui
