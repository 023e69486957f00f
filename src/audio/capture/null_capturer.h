// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <atomic>
#include <optional>
#include <span>
#include <string>

#include "audio/capture/audio_capturer.h"
#include "audio/to_16k_mono.h"

namespace elvarin::audio {

// Opens no device: its buffers are fed by injection, so the whole road from
// capture to the processed meeting runs without audio hardware (the
// release self-check and tests).
// Thread: any; injection may run while another thread reads the levels.
class NullCapturer final : public AudioCapturer {
 public:
  static constexpr std::string_view kSourceKind = "null";

  explicit NullCapturer(int sample_rate = TARGET_RATE, double max_recording_seconds = MAX_RECORDING_SECONDS);

  std::string_view source_kind() const override { return kSourceKind; }
  // Sets running; never refuses a second call.
  void start() override { running_.store(true); }
  void stop() override { running_.store(false); }
  CaptureLevels levels() const override { return {mic_level_.load(), loopback_level_.load()}; }
  std::optional<std::string> interruption_reason() override;

  // Converts with to_16k_mono, appends a non-empty result and stores its
  // level; works whether or not the capturer runs.
  template <PcmSample T>
  void inject_mic(std::span<const T> samples, int src_rate = TARGET_RATE, int channels = 1) {
    inject(to_16k_mono<T>(samples, src_rate, channels), *mic(), mic_level_);
  }
  template <PcmSample T>
  void inject_loopback(std::span<const T> samples, int src_rate = TARGET_RATE, int channels = 1) {
    inject(to_16k_mono<T>(samples, src_rate, channels), *loopback(), loopback_level_);
  }

 private:
  static void inject(const Samples& converted, SampleBuffer& buffer, std::atomic<double>& level);

  std::atomic<double> mic_level_{0.0};
  std::atomic<double> loopback_level_{0.0};
};

}  // namespace elvarin::audio
