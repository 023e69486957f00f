// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "audio/capture/mic_only_capturer.h"

#include <vector>

#include "audio/capture/capture_state.h"
#include "audio/capture/native_block.h"
#include "audio/capture/stream_teardown.h"
#include "audio/journal/journal_errors.h"
#include "core/error.h"

namespace elvarin::audio {

using capture_detail::CaptureShared;

// Records the default input as mono float blocks, which the stream's callback converts, appends to
// the microphone buffer and measures for the level. Opening and teardown run under the lifecycle
// mutex, and a start that fails after the session opens uses the same teardown as stop. The
// stream's callbacks hold shared pointers instead of the capturer, so a stream that closes late
// can still call them. Their failures are stored as interruption text, which interruption_reason
// hands out.
MicOnlyCapturer::MicOnlyCapturer(std::shared_ptr<AudioHost> host, double max_recording_seconds)
    : AudioCapturer(TARGET_RATE, max_recording_seconds),
      shared_(std::make_shared<CaptureShared>()),
      host_(std::move(host)) {
  if (!host_) throw core::ValueError("an audio host is required");
}

MicOnlyCapturer::~MicOnlyCapturer() { stop_microphone(); }

void MicOnlyCapturer::start() { start_microphone(true); }

void MicOnlyCapturer::start_microphone(bool reset_interruption) {
  std::lock_guard lifecycle(lifecycle_mutex_);
  if (running_.load()) throw core::RuntimeError("MicOnlyCapturer is already running");
  if (reset_interruption) shared_->clear_interruption();
  try {
    // Fails before anything needs teardown, so this step has its own handler outside the one
    // below.
    session_ = host_->open_session();
  } catch (const core::Error&) {
    throw core::RuntimeError(kMicrophoneLibraryMissing);
  }
  try {
    const std::optional<DeviceInfo> device = session_->default_input_device();
    if (!device) throw core::RuntimeError("No default input (microphone) device available");
    StreamRequest request;
    request.device = *device;
    request.format = SampleFormat::kFloat32;
    request.channels = 1;
    // The stream runs at the device's own rate, which the callback passes on with each block for
    // conversion.
    request.sample_rate = device->sample_rate;
    request.frames_per_buffer = frames_for(device->sample_rate);
    const int rate = request.sample_rate;
    auto callback = [shared = shared_, buffer = mic(), rate](std::span<const std::byte> input, std::size_t) noexcept {
      try {
        const Samples block = convert_native_block(input, SampleFormat::kFloat32, rate, 1);
        // Appending comes before the level lock is taken, so threads reading the levels do not
        // wait for the buffer.
        if (!block.empty()) buffer->append(block);
        const double level = rms(block);
        std::lock_guard lock(shared->level_mutex);
        shared->mic_level = level;
        return true;
      } catch (const RecordingStorageError& error) {
        shared->set_interruption(error.message());
      } catch (...) {
        shared->set_interruption("The microphone stream stopped unexpectedly.");
      }
      return false;
    };
    // Each stream gets a new flag. A late finish from an earlier stream reads its own cleared flag
    // and cannot mark the new session as interrupted.
    stream_live_ = std::make_shared<std::atomic<bool>>(false);
    auto finished = [shared = shared_, live = stream_live_] {
      // Neither an ordered stop nor a failed start is an interruption.
      if (live->load()) shared->set_interruption("The microphone stream was interrupted.");
    };
    stream_ = session_->open_input_stream(request, std::move(callback), std::move(finished));
    stream_->start();
    stream_live_->store(true);
    running_.store(true);
  } catch (const CaptureLibraryMissing&) {
    // The host loads PortAudio at its first use, after the session opened.
    stop_microphone_locked();
    throw core::RuntimeError(kMicrophoneLibraryMissing);
  } catch (...) {
    // The locked form is needed because this call already holds the lifecycle mutex.
    stop_microphone_locked();
    throw;
  }
}

void MicOnlyCapturer::stop() { stop_microphone(); }

void MicOnlyCapturer::stop_microphone() noexcept {
  std::lock_guard lifecycle(lifecycle_mutex_);
  stop_microphone_locked();
}

void MicOnlyCapturer::stop_microphone_locked() noexcept {
  // Cleared before closing, so the finish that the close brings about is not recorded as an
  // interruption.
  if (stream_live_) stream_live_->store(false);
  stream_live_.reset();
  // Closing may wait on a hung sound server; what is late closes on its own thread.
  std::vector<std::shared_ptr<InputStream>> streams;
  streams.push_back(std::move(stream_));
  stream_.reset();
  close_streams_within(std::move(streams), std::move(session_), kStreamCloseBound);
  session_.reset();
  {
    std::lock_guard lock(shared_->level_mutex);
    shared_->mic_level = 0.0;
  }
  running_.store(false);
}

CaptureLevels MicOnlyCapturer::levels() const {
  std::lock_guard lock(shared_->level_mutex);
  return {shared_->mic_level, 0.0};
}

std::optional<std::string> MicOnlyCapturer::interruption_reason() { return microphone_reason(); }

// The most specific cause wins: storage, then recorded text, then the running flag. The lifecycle
// lock comes after these, so a known cause is returned without waiting for a start or stop in
// progress. It is held for the last checks so that a teardown cannot take the stream away during
// them.
std::optional<std::string> MicOnlyCapturer::microphone_reason() {
  if (auto storage = storage_interruption()) return storage;
  if (auto stored = shared_->interruption()) return stored;
  if (!running_.load()) return "Microphone capture stopped unexpectedly.";
  std::lock_guard lifecycle(lifecycle_mutex_);
  if (!stream_) return "The microphone stream is unavailable.";
  try {
    if (!stream_->is_active()) return "The microphone stream was interrupted.";
  } catch (...) {
    return "Elvarin couldn't verify the microphone stream.";
  }
  return std::nullopt;
}

}  // namespace elvarin::audio
