// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "audio/capture/audio_capturer.h"
#include "audio/capture/audio_host.h"
#include "core/bounded_thread.h"
#include "core/clock.h"

namespace elvarin::audio {

namespace capture_detail {
struct CaptureShared;
class StreamTap;
}  // namespace capture_detail

// The dual-stream capture engine: the default input and the system audio
// (the default render device's loopback endpoint) at once, over the audio
// host port. Each stream's callback decodes, converts to 16 kHz mono,
// fills timing gaps of more than half a second with silence, appends to
// the buffer that stood in its slot at start, and stores its level.
//
// Start and stop are serialised by the lifecycle lock; stop first bumps a
// stop generation that start checks after every open, so a stop from
// another thread during a start waits for at most one open and leaves the
// capturer stopped with nothing open (start then fails with
// kStartCancelled).
//
// What may wait on the sound server never holds the caller longer than a
// bound: stop closes the streams on a thread of its own and waits for it
// at most kStreamCloseBound, and the default-device check asks on one
// (one question at a time) and waits at most kServerQueryBound; a late
// answer counts as no change. A thread left behind owns what it touches.
//
// Locks: the lifecycle lock (start, stop, the stream and device checks of
// interruption_reason) before each callback's gate (held across one
// callback, taken by stop to detach it), before the level lock (levels, the
// gap counter, the counters) and the interruption lock; the last two are
// leaves. Callbacks take only their gate, their buffer's lock, the level
// lock, and on failure the interruption lock.
//
// Thread: start on a worker; stop, restart, levels and interruption_reason
// on the GUI thread (stop also on the cancelling thread).
class WasapiCapturer : public AudioCapturer {
 public:
  static constexpr std::string_view kSourceKind = "windows-wasapi";
  static constexpr std::string_view kStartCancelled = "Audio capture start was cancelled.";
  // A gap is filled only beyond this many samples (half a second).
  static constexpr std::int64_t kGapFillThreshold = 8000;
  // Room kept free in a journal queue besides the block itself.
  static constexpr std::int64_t kGapFillMargin = 1600;
  // The default devices are compared at most this often.
  static constexpr std::chrono::duration<double> kDeviceCheckInterval{2.0};
  // A stream that delivered no block for this long counts as interrupted.
  static constexpr std::chrono::duration<double> kStallTimeout{3.0};

  explicit WasapiCapturer(std::shared_ptr<AudioHost> host, double max_recording_seconds = MAX_RECORDING_SECONDS,
                          const core::MonotonicClock& clock = core::system_monotonic_clock());
  ~WasapiCapturer() override;

  std::string_view source_kind() const override { return kSourceKind; }
  void start() override;
  void stop() override;
  CaptureLevels levels() const override;
  std::optional<std::string> interruption_reason() override;

  // Gap samples the fill left out in this recording; reset when new
  // buffers are installed, kept across restart.
  std::int64_t dropped_gap_samples() const;
  // The counters handed to the journal at the last stop.
  CaptureCounters diagnostic_info() const;

 protected:
  void buffers_replaced() override;

 private:
  using Identity = std::tuple<int, std::string, int>;
  struct Opened;

  void stop_locked() noexcept;
  void check_not_cancelled(std::uint64_t generation) const;
  std::optional<std::string> stream_problem(InputStream* stream, const std::string& label, bool stalled);
  std::optional<std::string> device_change();

  const std::shared_ptr<AudioHost> host_;
  const core::MonotonicClock& clock_;
  const std::shared_ptr<capture_detail::CaptureShared> shared_;
  std::atomic<std::uint64_t> stop_generation_{0};

  mutable std::mutex lifecycle_mutex_;
  std::shared_ptr<AudioHostSession> session_;
  std::shared_ptr<InputStream> mic_stream_;
  std::shared_ptr<InputStream> loopback_stream_;
  std::vector<std::shared_ptr<capture_detail::StreamTap>> taps_;  // this start's callbacks
  // The last default-device question, which may still wait on the server.
  std::shared_ptr<const core::BoundedThread::Completion> device_check_;
  std::optional<Identity> mic_identity_;
  std::optional<Identity> loopback_identity_;
  std::chrono::steady_clock::time_point last_device_check_{};
};

}  // namespace elvarin::audio
