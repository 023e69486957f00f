// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <QObject>
#include <QPointer>
#include <QThread>
#include <chrono>
#include <memory>
#include <string>

#include "pipeline/detection_debouncer.h"
#include "pipeline/meeting_candidate.h"
#include "ui/window/detection/meeting_detection_host.h"
#include "ui/window/detection/meeting_detection_prompt.h"
#include "ui/window/detection/meeting_detection_worker.h"
#include "ui/window/shell/window_timers.h"

namespace elvarin::ui {

// The scanner this Linux desktop offers: the X11 window list when an X11
// display is named (`display` is $DISPLAY, null or empty when unset), none
// under Wayland alone.
std::shared_ptr<pipeline::MeetingScanner> desktop_meeting_scanner(const char* display);

// Call detection in the window: polls the scanner off the GUI thread, at
// most one scan at a time (a tick during a scan is dropped, never queued),
// debounces what it sees and offers one prompt per stable call. Capture
// starts only from the prompt's "Start Transcribing", through the normal
// recording start. Titles never leave the scanner; the prompt names only
// the provider.
//
// Thread: GUI thread; the scans run on one QThread the controller owns,
// started at the first poll and kept, so a poll every few seconds costs no
// thread start.
class MeetingDetectionController : public QObject {
  Q_OBJECT

 public:
  static constexpr std::chrono::milliseconds kPollInterval{2500};

  // `timer` is the window's detection timer (runs poll()), null when the
  // window has none; `scanner` may be null. Detection is `available` when
  // this desktop can tell calls at all.
  MeetingDetectionController(MeetingDetectionHost& host, std::shared_ptr<pipeline::MeetingScanner> scanner,
                             pipeline::DetectionDebouncer& debouncer, WindowTimer* timer,
                             std::unique_ptr<CallPrompt> prompt, bool available, QObject* parent = nullptr);
  // Waits for a scan still running.
  ~MeetingDetectionController() override;

  // Applies the setting at once (after the settings page saved it); the
  // device policy can still forbid it.
  void set_enabled(bool enabled);
  // Starts one scan, unless a gate, the setting, the policy or a scan in
  // flight says no.
  void poll();
  // Accepted quit: an open prompt closes without an answer.
  void shutdown();

  bool available() const noexcept { return available_; }
  bool scan_in_flight() const noexcept { return scan_in_flight_; }
  bool prompt_open() const noexcept { return prompt_open_; }
  // The scans' thread once started, until it ends.
  QThread* scan_thread() const noexcept { return scan_thread_; }

 Q_SIGNALS:
  // A scan's result was taken or ignored.
  void scan_handled();

 private:
  void scan_finished(const MeetingCandidates& candidates);
  // The scans' thread, started when none runs; false when it cannot start.
  bool ensure_scan_thread();
  void clear_scan_refs();
  void show_call_prompt(const pipeline::MeetingCandidate& candidate);
  void prompt_answered(const std::string& display_name, bool start);
  void close_prompt();
  bool detection_on();

  MeetingDetectionHost& host_;
  std::shared_ptr<pipeline::MeetingScanner> scanner_;
  pipeline::DetectionDebouncer& debouncer_;
  WindowTimer* timer_;
  std::unique_ptr<CallPrompt> prompt_;
  bool available_;
  bool prompt_open_ = false;
  bool scan_in_flight_ = false;
  QPointer<QThread> scan_thread_;
  // Lives on the scans' thread; deleted here once that thread has ended.
  std::unique_ptr<MeetingScanWorker> scan_worker_;
};

}  // namespace elvarin::ui
