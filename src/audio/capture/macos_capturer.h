// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "audio/capture/mic_only_capturer.h"
#include "audio/capture/system_audio_helper.h"
#include "audio/samples.h"
#include "audio/stop_signal.h"
#include "core/bounded_thread.h"

namespace elvarin::audio {

inline constexpr double MACOS_HELPER_READY_TIMEOUT_SECONDS = 8.0;
inline constexpr double MACOS_HELPER_PERMISSION_PROMPT_TIMEOUT_SECONDS = 120.0;
inline constexpr double MACOS_HELPER_READER_POLL_SECONDS = 0.05;
inline constexpr double MACOS_HELPER_READER_STOP_SECONDS = 0.25;
inline constexpr double MACOS_HELPER_GRACEFUL_STOP_SECONDS = 2.0;
inline constexpr double MACOS_HELPER_STOP_TIMEOUT_SECONDS = 2.5;

// The helper's waits; tests shorten them.
struct MacOSHelperTimings {
  Seconds ready_timeout{MACOS_HELPER_READY_TIMEOUT_SECONDS};
  Seconds permission_prompt_timeout{MACOS_HELPER_PERMISSION_PROMPT_TIMEOUT_SECONDS};
  Seconds reader_poll{MACOS_HELPER_READER_POLL_SECONDS};
  Seconds reader_stop{MACOS_HELPER_READER_STOP_SECONDS};
  Seconds graceful_stop{MACOS_HELPER_GRACEFUL_STOP_SECONDS};
  Seconds stop_timeout{MACOS_HELPER_STOP_TIMEOUT_SECONDS};
};

// The helper's location: "ElvarinSystemAudio" in the bundle's resource
// root when packaged, else macos/build/native/ElvarinSystemAudio two
// folders above the package's own folder.
std::filesystem::path macos_system_audio_helper_path(bool packaged, const std::filesystem::path& resource_root,
                                                     const std::filesystem::path& package_folder);

// The microphone plus system audio from the product's helper executable,
// which writes raw 16-bit little-endian mono PCM at 16 kHz to a pipe once
// it has printed "ELVARIN_READY" on its error stream. The system audio
// starts first, so a permission or helper failure ends start before any
// microphone stream opens.
//
// Threads: start on a worker (its marker wait ends within one poll of a
// stop from another thread); the reader "elvarin-macos-system-audio" holds
// only shared state (the helper, its stop signal, the system-audio buffer,
// the levels) and writes the buffer and the system level. Locks: the
// helper lock (the stored helper, signal and reader) is a leaf, never held
// across a wait.
class MacOSCapturer final : public MicOnlyCapturer {
 public:
  static constexpr std::string_view kSourceKind = "macos-dual";
  static constexpr std::string_view kWaitingForPermission =
      "Waiting for you to allow screen and system audio recording…";
  static constexpr std::string_view kPermissionText =
      "Allow Screen & System Audio Recording for Elvarin in System Settings, then start transcribing again.";
  static constexpr std::string_view kUnsupportedText = "System-audio capture requires macOS 15 or newer.";
  using StatusCallback = std::function<void(const std::string&)>;

  MacOSCapturer(std::shared_ptr<AudioHost> host, std::filesystem::path helper_path,
                std::shared_ptr<SystemAudioHelperLauncher> launcher = make_posix_system_audio_launcher(),
                MacOSHelperTimings timings = {}, double max_recording_seconds = MAX_RECORDING_SECONDS);
  ~MacOSCapturer() override;

  std::string_view source_kind() const override { return kSourceKind; }
  void start() override { start(nullptr); }
  // `status` receives the waiting text once, on the starting thread, while
  // the system asks the user for permission.
  void start(const StatusCallback& status);
  void stop() override;
  CaptureLevels levels() const override;
  std::optional<std::string> interruption_reason() override;

  // The first marker of the helper's error stream: "ELVARIN_READY" and the
  // other markers, "ELVARIN_PERMISSION_REQUIRED" at the deadline, or
  // "ELVARIN_CAPTURE_STOPPED" for a stop, an exited helper, a failure or a
  // line that is not a marker.
  std::string await_system_audio_ready(SystemAudioHelperProcess& process, const StopSignal& stop, Seconds timeout,
                                       const StatusCallback& status) const;

  struct Reader;

 private:
  bool is_stored(const std::shared_ptr<SystemAudioHelperProcess>& process) const;

  const std::filesystem::path helper_path_;
  const std::shared_ptr<SystemAudioHelperLauncher> launcher_;
  const MacOSHelperTimings timings_;

  // The helper lock: a leaf, shared with the reader.
  struct Stored {
    std::mutex mutex;
    std::shared_ptr<SystemAudioHelperProcess> process;
    std::shared_ptr<StopSignal> stop;
    std::shared_ptr<core::BoundedThread> thread;
    std::shared_ptr<const core::BoundedThread::Completion> reader_done;
    // A start reads the helper's output for its marker: a stop meanwhile
    // leaves the pipes to that start, which closes them once it is done.
    bool awaiting_marker = false;
  };
  const std::shared_ptr<Stored> stored_ = std::make_shared<Stored>();
};

}  // namespace elvarin::audio
