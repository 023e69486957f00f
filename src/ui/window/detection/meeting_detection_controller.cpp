// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "ui/window/detection/meeting_detection_controller.h"

#include "pipeline/windows_meeting_scanner.h"

namespace elvarin::ui {

std::shared_ptr<pipeline::MeetingScanner> desktop_meeting_scanner(const char* display) {
  if (display == nullptr || *display == '\0') return nullptr;
  return pipeline::make_desktop_meeting_scanner();
}

MeetingDetectionController::MeetingDetectionController(MeetingDetectionHost& host,
                                                       std::shared_ptr<pipeline::MeetingScanner> scanner,
                                                       pipeline::DetectionDebouncer& debouncer, WindowTimer* timer,
                                                       std::unique_ptr<CallPrompt> prompt, bool available,
                                                       QObject* parent)
    : QObject(parent),
      host_(host),
      scanner_(std::move(scanner)),
      debouncer_(debouncer),
      timer_(timer),
      prompt_(prompt ? std::move(prompt) : make_message_box_call_prompt()),
      available_(available) {}

MeetingDetectionController::~MeetingDetectionController() {
  close_prompt();
  if (scan_thread_) {
    // A scan under way finishes first; its result goes nowhere.
    scan_thread_->quit();
    scan_thread_->wait();
  }
  scan_worker_.reset();
}

bool MeetingDetectionController::detection_on() { return host_.detection_enabled() && host_.detection_allowed(); }

void MeetingDetectionController::set_enabled(bool enabled) {
  if (enabled && available_ && host_.detection_allowed()) {
    if (timer_) timer_->start();
    QMetaObject::invokeMethod(
        this, [this] { poll(); }, Qt::QueuedConnection);
    return;
  }
  if (timer_) timer_->stop();
  debouncer_.reset();
  close_prompt();
}

void MeetingDetectionController::poll() {
  if (!available_ || !host_.protection_gate_open() || host_.protection_read_only()) return;
  if (host_.shutdown_in_progress() || host_.update_launch_in_progress()) return;
  if (!detection_on()) return;
  // A slow scan delays the next one; ticks meanwhile are not queued.
  if (scan_in_flight_) return;
  if (!ensure_scan_thread()) return;
  scan_in_flight_ = true;
  QMetaObject::invokeMethod(scan_worker_.get(), &MeetingScanWorker::run, Qt::QueuedConnection);
}

bool MeetingDetectionController::ensure_scan_thread() {
  if (scan_thread_ && scan_thread_->isRunning() && scan_worker_) return true;
  if (scan_thread_) return false;  // ending: the next poll starts afresh
  auto* thread = new QThread(this);
  auto worker = std::make_unique<MeetingScanWorker>(scanner_);
  worker->moveToThread(thread);
  connect(worker.get(), &MeetingScanWorker::finished, this, &MeetingDetectionController::scan_finished,
          Qt::QueuedConnection);
  // Ended by the quit sweep (or by Qt): forgotten, and started again should
  // a later poll need it.
  connect(thread, &QThread::finished, this, &MeetingDetectionController::clear_scan_refs);
  scan_thread_ = thread;
  scan_worker_ = std::move(worker);
  thread->start();
  return true;
}

void MeetingDetectionController::scan_finished(const MeetingCandidates& candidates) {
  scan_in_flight_ = false;
  if (host_.shutdown_in_progress() || host_.update_launch_in_progress() || !detection_on()) {
    Q_EMIT scan_handled();
    return;
  }
  // Fed also while a prompt is open or a recording runs: a call that
  // becomes stable then counts as offered until it has gone away.
  const MeetingCandidates ready = debouncer_.observe(candidates);
  if (!ready.empty() && !prompt_open_ && !host_.capture_busy() && !host_.account_boundary_busy() &&
      !host_.content_blocked()) {
    show_call_prompt(ready.front());
  }
  Q_EMIT scan_handled();
}

void MeetingDetectionController::clear_scan_refs() {
  // A scan asked for but never run leaves no flight behind.
  scan_in_flight_ = false;
  if (scan_thread_) scan_thread_->deleteLater();
  scan_thread_ = nullptr;
  scan_worker_.reset();
}

void MeetingDetectionController::show_call_prompt(const pipeline::MeetingCandidate& candidate) {
  prompt_open_ = true;
  const std::string name = candidate.display_name();
  prompt_->open(name, [self = QPointer<MeetingDetectionController>(this), name](bool start) {
    if (self) self->prompt_answered(name, start);
  });
}

void MeetingDetectionController::prompt_answered(const std::string& display_name, bool start) {
  prompt_open_ = false;
  if (!start) return;
  host_.show_main_window();
  if (host_.recording()) {
    host_.refresh_capture_status_caption();
    return;
  }
  QMetaObject::invokeMethod(
      this, [this, display_name] { host_.start_capture_for_call(display_name); }, Qt::QueuedConnection);
}

void MeetingDetectionController::close_prompt() {
  if (!prompt_open_) return;
  prompt_open_ = false;
  prompt_->close();
}

void MeetingDetectionController::shutdown() { close_prompt(); }

}  // namespace elvarin::ui
