// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "ui/window/recording/live_caption_controller.h"

#include <QDeadlineTimer>
#include <QEvent>
#include <QFontMetricsF>
#include <QFrame>
#include <QLabel>
#include <QLocale>
#include <QStringList>
#include <QThread>
#include <QTime>
#include <algorithm>
#include <cmath>

#include "ui/record/live_transcript_dialog.h"
#include "ui_kit/widgets/pills.h"
#include "ui_kit/widgets/text.h"
#include "ui_kit/worker_thread.h"

namespace elvarin::ui {
namespace {

constexpr int kPreviewMinHeight = 38;

double steady_seconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Asks for 0.5 px less than the budget, then 1 px less each time while the
// measured result is still wider: elision rounds, measuring does not.
QString elide_to(const QFontMetricsF& metrics, const QString& text, Qt::TextElideMode mode, double budget) {
  double ask = budget - 0.5;
  while (ask > 0) {
    const QString elided = metrics.elidedText(text, mode, ask);
    if (metrics.horizontalAdvance(elided) <= budget) return elided;
    ask -= 1.0;
  }
  return {};
}

QString collapsed(const std::string& text) { return QString::fromStdString(text).simplified(); }

// Every result carries the whole transcript: a visible ASCII character
// settles most turns without decoding them.
bool blank(const std::string& text) {
  bool ascii = true;
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x80) {
      ascii = false;
    } else if (byte > ' ' && byte != 0x7f) {
      return false;
    }
  }
  return ascii || QString::fromStdString(text).trimmed().isEmpty();
}

}  // namespace

LiveCaptionController::LiveCaptionController(LiveCaptionHost& host, LiveCaptionWidgets widgets,
                                             std::function<double()> clock, QObject* parent)
    : QObject(parent), host_(host), widgets_(widgets), clock_(clock ? std::move(clock) : steady_seconds) {
  activity_reset_at_ = clock_();
  if (widgets_.preview != nullptr) widgets_.preview->installEventFilter(this);
}

bool LiveCaptionController::eventFilter(QObject* watched, QEvent* event) {
  const QEvent::Type type = event->type();
  if (watched == widgets_.preview && !render_queued_ &&
      (type == QEvent::Resize || type == QEvent::FontChange || type == QEvent::StyleChange ||
       type == QEvent::PaletteChange)) {
    render_queued_ = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
          render_queued_ = false;
          render_live_preview();
        },
        Qt::QueuedConnection);
  }
  return QObject::eventFilter(watched, event);
}

LiveCaptionController::~LiveCaptionController() {
  if (stop_) stop_->set();
  if (thread_ != nullptr) {
    thread_->quit();
    thread_->wait();
  }
}

void LiveCaptionController::start_live_transcription(std::shared_ptr<const audio::SampleBuffer> mic,
                                                     std::shared_ptr<const audio::SampleBuffer> loopback) {
  if (thread_ != nullptr) return;
  const std::optional<LiveBinding> binding = host_.account_binding();
  const std::optional<std::string> meeting_id = host_.meeting_id();
  const std::optional<std::string> started_at = host_.meeting_started_at();
  if (!binding || !meeting_id || !started_at) return;
  std::shared_ptr<api::ElvarinClient> client = host_.client_for_worker();
  if (!client) return;

  auto stop = std::make_shared<audio::StopSignal>();
  LiveWorkerSetup setup = host_.worker_setup();
  setup.client = std::move(client);
  setup.mic = std::move(mic);
  setup.loopback = std::move(loopback);
  setup.meeting_id = *meeting_id;
  setup.started_at = *started_at;
  setup.stop = stop;
  if (setup_hook_) setup_hook_(setup);

  // Parented to the window when there is one, so the quit finds the thread among its own.
  auto* thread = new QThread(widgets_.dialog_parent != nullptr ? static_cast<QObject*>(widgets_.dialog_parent) : this);
  auto* worker = new LiveTranscriptWorker(std::move(setup));
  worker->moveToThread(thread);
  connect(thread, &QThread::started, worker, &LiveTranscriptWorker::run);
  handoff_worker_on_completion(worker, &LiveTranscriptWorker::finished);
  connect(worker, &LiveTranscriptWorker::turns, this, &LiveCaptionController::on_live_turns, Qt::QueuedConnection);
  connect(worker, &LiveTranscriptWorker::activity, this, &LiveCaptionController::on_live_activity,
          Qt::QueuedConnection);
  connect(worker, &LiveTranscriptWorker::state, this, &LiveCaptionController::on_live_state, Qt::QueuedConnection);
  // Direct: the Stop waits on the thread with the GUI thread blocked.
  connect(worker, &LiveTranscriptWorker::finished, thread, &QThread::quit, Qt::DirectConnection);
  connect(thread, &QThread::finished, worker, &QObject::deleteLater);
  connect(thread, &QThread::finished, thread, &QObject::deleteLater);
  connect(thread, &QThread::finished, this, [this, thread] {
    if (thread_ == thread) clear_live_refs();
  });

  thread_ = thread;
  worker_ = worker;
  stop_ = std::move(stop);
  binding_ = binding;
  meeting_id_ = meeting_id;
  state_ = "connecting";
  if (widgets_.preview != nullptr) widgets_.preview->setText(qt_text(window_logic::kLiveListeningText));
  if (widgets_.card != nullptr) widgets_.card->show();
  render_live_dialog();
  thread->start();
}

void LiveCaptionController::begin_recording(std::optional<window_logic::LiveCaptureStart> capture_start) {
  segments_.clear();
  state_ = "connecting";
  session_lost_ = false;
  clock_unreliable_ = false;
  capture_start_ = capture_start;
  reset_live_activity();
  if (dialog_) dialog_->close();
}

void LiveCaptionController::stop_live_transcription() {
  if (stop_) stop_->set();
}

bool LiveCaptionController::wait_for_live_worker(std::chrono::milliseconds budget) {
  if (thread_ == nullptr) return true;
  return thread_->wait(QDeadlineTimer(budget.count()));
}

bool LiveCaptionController::accept_result() {
  // No worker is bound: the result is left over from one already released.
  if (!binding_ || !meeting_id_) return false;
  if (host_.binding_current(*binding_) && host_.meeting_id() == meeting_id_) return true;
  clear_live_content_for_boundary();
  return false;
}

void LiveCaptionController::show_card_text(std::string_view text) {
  if (widgets_.card != nullptr) widgets_.card->show();
  if (widgets_.preview != nullptr) widgets_.preview->setText(qt_text(text));
}

void LiveCaptionController::on_live_turns(const LiveSegments& segments) {
  if (!accept_result()) return;
  // Assigned over the last result's turns, whose strings keep their storage.
  std::size_t kept = 0;
  for (const core::Segment& segment : segments) {
    if (blank(segment.text)) continue;
    if (kept < segments_.size()) {
      segments_[kept] = segment;
    } else {
      segments_.push_back(segment);
    }
    ++kept;
  }
  segments_.resize(kept);
  state_ = "live";
  render_live_preview();
  render_live_dialog();
}

void LiveCaptionController::on_live_activity(const QString& kind, const QString& turn_id) {
  if (!accept_result()) return;
  activity_ = std::make_pair(kind.toStdString(), turn_id.toStdString());
  activity_at_ = clock_();
  host_.start_live_activity_timer();
  update_live_activity_pill();
}

void LiveCaptionController::on_live_state(const QString& state_text) {
  if (!accept_result()) return;
  const std::string state = state_text.toStdString();
  const bool final_state =
      state == "sealed" || state == "unavailable" || state == "session_lost" || state == "upgrade_required";
  if (final_state) {
    host_.refresh_sign_in_state();
    if (!host_.binding_current(*binding_)) {
      const LiveBinding binding = *binding_;
      const std::optional<std::string> meeting_id = meeting_id_;
      clear_live_content_for_boundary();
      if (!host_.has_client() && host_.configured_for(binding) && host_.meeting_id() == meeting_id) {
        state_ = state;
        session_lost_ = true;
        if (host_.recording()) show_card_text(window_logic::kLiveSignInText);
      }
      return;
    }
  }

  state_ = state;
  session_lost_ =
      state == "session_lost" || (state == "unavailable" && (!host_.has_client() || !host_.token_pair_present()));
  if (host_.recording()) {
    if (session_lost_) {
      show_card_text(window_logic::kLiveSignInText);
    } else if (state == "sealed") {
      show_card_text(window_logic::kLiveSealedText);
    } else if (state == "upgrade_required") {
      show_card_text(window_logic::kLiveUpgradeText);
    } else if (state == "unavailable") {
      show_card_text(window_logic::kLiveUnavailablePreview);
    } else if (state == "reconnecting") {
      render_live_preview();
    } else if (state == "live") {
      reset_live_activity();
      render_live_preview();
    } else if (state == "connecting") {
      show_card_text(window_logic::kLiveConnectingText);
    }
  }
  update_live_activity_pill();
  render_live_dialog();
}

void LiveCaptionController::clear_live_content_for_boundary() {
  segments_.clear();
  state_ = "unavailable";
  reset_live_activity();
  if (widgets_.preview != nullptr) widgets_.preview->setText(qt_text(window_logic::kLiveHiddenText));
  if (widgets_.card != nullptr) widgets_.card->hide();
  render_live_dialog();
  if (dialog_) dialog_->close();
}

void LiveCaptionController::clear_live_refs() {
  thread_ = nullptr;
  worker_ = nullptr;
  stop_.reset();
  binding_.reset();
  meeting_id_.reset();
}

void LiveCaptionController::reset_live_activity() {
  activity_.reset();
  activity_at_.reset();
  activity_reset_at_ = clock_();
  if (widgets_.pill != nullptr) widgets_.pill->set_state(std::nullopt);
  if (host_.recording() && !blocked()) {
    host_.start_live_activity_timer();
  } else {
    host_.stop_live_activity_timer();
  }
}

void LiveCaptionController::update_live_activity_pill() {
  if (!host_.recording() || blocked()) {
    if (widgets_.pill != nullptr) widgets_.pill->set_state(std::nullopt);
    host_.stop_live_activity_timer();
    return;
  }
  const std::optional<std::string_view> shown =
      window_logic::live_activity_pill_state(true, state_, activity_at_, activity_reset_at_, clock_());
  if (widgets_.pill != nullptr) widgets_.pill->set_state(shown);
}

void LiveCaptionController::render_live_preview() {
  QLabel* label = widgets_.preview;
  if (label == nullptr) return;
  const bool interrupted = host_.capture_interrupted();
  if (state_ == "reconnecting" && !interrupted) {
    label->setText(qt_text(window_logic::kLiveReconnectingText));
    label->setMaximumHeight(QWIDGETSIZE_MAX);
    label->setMinimumHeight(std::max(kPreviewMinHeight, label->heightForWidth(label->width())));
    return;
  }
  const QFontMetricsF metrics(label->font());
  label->setMinimumHeight(kPreviewMinHeight);
  label->setMaximumHeight(std::max(kPreviewMinHeight, static_cast<int>(std::ceil(3 * metrics.lineSpacing()))));
  if (state_ == "sealed" || state_ == "connecting" || state_ == "unavailable" || state_ == "session_lost" ||
      state_ == "upgrade_required") {
    return;
  }
  const std::size_t count = std::min<std::size_t>(3, segments_.size());
  if (count == 0) {
    if (state_ == "reconnecting" && interrupted) label->clear();
    return;
  }
  const double width = std::max(0, label->contentsRect().width() - 2 * label->margin());
  QStringList lines;
  for (std::size_t i = segments_.size() - count; i + 1 < segments_.size(); ++i) {
    const QString line = collapsed(segments_[i].speaker) + QStringLiteral(": ") + collapsed(segments_[i].text);
    lines << elide_to(metrics, line, Qt::ElideRight, width);
  }
  // The newest turn keeps its newest words: its start is cut, never its end.
  const core::Segment& newest = segments_.back();
  const QString separator = QStringLiteral(": ");
  QString prefix = collapsed(newest.speaker) + separator;
  if (metrics.horizontalAdvance(prefix) > 0.4 * width) {
    prefix = elide_to(metrics, collapsed(newest.speaker), Qt::ElideRight,
                      0.4 * width - metrics.horizontalAdvance(separator)) +
             separator;
  }
  const QString text = collapsed(newest.text);
  double budget = width - metrics.horizontalAdvance(prefix) - 1.0;
  QString tail = elide_to(metrics, text, Qt::ElideLeft, budget);
  while (budget > 0 && metrics.horizontalAdvance(prefix + tail) > width) {
    const double overflow = metrics.horizontalAdvance(prefix + tail) - width;
    budget -= std::max(1.0, overflow + 0.5);
    tail = elide_to(metrics, text, Qt::ElideLeft, budget);
  }
  lines << prefix + tail;
  label->setText(lines.join(QLatin1Char('\n')));
}

void LiveCaptionController::show_live_transcript() {
  host_.show_main_window();
  if (!host_.content_blocked()) host_.show_record_page();
  if (!dialog_) {
    dialog_ = new LiveTranscriptDialog(widgets_.dialog_parent);
    dialog_text_.clear();  // a new editor starts empty
    connect(dialog_, &QDialog::finished, this, &LiveCaptionController::clear_live_dialog);
  }
  render_live_dialog();
  dialog_->show();
  dialog_->raise();
  dialog_->activateWindow();
}

void LiveCaptionController::render_live_dialog() {
  if (!dialog_) return;
  window_logic::LiveDialogFacts facts;
  facts.stop_outcome = host_.stop_outcome();
  facts.recording = host_.recording();
  facts.session_lost = session_lost_;
  facts.capture_interrupted = host_.capture_interrupted();
  facts.live_state = state_;

  std::optional<window_logic::LiveCaptureStart> start;
  if (!clock_unreliable_) start = capture_start_;
  // The locale's short form, resolved once for every row of this render.
  const QLocale locale = QLocale::system();
  const QString time_format = locale.timeFormat(QLocale::ShortFormat);
  const window_logic::LiveTimeFormatter format_time = [&](int hour, int minute) {
    return locale.toString(QTime(hour, minute), time_format).toStdString();
  };
  // Only the changed end of the text is formatted and handed to the editor.
  const window_logic::LiveTranscriptText::Edit edit =
      dialog_text_.update(segments_, start, format_time, time_format.toStdString());
  const QString placeholder = qt_text(window_logic::live_dialog_placeholder(facts));
  const QString status = qt_text(window_logic::live_dialog_status(facts));
  const QString inserted = QString::fromUtf8(edit.inserted.data(), static_cast<qsizetype>(edit.inserted.size()));
  if (!dialog_->show_edit(placeholder, QString::fromStdString(edit.removed).size(), inserted, status)) {
    dialog_->show_content(placeholder, QString::fromStdString(dialog_text_.text()), status);
  }
}

void LiveCaptionController::jump_live_transcript_to_latest() {
  if (dialog_) dialog_->jump_to_latest();
}

void LiveCaptionController::clear_live_dialog() { dialog_ = nullptr; }

}  // namespace elvarin::ui
