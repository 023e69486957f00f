// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "audio/capture/audio_capturer.h"
#include "audio/capture/audio_host.h"

namespace elvarin::audio {

namespace capture_detail {
struct CaptureShared;
}

// The microphone alone: one input stream on the default input device; the
// system-audio buffer is real but no stream ever feeds it. No gap fill, no
// timing check and no default-device check.
//
// Stop closes the stream on a thread of its own and waits for it at most
// kStreamCloseBound, so a hung sound server never holds the caller longer.
//
// Locks: the lifecycle lock (start, stop, stream checks) before the level
// lock and the interruption lock (leaves).
// Thread: start on a worker, the rest on the GUI thread; the callback and
// the stream-finished notification on the library's thread.
class MicOnlyCapturer : public AudioCapturer {
 public:
  static constexpr std::string_view kSourceKind = "mic-only";

  explicit MicOnlyCapturer(std::shared_ptr<AudioHost> host, double max_recording_seconds = MAX_RECORDING_SECONDS);
  ~MicOnlyCapturer() override;

  std::string_view source_kind() const override { return kSourceKind; }
  void start() override;
  void stop() override;
  CaptureLevels levels() const override;
  std::optional<std::string> interruption_reason() override;

 protected:
  // Opens the microphone; clears the stored interruption when asked.
  void start_microphone(bool reset_interruption);
  // Stops and closes the microphone stream and clears running.
  void stop_microphone() noexcept;
  // The same, with the lifecycle lock held.
  void stop_microphone_locked() noexcept;
  // The microphone's reasons, storage first.
  std::optional<std::string> microphone_reason();

  const std::shared_ptr<capture_detail::CaptureShared> shared_;

 private:
  const std::shared_ptr<AudioHost> host_;
  mutable std::mutex lifecycle_mutex_;
  std::shared_ptr<AudioHostSession> session_;
  std::shared_ptr<InputStream> stream_;
  // Whether the stream's end is news; one flag per stream, shared with its
  // stream-finished notification, which may come late from a stream still
  // closing after the stop returned.
  std::shared_ptr<std::atomic<bool>> stream_live_;
};

}  // namespace elvarin::audio
