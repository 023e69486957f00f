// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "audio/sample_buffer.h"
#include "audio/samples.h"

namespace elvarin::audio {

// The sample rate, in Hz, of every capture buffer.
inline constexpr int TARGET_RATE = 16000;
// The default cap of every backend's initial RAM buffers, and the
// recording's maximum duration the window gives the journal.
inline constexpr double MAX_RECORDING_SECONDS = 7200.0;

// Counters a capturer hands over at stop ("dropped_gap_samples").
using CaptureCounters = std::vector<std::pair<std::string, std::int64_t>>;

// The recording journal as capture sees it: the window adapts its journal
// session to this, so capture never depends on how the journal is built.
// Thread: any.
class CaptureJournal {
 public:
  virtual ~CaptureJournal() = default;
  virtual std::optional<std::string> recording_id() const = 0;
  // Receives the capture counters at every stop.
  virtual void note_capture_diagnostics(const CaptureCounters& counters) = 0;
};

// What stands in both slots after release_buffers: every buffer operation
// fails with kDetachedMessage; only the storage-error probe answers none
// (and the slot has no journal), so stop and interruption_reason keep
// working on a released capturer. Holds no audio.
class DetachedBuffers final : public SampleBuffer {
 public:
  static constexpr std::string_view kDetachedMessage =
      "Capture buffers were released; call replace_buffers before recording.";
  static constexpr std::string_view kPrintedForm = "<detached capture buffers>";

  // The one shared instance.
  static const std::shared_ptr<SampleBuffer>& instance();

  int sample_rate() const override;
  std::optional<Seconds> max_duration_seconds() const override;
  void append(std::span<const float> samples) override;
  bool limit_reached() const override;
  Samples read_all() const override;
  Samples copy_range(std::int64_t start, std::int64_t end) const override;
  Seconds duration_seconds() const override;
  std::int64_t length() const override;
  void zero() override;
  std::optional<std::int64_t> remaining_queue_samples() const override;
  std::string printed_form() const { return std::string(kPrintedForm); }

 private:
  [[noreturn]] static void refuse();
};

// Both streams' most recent block levels, each an RMS in [0, 1].
struct CaptureLevels {
  double mic = 0.0;
  double loopback = 0.0;
};

// The RMS of a block in double precision; 0.0 for an empty block.
double rms(std::span<const float> samples) noexcept;
// The callback block size in frames for a sample rate: about 100 ms, never
// below 256.
int frames_for(int sample_rate) noexcept;

// The capture contract every backend implements: two replaceable buffer
// slots (microphone, system audio), the levels of each stream and a
// user-facing sentence when running capture needs to be resumed.
//
// Thread: start may run on a worker while stop runs on the GUI thread (a
// cancelled start; each backend says what it guarantees then); the rest
// runs on the GUI thread. Stream callbacks run on the audio library's
// threads and touch only the buffers they were started with, the levels
// and the interruption text.
class AudioCapturer {
 public:
  static constexpr std::string_view kBuffersLockedMessage = "Capture buffers cannot be replaced while recording.";

  virtual ~AudioCapturer() = default;
  AudioCapturer(const AudioCapturer&) = delete;
  AudioCapturer& operator=(const AudioCapturer&) = delete;

  // The backend's constant kind: the journal manifest and the saved
  // meeting's source; "mic-only" makes the window show its notice.
  virtual std::string_view source_kind() const { return "unknown"; }

  // Opens the devices and appends to the buffers now in the slots.
  virtual void start() = 0;
  // Stops and releases every stream and device; idempotent, never throws
  // for a device error.
  virtual void stop() = 0;
  virtual CaptureLevels levels() const = 0;
  virtual std::optional<std::string> interruption_reason() = 0;
  // stop, then start on the same buffers: new audio lands after what is
  // there, and the interrupted time adds no samples.
  virtual void restart();

  // Only a recovery retry's source says true.
  virtual bool is_recovery_retry() const { return false; }

  // The buffers now in the slots (or the detached marker).
  std::shared_ptr<SampleBuffer> mic() const;
  std::shared_ptr<SampleBuffer> loopback() const;
  // The journal installed with the buffers, or null.
  std::shared_ptr<CaptureJournal> journal() const;

  // core::RuntimeError kBuffersLockedMessage while running; the slots are
  // then unchanged. The journal, when given, receives the counters at stop
  // once for each slot it backs (so twice for a two-channel journal).
  void replace_buffers(std::shared_ptr<SampleBuffer> mic, std::shared_ptr<SampleBuffer> loopback,
                       std::shared_ptr<CaptureJournal> journal = nullptr);
  // Puts the detached marker in both slots; refused like replace_buffers.
  // Neither zeroes, seals nor discards: the buffers' new owner does.
  void release_buffers();

  bool running() const noexcept { return running_.load(); }

 protected:
  // Fresh RAM buffers at `sample_rate`, capped at `max_recording_seconds`.
  AudioCapturer(int sample_rate, double max_recording_seconds);

  // The first non-empty storage error of the microphone slot, then of the
  // system-audio slot.
  std::optional<std::string> storage_interruption() const;
  // Hands the counters to the journal behind each slot.
  void report_counters(const CaptureCounters& counters) const;
  // Runs after replace_buffers installed a new recording's buffers.
  virtual void buffers_replaced() {}

  std::atomic<bool> running_{false};

 private:
  mutable std::mutex slots_mutex_;  // a leaf
  std::shared_ptr<SampleBuffer> mic_;
  std::shared_ptr<SampleBuffer> loopback_;
  std::shared_ptr<CaptureJournal> journal_;
};

// A source of one recording's buffers: the taken buffers of a live Stop, or
// the journal's recovery facade for a retry.
class CapturedAudioSource {
 public:
  virtual ~CapturedAudioSource() = default;
  virtual std::shared_ptr<SampleBuffer> mic() const = 0;
  virtual std::shared_ptr<SampleBuffer> loopback() const = 0;
  virtual std::string source_kind() const = 0;
  virtual bool is_recovery_retry() const = 0;
  virtual void stop() = 0;
};

// A recovery facade: a source that is also the journal behind it. Its
// buffers are reached only on first access, on the pipeline's thread.
class RecoveredAudio : public CapturedAudioSource, public CaptureJournal {
 public:
  // A kept recording captures nothing, so no counters arrive.
  void note_capture_diagnostics(const CaptureCounters&) override {}
};

// The buffers a live Stop took from the capturer. Immutable; stop does
// nothing because the device was stopped before the hand-off.
class TakenBuffers final : public CapturedAudioSource {
 public:
  TakenBuffers(std::shared_ptr<SampleBuffer> mic, std::shared_ptr<SampleBuffer> loopback, std::string source_kind,
               bool is_recovery_retry)
      : mic_(std::move(mic)),
        loopback_(std::move(loopback)),
        source_kind_(std::move(source_kind)),
        is_recovery_retry_(is_recovery_retry) {}
  std::shared_ptr<SampleBuffer> mic() const override { return mic_; }
  std::shared_ptr<SampleBuffer> loopback() const override { return loopback_; }
  std::string source_kind() const override { return source_kind_; }
  bool is_recovery_retry() const override { return is_recovery_retry_; }
  void stop() override {}

 private:
  const std::shared_ptr<SampleBuffer> mic_;
  const std::shared_ptr<SampleBuffer> loopback_;
  const std::string source_kind_;
  const bool is_recovery_retry_;
};

// One finished recording's buffers on their way from the shared capturer
// to the stop-time pipeline. Made on the GUI thread, used on the
// pipeline's; every read delegates to the source, so a recovery facade
// resolves on the thread that reads it.
class CapturedAudio {
 public:
  // Takes the capturer's buffers and releases its slots. A running
  // capturer refuses (kBuffersLockedMessage) and keeps its buffers.
  static CapturedAudio take_from(AudioCapturer& capturer, std::shared_ptr<CaptureJournal> journal = nullptr);
  // Wraps a recovery facade as both source and journal; reads only its
  // recording id.
  static CapturedAudio from_recovered(std::shared_ptr<RecoveredAudio> facade);

  std::shared_ptr<SampleBuffer> mic() const { return source_->mic(); }
  std::shared_ptr<SampleBuffer> loopback() const { return source_->loopback(); }
  std::string source_kind() const { return source_->source_kind(); }
  bool is_recovery_retry() const { return source_->is_recovery_retry(); }
  const std::shared_ptr<CapturedAudioSource>& source() const noexcept { return source_; }
  // The journal session of a live take, or the recovery facade; may be null.
  const std::shared_ptr<CaptureJournal>& journal() const noexcept { return journal_; }
  const std::shared_ptr<RecoveredAudio>& recovered() const noexcept { return recovered_; }
  const std::optional<std::string>& recording_id() const noexcept { return recording_id_; }
  // Nothing for a live take; seals the reopened journal of a recovery
  // facade, which the pipeline must do.
  void stop() { source_->stop(); }

 private:
  CapturedAudio(std::shared_ptr<CapturedAudioSource> source, std::shared_ptr<CaptureJournal> journal,
                std::shared_ptr<RecoveredAudio> recovered, std::optional<std::string> recording_id)
      : source_(std::move(source)),
        journal_(std::move(journal)),
        recovered_(std::move(recovered)),
        recording_id_(std::move(recording_id)) {}

  std::shared_ptr<CapturedAudioSource> source_;
  std::shared_ptr<CaptureJournal> journal_;
  std::shared_ptr<RecoveredAudio> recovered_;
  std::optional<std::string> recording_id_;
};

}  // namespace elvarin::audio
