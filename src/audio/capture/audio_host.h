// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/error.h"

namespace elvarin::audio {

// Native sample formats a device may deliver.
enum class SampleFormat { kFloat32, kInt32, kInt24, kInt16, kInt8, kUInt8 };

// Bytes per sample of a format.
int sample_size(SampleFormat format) noexcept;
// The format for a sample width in bytes: 4 or more float, 3 packed 24-bit,
// 2 16-bit, 1 8-bit, anything else 16-bit.
SampleFormat format_from_width(int bytes) noexcept;

// One capture endpoint, immutable.
struct DeviceInfo {
  int index = -1;
  std::string name;
  int sample_rate = 0;
  int channels = 0;
  SampleFormat sample_format = SampleFormat::kInt16;
  bool is_loopback = false;
  int host_api = -1;  // -1 when the device reports none
};

// An endpoint that records what a render device plays.
struct LoopbackEndpoint {
  int index = -1;
  std::string name;
  int sample_rate = 0;
  int max_input_channels = 0;
  std::optional<int> host_api;
  std::optional<int> sample_width;  // bytes per sample, when reported
  // The render device this endpoint records, when the host says so.
  std::optional<std::string> monitor_of;
};

// The loopback host API: its index and the name of its default render
// device.
struct LoopbackHostApi {
  int index = -1;
  std::string default_output_name;
};

// One block as the library hands it over: the device's native interleaved
// bytes (possibly empty: a gap the library reports) and the frame count.
// Answers true to continue, false to abort the stream.
using StreamCallback = std::function<bool(std::span<const std::byte> input, std::size_t frames)>;

// One open input stream. Opened stopped. Every member may throw
// core::RuntimeError; close() ends all callbacks before it returns.
class InputStream {
 public:
  virtual ~InputStream() = default;
  virtual void start() = 0;
  virtual bool is_active() = 0;
  virtual void stop() = 0;
  virtual void close() = 0;
};

// Parameters of an input stream.
struct StreamRequest {
  DeviceInfo device;
  SampleFormat format = SampleFormat::kInt16;
  int channels = 1;
  int sample_rate = 0;
  int frames_per_buffer = 0;
};

// One initialised instance of the audio library (PortAudio's instance, and
// on Linux the sound server connection for the system audio). Destroying it
// terminates the instance; every stream must be closed first.
// Thread: the capturer's; stream callbacks run on the library's threads.
class AudioHostSession {
 public:
  virtual ~AudioHostSession() = default;
  // The loopback host API, or none when it is unavailable.
  virtual std::optional<LoopbackHostApi> loopback_host_api() = 0;
  // The loopback endpoints, in the order the host lists them.
  virtual std::vector<LoopbackEndpoint> loopback_endpoints() = 0;
  // The default input device, or none.
  virtual std::optional<DeviceInfo> default_input_device() = 0;
  // Opens a stream, stopped. `finished` runs (on a library thread) when the
  // stream ends on its own; may be empty.
  virtual std::unique_ptr<InputStream> open_input_stream(const StreamRequest& request, StreamCallback callback,
                                                         std::function<void()> finished) = 0;
};

// The audio library. Thread-safe.
class AudioHost {
 public:
  virtual ~AudioHost() = default;
  // core::RuntimeError naming the library when it cannot be loaded.
  virtual std::unique_ptr<AudioHostSession> open_session() = 0;
};

// The audio library could not be loaded (whenever the host first needs
// it); the message names the library.
ELVARIN_DEFINE_ERROR(CaptureLibraryMissing, core::RuntimeError, "RuntimeError");

// The text of a missing library.
inline constexpr const char* kCaptureLibraryMissing =
    "The WASAPI capture library (PortAudio with the PulseAudio client library) could not be loaded.";
inline constexpr const char* kMicrophoneLibraryMissing =
    "The microphone capture library (PortAudio) could not be loaded.";

// Finds the loopback endpoint of the default render device: the endpoint
// that monitors it by name, else the first whose name contains its name,
// else the first listed. core::RuntimeError "WASAPI host API is not
// available" and "No WASAPI loopback endpoint found for the default render
// device".
DeviceInfo find_default_loopback_device(AudioHostSession& session);
// The default input: its channels (1 when it reports 0), always 16-bit.
// core::RuntimeError "No default input (microphone) device available".
DeviceInfo find_default_input_device(AudioHostSession& session);
// True when the host has a loopback host API listing at least one
// endpoint (on Linux: a sound server with a monitor source). Never throws.
bool system_audio_available(AudioHost& host) noexcept;
// Both, through one temporary session.
std::pair<DeviceInfo, DeviceInfo> discover_capture_devices(AudioHost& host);

}  // namespace elvarin::audio
