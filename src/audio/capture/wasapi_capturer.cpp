// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "audio/capture/wasapi_capturer.h"

#include <algorithm>
#include <cmath>
#include <system_error>
#include <vector>

#include "audio/capture/capture_state.h"
#include "audio/capture/native_block.h"
#include "audio/capture/stream_teardown.h"
#include "audio/journal/journal_errors.h"
#include "core/error.h"

namespace elvarin::audio {

using capture_detail::CaptureShared;
using Clock = std::chrono::steady_clock;

namespace capture_detail {

// One stream's callback for one start: its timing state belongs to the
// callback alone. A stop detaches it before the stream closes, so a stream
// still closing after the stop returned touches nothing of the capturer
// (the clock is only borrowed).
class StreamTap {
 public:
  StreamTap(std::shared_ptr<CaptureShared> shared, std::shared_ptr<SampleBuffer> buffer, const StreamRequest& request,
            bool is_mic, const core::MonotonicClock& clock)
      : shared_(std::move(shared)),
        buffer_(std::move(buffer)),
        format_(request.format),
        rate_(request.sample_rate),
        channels_(request.channels),
        is_mic_(is_mic),
        clock_(clock) {}

  // Waits out a callback in progress; every later one aborts its stream.
  void detach() noexcept {
    std::lock_guard gate(gate_);
    detached_ = true;
  }

  bool operator()(std::span<const std::byte> input, std::size_t frames) noexcept {
    std::lock_guard gate(gate_);
    // Checked before anything else is touched: the clock is a plain reference and may be gone once
    // the stop has returned.
    if (detached_) return false;
    try {
      // Read before the conversion, so the time spent converting does not count as lateness of the
      // stream.
      const Clock::time_point now = clock_.now();
      Samples block;
      if (!input.empty()) block = convert_native_block(input, format_, rate_, channels_);
      // A block without input, or one too short to convert to anything, still takes up its time as
      // silence.
      if (block.empty()) block.assign(silent_block_length(frames, rate_), 0.0f);
      const auto length = static_cast<std::int64_t>(block.size());

      std::int64_t deficit = 0;
      if (!stream_start_) {
        // The first block was recorded before its callback, so the start is set back by its
        // length. With 480 frames at 48000 Hz that is 10 ms; a second block 10 ms later finds 320
        // samples expected and 160 + 160 present, a deficit of 0.
        stream_start_ = now - std::chrono::duration_cast<Clock::duration>(
                                  std::chrono::duration<double>(static_cast<double>(frames) / rate_));
      } else {
        const double elapsed = std::chrono::duration<double>(now - *stream_start_).count();
        const auto expected = static_cast<std::int64_t>(elapsed * TARGET_RATE);
        deficit = expected - (written_ + length);
      }
      // The silence goes in before the block, where the gap was. Smaller lateness leaves written_
      // alone, so it stays in the deficit and is filled once the sum passes the threshold. With 1
      // s elapsed, 160 written and a block of 160, the deficit is 15680 and is filled. A negative
      // deficit does nothing.
      if (deficit > WasapiCapturer::kGapFillThreshold) fill_gap(deficit, length);
      if (length > 0) {
        buffer_->append(block);
        written_ += length;
      }
      const double level = rms(block);
      {
        std::lock_guard lock(shared_->level_mutex);
        (is_mic_ ? shared_->mic_level : shared_->loopback_level) = level;
      }
      (is_mic_ ? shared_->mic_last_block : shared_->loopback_last_block).store(capture_detail::ticks(now));
      return true;
    } catch (const RecordingStorageError& error) {
      shared_->set_interruption(error.message());
    } catch (...) {
      shared_->set_interruption(is_mic_ ? "The microphone stream stopped unexpectedly."
                                        : "The call-audio stream stopped unexpectedly.");
    }
    // Aborts the stream. The reason is stored first, so the health check can give it rather than
    // the general message for an inactive stream.
    return false;
  }

 private:
  void fill_gap(std::int64_t deficit, std::int64_t block_length) {
    std::int64_t fill = deficit;
    // A journal queue never gets more than it has room for, less the block
    // and a margin, so a gap alone cannot overflow it.
    if (const auto room = buffer_->remaining_queue_samples()) {
      // For example, a deficit of 16000 with room for 10000 and a block of 160 fills 10000 - 1760
      // = 8240 samples and counts 7760 as dropped. With less room than block and margin, nothing
      // is filled.
      fill = std::min(deficit, std::max<std::int64_t>(0, *room - (block_length + WasapiCapturer::kGapFillMargin)));
    }
    if (fill > 0) {
      const Samples zeros(static_cast<std::size_t>(fill), 0.0f);
      buffer_->append(zeros);
    }
    {
      std::lock_guard lock(shared_->level_mutex);
      // Both streams add to this one counter, hence the shared lock.
      shared_->dropped_gap_samples += deficit - fill;
    }
    // The whole lateness counts as written, so it is never counted twice.
    written_ += deficit;
  }

  const std::shared_ptr<CaptureShared> shared_;
  const std::shared_ptr<SampleBuffer> buffer_;
  const SampleFormat format_;
  const int rate_;
  const int channels_;
  const bool is_mic_;
  const core::MonotonicClock& clock_;
  // Empty until the first callback, so the wait between opening the stream and its first block is
  // not taken for a gap.
  std::optional<Clock::time_point> stream_start_;
  // Position on the stream's timeline in 16 kHz samples, dropped gap samples included; it can
  // therefore exceed what was appended to the buffer.
  std::int64_t written_ = 0;
  std::mutex gate_;  // held across one callback; before the buffer, level and interruption locks
  bool detached_ = false;
};

}  // namespace capture_detail

namespace {

using capture_detail::StreamTap;

// The tap decodes by the same request the stream is opened with, so format, rate and channels must
// agree with what the device delivers.
StreamRequest request_for(const DeviceInfo& device) {
  StreamRequest request;
  request.device = device;
  request.format = device.sample_format;
  request.channels = device.channels;
  request.sample_rate = device.sample_rate;
  request.frames_per_buffer = frames_for(device.sample_rate);
  return request;
}

}  // namespace

WasapiCapturer::WasapiCapturer(std::shared_ptr<AudioHost> host, double max_recording_seconds,
                               const core::MonotonicClock& clock)
    : AudioCapturer(TARGET_RATE, max_recording_seconds),
      host_(std::move(host)),
      clock_(clock),
      shared_(std::make_shared<CaptureShared>()) {
  if (!host_) throw core::ValueError("an audio host is required");
}

WasapiCapturer::~WasapiCapturer() { stop(); }

void WasapiCapturer::check_not_cancelled(std::uint64_t generation) const {
  if (stop_generation_.load() != generation) throw core::RuntimeError(std::string(kStartCancelled));
}

void WasapiCapturer::start() {
  // Read before taking the lock: a stop that arrives while this start still waits for the lock
  // then cancels it too.
  const std::uint64_t generation = stop_generation_.load();
  std::lock_guard lifecycle(lifecycle_mutex_);
  // Thrown outside the try block, so a refused second start does not tear down the running
  // capture.
  if (running_.load()) throw core::RuntimeError("WasapiCapturer is already running");
  shared_->clear_interruption();
  try {
    check_not_cancelled(generation);
    session_ = host_->open_session();
    check_not_cancelled(generation);
    const DeviceInfo mic_device = find_default_input_device(*session_);
    const DeviceInfo loopback_device = find_default_loopback_device(*session_);
    mic_identity_ = Identity{mic_device.index, mic_device.name, mic_device.host_api};
    loopback_identity_ = Identity{loopback_device.index, loopback_device.name, loopback_device.host_api};
    last_device_check_ = clock_.now();

    const StreamRequest mic_request = request_for(mic_device);
    const StreamRequest loopback_request = request_for(loopback_device);
    // Each callback is bound to the buffer in its slot now.
    auto mic_tap = std::make_shared<StreamTap>(shared_, mic(), mic_request, true, clock_);
    auto loopback_tap = std::make_shared<StreamTap>(shared_, loopback(), loopback_request, false, clock_);
    // Seeds the stall check. A time left from an earlier start would count as a stall at once, and
    // a stream that never delivers a block is still noticed after kStallTimeout.
    const std::int64_t opened_at = capture_detail::ticks(clock_.now());
    shared_->mic_last_block.store(opened_at);
    shared_->loopback_last_block.store(opened_at);

    // Stored before the first open, so that a failure from here on finds the taps to detach.
    taps_ = {mic_tap, loopback_tap};
    mic_stream_ = session_->open_input_stream(
        mic_request,
        [mic_tap](std::span<const std::byte> input, std::size_t frames) { return (*mic_tap)(input, frames); }, {});
    check_not_cancelled(generation);
    loopback_stream_ = session_->open_input_stream(
        loopback_request,
        [loopback_tap](std::span<const std::byte> input, std::size_t frames) { return (*loopback_tap)(input, frames); },
        {});
    check_not_cancelled(generation);
    // Both streams are open before either starts, so a loopback that cannot be opened fails the
    // start before the microphone runs.
    mic_stream_->start();
    check_not_cancelled(generation);
    loopback_stream_->start();
    check_not_cancelled(generation);
    // Set last; until then interruption_reason returns at its running check without waiting for
    // the lifecycle lock.
    running_.store(true);
  } catch (...) {
    // Undoes a partial start. It cannot throw, so the caller gets the original error.
    stop_locked();
    throw;
  }
}

void WasapiCapturer::stop() {
  // Raised before the lock is taken, because a start holds the lock throughout and would otherwise
  // not see the request until it had finished.
  stop_generation_.fetch_add(1);
  std::lock_guard lifecycle(lifecycle_mutex_);
  stop_locked();
}

// Needs the lifecycle lock held. It also runs after a failed start, so streams, session and taps
// may each be missing; the counters are reported even then.
void WasapiCapturer::stop_locked() noexcept {
  // Closing may wait on a hung sound server; the stop answers within the
  // bound either way, and what is late closes on its own thread.
  for (const auto& tap : taps_) tap->detach();
  taps_.clear();
  std::vector<std::shared_ptr<InputStream>> streams;
  streams.push_back(std::move(mic_stream_));
  streams.push_back(std::move(loopback_stream_));
  mic_stream_.reset();
  loopback_stream_.reset();
  close_streams_within(std::move(streams), std::move(session_), kStreamCloseBound);
  session_.reset();
  running_.store(false);
  CaptureCounters counters;
  {
    // The counters are copied here and reported after the lock is released, since the level lock
    // is a leaf and no other lock may be taken under it.
    std::lock_guard lock(shared_->level_mutex);
    shared_->diagnostic_info = {{"dropped_gap_samples", shared_->dropped_gap_samples}};
    counters = shared_->diagnostic_info;
  }
  try {
    report_counters(counters);
  } catch (...) {
    // The counters are diagnostics only; a journal that cannot take them must not fail the stop.
  }
}

CaptureLevels WasapiCapturer::levels() const {
  std::lock_guard lock(shared_->level_mutex);
  return {shared_->mic_level, shared_->loopback_level};
}

std::int64_t WasapiCapturer::dropped_gap_samples() const {
  std::lock_guard lock(shared_->level_mutex);
  return shared_->dropped_gap_samples;
}

CaptureCounters WasapiCapturer::diagnostic_info() const {
  std::lock_guard lock(shared_->level_mutex);
  return shared_->diagnostic_info;
}

void WasapiCapturer::buffers_replaced() {
  // A new recording counts its own gaps; a restart keeps counting.
  std::lock_guard lock(shared_->level_mutex);
  shared_->dropped_gap_samples = 0;
}

std::optional<std::string> WasapiCapturer::stream_problem(InputStream* stream, const std::string& label, bool stalled) {
  if (stream == nullptr) return "The " + label + " stream is unavailable.";
  try {
    // An is_active that throws becomes a reason of its own, even when the stream has also stalled.
    if (!stream->is_active() || stalled) return "The " + label + " stream was interrupted.";
  } catch (...) {
    return "Elvarin couldn't verify the " + label + " stream.";
  }
  return std::nullopt;
}

std::optional<std::string> WasapiCapturer::interruption_reason() {
  // The more specific reasons come first: a failed callback also ends its stream, and the stream
  // check alone would give just the general message.
  if (auto storage = storage_interruption()) return storage;
  if (auto stored = shared_->interruption()) return stored;
  if (!running_.load()) return "Audio capture stopped unexpectedly.";
  std::lock_guard lifecycle(lifecycle_mutex_);
  const Clock::time_point now = clock_.now();
  const auto stalled = [&](const std::atomic<std::int64_t>& last) {
    // Exactly kStallTimeout is not yet a stall. A block stored after now was read gives a negative
    // difference, which does not count either.
    return now - Clock::time_point(Clock::duration(last.load())) >
           std::chrono::duration_cast<Clock::duration>(kStallTimeout);
  };
  if (auto problem = stream_problem(mic_stream_.get(), "microphone", stalled(shared_->mic_last_block))) {
    return problem;
  }
  if (auto problem = stream_problem(loopback_stream_.get(), "call audio", stalled(shared_->loopback_last_block))) {
    return problem;
  }
  if (now - last_device_check_ < std::chrono::duration_cast<Clock::duration>(kDeviceCheckInterval)) {
    return std::nullopt;
  }
  // Set before the question is asked, so a failed or late answer also waits a full interval before
  // the next try.
  last_device_check_ = now;
  return device_change();
}

std::optional<std::string> WasapiCapturer::device_change() {
  if (!session_ || !mic_identity_ || !loopback_identity_) return std::nullopt;
  // While the last question still waits on the server there is no new evidence.
  if (device_check_ && !device_check_->finished()) return std::nullopt;
  struct Answer {
    std::optional<Identity> mic;
    std::optional<Identity> loopback;
  };
  // Shared with the thread, which may outlive this call. The fields may be read only once the wait
  // has succeeded, as a late thread could still be writing them.
  auto answer = std::make_shared<Answer>();
  try {
    core::BoundedThread check("elvarin-capture-query", [session = session_, answer] {
      const DeviceInfo loopback_device = find_default_loopback_device(*session);
      const DeviceInfo mic_device = find_default_input_device(*session);
      // Filled in after both lookups, so an error in either leaves both fields empty.
      answer->loopback = Identity{loopback_device.index, loopback_device.name, loopback_device.host_api};
      answer->mic = Identity{mic_device.index, mic_device.name, mic_device.host_api};
    });
    // Kept so that the next check can tell whether this question is still waiting.
    device_check_ = check.completion();
    // A failed or late query is no evidence of a change.
    if (!check.wait_for(kServerQueryBound) || !answer->mic || !answer->loopback) return std::nullopt;
  } catch (const std::system_error&) {
    return std::nullopt;
  }
  // Index, name and host API must all match, so the same device under a new index counts as a
  // change. If both defaults changed, the output device is the one reported.
  if (*answer->loopback != *loopback_identity_) {
    return "The default output device changed; transcribing was paused so Elvarin can switch to it.";
  }
  if (*answer->mic != *mic_identity_) {
    return "The default microphone changed; transcribing was paused so Elvarin can switch to it.";
  }
  return std::nullopt;
}

}  // namespace elvarin::audio
