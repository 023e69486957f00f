// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QThread>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "audio/sample_buffer.h"
#include "audio/stop_signal.h"
#include "ui/record/live_transcript_dialog.h"
#include "ui/window/recording/live_caption_host.h"
#include "ui/window/recording/live_caption_worker.h"
#include "window_logic/live_caption_text.h"
#include "window_logic/live_transcript_text.h"

class QFrame;
class QLabel;

namespace elvarin::ui {

class LiveActivityPill;

// The record page's live widgets and the window, which parents the dialog
// and the worker's thread; all outlive the controller.
struct LiveCaptionWidgets {
  QFrame* card = nullptr;
  QLabel* preview = nullptr;
  LiveActivityPill* pill = nullptr;
  QWidget* dialog_parent = nullptr;
};

// The window's live captions: starts one worker per recording, accepts its
// results only while the account binding and meeting id captured at start
// still hold, and shows them in the three-line preview, the activity pill
// and the "Live Transcript" dialog. Segments and state outlive the worker,
// so the dialog still shows the last provisional text after Stop.
//
// Thread: GUI thread; worker results arrive queued.
class LiveCaptionController : public QObject {
 public:
  // `clock`: monotonic seconds; null: the steady clock.
  LiveCaptionController(LiveCaptionHost& host, LiveCaptionWidgets widgets, std::function<double()> clock = nullptr,
                        QObject* parent = nullptr);
  // Sets the stop and waits for a running worker.
  ~LiveCaptionController() override;

  // Called after capture starts: starts the worker, unless one runs or the
  // binding, the meeting, its start or a client is missing.
  void start_live_transcription(std::shared_ptr<const audio::SampleBuffer> mic,
                                std::shared_ptr<const audio::SampleBuffer> loopback);
  // Called at each recording start, before capture: forgets the last
  // recording's captions and closes an open dialog.
  void begin_recording(std::optional<window_logic::LiveCaptureStart> capture_start);
  // Called at Stop: sets the worker's stop.
  void stop_live_transcription();
  // Waits up to `budget` for the worker's thread; true when none runs then.
  bool wait_for_live_worker(std::chrono::milliseconds budget);
  bool live_worker_running() const noexcept { return !thread_.isNull(); }
  // Dropped audio or an interruption: the dialog then stamps offsets.
  void set_clock_unreliable(bool unreliable) { clock_unreliable_ = unreliable; }
  // Processing began: no wall-clock stamps from now on.
  void clear_capture_start() { capture_start_.reset(); }

  void on_live_turns(const LiveSegments& segments);
  void on_live_activity(const QString& kind, const QString& turn_id);
  void on_live_state(const QString& state);
  void clear_live_refs();
  void clear_live_content_for_boundary();
  void reset_live_activity();
  void update_live_activity_pill();
  void render_live_preview();
  void show_live_transcript();
  void render_live_dialog();
  void jump_live_transcript_to_latest();
  void clear_live_dialog();

  const std::string& live_state() const noexcept { return state_; }
  bool live_session_lost() const noexcept { return session_lost_; }
  const LiveSegments& live_segments() const noexcept { return segments_; }
  LiveTranscriptDialog* live_dialog() const noexcept { return dialog_; }

  // Adjusts each worker's setup before it is built (tests: connector,
  // clock, back-off waits).
  void set_worker_setup_hook(std::function<void(LiveWorkerSetup&)> hook) { setup_hook_ = std::move(hook); }

 protected:
  // A resize, font, style or palette change of the preview re-renders it
  // once the change has settled.
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  bool accept_result();
  bool blocked() const { return window_logic::live_state_blocked(state_); }
  void show_card_text(std::string_view text);

  LiveCaptionHost& host_;
  LiveCaptionWidgets widgets_;
  std::function<double()> clock_;
  std::function<void(LiveWorkerSetup&)> setup_hook_;

  QPointer<QThread> thread_;  // cleared by Qt should the thread go before the refs
  LiveTranscriptWorker* worker_ = nullptr;
  std::shared_ptr<audio::StopSignal> stop_;
  std::optional<LiveBinding> binding_;
  std::optional<std::string> meeting_id_;

  LiveSegments segments_;
  std::optional<window_logic::LiveCaptureStart> capture_start_;
  bool clock_unreliable_ = false;
  std::string state_ = "idle";
  bool session_lost_ = false;
  std::optional<std::pair<std::string, std::string>> activity_;
  std::optional<double> activity_at_;
  double activity_reset_at_ = 0;
  QPointer<LiveTranscriptDialog> dialog_;
  window_logic::LiveTranscriptText dialog_text_;  // what the open dialog's editor holds
  bool render_queued_ = false;
};

}  // namespace elvarin::ui
