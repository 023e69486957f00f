// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <QObject>
#include <QPointer>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "audio/capture/audio_capturer.h"
#include "audio/recording_safety_monitor.h"
#include "core/bounded_thread.h"
#include "core/clock.h"
#include "ui/window/recording/recording_host.h"
#include "ui/window/shell/window_timers.h"
#include "ui_kit/capture_check.h"
#include "window_logic/platform_names.h"

namespace elvarin::audio {
class RecordingJournalManager;
class RecordingJournalSession;
}  // namespace elvarin::audio

namespace elvarin::ui {

class RecordPage;
struct RecordingRelay;

// The outcome of the last Stop; none before the first and after a start.
enum class CaptureStopOutcome { kStopping, kChecking, kEmpty, kProcessing, kRecovery };
std::string_view to_token(CaptureStopOutcome outcome) noexcept;

// What the controller drives and reads.
struct RecordingServices {
  RecordPage* page = nullptr;
  std::shared_ptr<audio::RecordingJournalManager> journals;
  // The abandoned-meeting queue lives here.
  std::filesystem::path data_folder;
  // The window's one capturer, made on first need; null: the platform's.
  std::function<std::unique_ptr<audio::AudioCapturer>()> make_capturer;
  // The 100 ms meter and 250 ms clock timers (the window's "level", "clock").
  WindowTimer* level_timer = nullptr;
  WindowTimer* clock_timer = nullptr;
  window_logic::DesktopPlatform platform = window_logic::kBuildPlatform;
  std::string support_email;
  const core::WallClock* wall = &core::system_wall_clock();
  // Captured seconds (the longer channel) and whether a channel reached
  // its cap; null: the capturer's buffers. A read that throws skips the tick.
  std::function<double(audio::AudioCapturer&)> captured_seconds;
  std::function<bool(audio::AudioCapturer&)> limit_reached;
  // Samples the capturer could not capture; null: none.
  std::function<std::int64_t(audio::AudioCapturer&)> dropped_gap_samples;
  // How long a Stop waits for the journal's readers.
  double reader_join_seconds = 2.0;
  CaptureCheck::Options check_options;
};

// The recording road in the window from the Record button to the hand-off:
// the start's gate chain (protection, busy, access, sign-in, participant
// notice, binding, billing), the journal made before any device opens, the
// cleanup intent, the commit; then the meter and clock ticks with their
// health and safety stops, the pause on a device interruption and the
// resume, and Stop (seal, reader join, the stop-time check, erase or
// hand-off to processing, or the journal kept for recovery).
//
// Three mends: a start cancelled while devices open is cleaned up on a
// thread of its own that first waits for the start to end, and no other
// start runs until it has; a level read that fails is unknown, never
// silence; the seal with its reader join and the resume's restart run on a
// worker, the GUI only waiting for their queued results.
//
// Thread: GUI thread. Workers ("elvarin-capture-start-cancel",
// "elvarin-capture-seal", "elvarin-capture-resume") hold only the capturer
// and the journal session by shared_ptr and report back queued.
class RecordingController : public QObject {
  Q_OBJECT

 public:
  static constexpr std::string_view kRecordingStatus =
      "Transcribing — audio is sent to the server and deleted after transcription, except the server may keep it for "
      "retries for up to 24 hours after upload and this PC keeps encrypted crash-recovery audio for up to seven days.";
  static constexpr std::string_view kRecordingStatusShort =
      "Transcribing — audio is sent to the server and deleted after transcription.";
  static constexpr std::string_view kRecoveryStatus =
      "The authenticated durable prefix was kept for recovery. Recover it from the prompt the next time Elvarin "
      "launches.";
  static constexpr int kRecoveryOfferDelayMs = 750;

  RecordingController(RecordingHost& host, RecordingServices services, QObject* parent = nullptr);
  // Waits for the workers it started (a start cancel, a seal, a resume).
  ~RecordingController() override;

  // The Record button and the tray entry.
  void toggle_capture();
  void start_capture();
  // True only when processing began at once; with the seal on a worker that
  // is never the case, so a Stop's end is reported through stop_settled.
  bool stop_capture();
  void resume_capture();
  void poll_levels();
  void tick_clock();

  bool is_mic_only_capture() const;
  audio::AudioCapturer& ensure_capturer();
  void refresh_capture_status_caption();
  // Sets the detected call's name for the next start only.
  void set_detected_source_name(std::optional<std::string> name) { detected_source_name_ = std::move(name); }

  bool recording() const noexcept { return recording_; }
  bool starting_capture() const noexcept { return starting_capture_; }
  bool capture_interrupted() const noexcept { return capture_interrupted_; }
  bool capture_check_pending() const noexcept { return !capture_check_.isNull(); }
  // Forgets a pending stop-time check whose binding no longer holds (the
  // account, service, protection generation, boundary or client moved):
  // its result can only be dropped, so Record need not wait for it.
  void drop_stale_capture_check();
  // A Stop pressed while a resume's restart runs; it runs once the resume ends.
  bool stop_pending() const noexcept { return stop_after_resume_.has_value(); }
  // A seal, a resume or a cancelled start's clean-up still runs.
  bool worker_busy() const noexcept { return sealing_ || resuming_ || start_cleanups_->load() > 0; }
  std::optional<CaptureStopOutcome> capture_stop_outcome() const noexcept { return outcome_; }
  const std::optional<std::string>& meeting_id() const noexcept { return meeting_id_; }
  const std::optional<std::string>& started_at() const noexcept { return started_at_; }
  bool participant_notification_confirmed() const noexcept { return participant_notification_confirmed_; }
  double elapsed() const noexcept { return elapsed_; }
  bool silence_warning() const noexcept { return silence_warning_; }
  double loudest_level() const noexcept { return audio_peak_since_safety_tick_; }
  audio::AudioCapturer* capturer() const noexcept { return capturer_.get(); }
  const std::shared_ptr<audio::RecordingJournalSession>& active_journal() const noexcept { return active_journal_; }

 Q_SIGNALS:
  // recording() changed.
  void recording_changed(bool recording);
  // A Stop reached its outcome (after its seal worker and check, when any).
  void stop_settled();
  // A resume's restart came back.
  void resume_settled(bool resumed);

 private:
  enum class StopReason { kUser, kStorage, kSilence, kHardLimit };
  // What a stop-time check's result is bound to; a change drops the result.
  struct CheckBinding {
    std::optional<window_logic::AccountBinding> account;
    std::optional<std::string> cache_owner_id;
    std::string server_url;
    std::uint64_t protection_generation = 0;
    bool cache_boundary_pending = false;
    const void* client = nullptr;
    friend bool operator==(const CheckBinding&, const CheckBinding&) = default;
  };
  CheckBinding check_binding();
  struct SealResult;

  bool start_invalidated();
  void refuse_start();
  bool admit_billing(const std::optional<window_logic::AccountBinding>& binding);
  void show_billing_refusal(const std::string& title, const std::string& message, bool show_plans,
                            const std::optional<window_logic::AccountBinding>& binding);
  void start_journal_and_devices(const window_logic::AccountBinding& binding);
  void commit_start(std::shared_ptr<audio::RecordingJournalSession> session, const std::string& meeting_id,
                    const std::string& started_at);
  void fail_start(const std::exception_ptr& failure, const std::shared_ptr<audio::RecordingJournalSession>& session);
  void spawn_start_cancel(std::shared_future<void> start_ended,
                          std::shared_ptr<audio::RecordingJournalSession> session);

  bool stop_for(StopReason reason);
  void seal_finished(const std::shared_ptr<SealResult>& result, StopReason reason);
  void settle_stop(bool processing_began, StopReason reason);
  void deliver_check(CaptureCheck* check, std::shared_ptr<CaptureCheckAudio> audio, std::optional<std::string> message,
                     std::optional<std::string> meeting_id);
  bool finish_capture_check(audio::CapturedAudio audio, const std::optional<std::string>& message);
  void stop_capture_without_detected_audio();
  void mark_capture_interrupted(const std::string& reason);
  void resume_finished(bool resumed, const std::string& details);
  void detach_capture_buffers();
  void prune_workers();
  void record_cleanup_intent(const std::string& meeting_id, double grace_seconds, bool expedite);
  void reset_safety();
  void reset_meters();
  void set_status(std::string_view text);
  void show_error(const std::string& message, const std::string& details);
  double read_captured_seconds();
  bool read_limit_reached();

  RecordingHost& host_;
  RecordingServices services_;
  std::shared_ptr<audio::AudioCapturer> capturer_;
  std::shared_ptr<audio::RecordingJournalSession> active_journal_;
  audio::RecordingSafetyMonitor safety_monitor_;

  bool recording_ = false;
  bool starting_capture_ = false;
  bool capture_interrupted_ = false;
  bool sealing_ = false;
  bool resuming_ = false;
  bool live_clock_reliable_ = true;
  bool level_read_failed_ = false;
  bool silence_warning_ = false;
  bool participant_notification_confirmed_ = false;
  double audio_peak_since_safety_tick_ = 0.0;
  double elapsed_ = 0.0;
  std::optional<CaptureStopOutcome> outcome_;
  // A Stop that arrived while the resume worker held the capturer.
  std::optional<StopReason> stop_after_resume_;
  // The binding the pending check was started under.
  std::optional<CheckBinding> capture_check_binding_;
  std::optional<std::string> meeting_id_;
  std::optional<std::string> started_at_;
  std::optional<std::string> detected_source_name_;
  QPointer<CaptureCheck> capture_check_;
  std::shared_ptr<std::atomic<int>> start_cleanups_ = std::make_shared<std::atomic<int>>(0);
  std::shared_ptr<RecordingRelay> relay_;
  std::vector<core::BoundedThread> workers_;
};

}  // namespace elvarin::ui
