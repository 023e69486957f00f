// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "audio/capture/default_capturer.h"

#include <atomic>

#include "audio/capture/linux_audio_host.h"
#include "audio/capture/mic_only_capturer.h"
#include "audio/capture/stream_teardown.h"
#include "audio/capture/wasapi_capturer.h"

namespace elvarin::audio {

// Asks the host for system audio on another thread and builds the matching capturer. The result
// travels in a shared atomic, and the lambda holds its own references, so a query that outlasts
// the wait still writes to live memory.
std::unique_ptr<AudioCapturer> make_default_capturer(std::shared_ptr<AudioHost> host) {
  // A sound server that does not answer in time offers no system audio.
  auto available = std::make_shared<std::atomic<bool>>(false);
  const bool answered =
      ask_within([host, available] { available->store(system_audio_available(*host)); }, kDeviceQueryBound);
  // Both tests are needed: a late true must not count.
  if (answered && available->load()) return std::make_unique<WasapiCapturer>(std::move(host));
  return std::make_unique<MicOnlyCapturer>(std::move(host));
}

std::unique_ptr<AudioCapturer> make_default_capturer() { return make_default_capturer(make_linux_audio_host()); }

}  // namespace elvarin::audio
