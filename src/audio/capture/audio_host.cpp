// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "audio/capture/audio_host.h"

#include "core/error.h"

namespace elvarin::audio {

// Turns what an audio session reports into DeviceInfo values and decides which microphone and
// loopback device to capture. The finders only read from a session; discover_capture_devices opens
// one, asks it for both devices and lets it go. Problems surface as core::RuntimeError, except in
// system_audio_available, which turns them into false. A device's sample width becomes a
// SampleFormat through format_from_width.
int sample_size(SampleFormat format) noexcept {
  switch (format) {
    case SampleFormat::kFloat32:
    case SampleFormat::kInt32:
      return 4;
    case SampleFormat::kInt24:
      return 3;
    case SampleFormat::kInt16:
      return 2;
    case SampleFormat::kInt8:
    case SampleFormat::kUInt8:
      return 1;
  }
  // Reached only by a value outside the enum; two bytes agrees with the 16-bit fallback of
  // format_from_width.
  return 2;
}

SampleFormat format_from_width(int bytes) noexcept {
  if (bytes >= 4) return SampleFormat::kFloat32;
  if (bytes == 3) return SampleFormat::kInt24;
  if (bytes == 1) return SampleFormat::kInt8;
  return SampleFormat::kInt16;
}

DeviceInfo find_default_loopback_device(AudioHostSession& session) {
  const std::optional<LoopbackHostApi> api = session.loopback_host_api();
  if (!api) throw core::RuntimeError("WASAPI host API is not available");
  const std::vector<LoopbackEndpoint> endpoints = session.loopback_endpoints();
  if (endpoints.empty()) throw core::RuntimeError("No WASAPI loopback endpoint found for the default render device");
  const LoopbackEndpoint* chosen = nullptr;
  // An endpoint that names the device it monitors is matched exactly first:
  // a substring alone would take "sink10.monitor" for "sink1".
  for (const LoopbackEndpoint& endpoint : endpoints) {
    if (endpoint.monitor_of && *endpoint.monitor_of == api->default_output_name) {
      chosen = &endpoint;
      break;
    }
  }
  for (const LoopbackEndpoint& endpoint : endpoints) {
    if (chosen) break;
    if (endpoint.name.find(api->default_output_name) != std::string::npos) chosen = &endpoint;
  }
  if (!chosen) chosen = &endpoints.front();
  // An unreported width and a reported 0 both become 4, so the format is kFloat32; a reported 3
  // gives kInt24.
  const int width = chosen->sample_width.value_or(0) != 0 ? *chosen->sample_width : 4;
  DeviceInfo info;
  info.index = chosen->index;
  info.name = chosen->name;
  info.sample_rate = chosen->sample_rate;
  info.channels = chosen->max_input_channels;
  info.sample_format = format_from_width(width);
  info.is_loopback = true;
  // The endpoint's own host API wins; otherwise the session's index is used, with any negative
  // index reduced to -1.
  info.host_api = chosen->host_api.value_or(api->index >= 0 ? api->index : -1);
  return info;
}

DeviceInfo find_default_input_device(AudioHostSession& session) {
  std::optional<DeviceInfo> device = session.default_input_device();
  if (!device) throw core::RuntimeError("No default input (microphone) device available");
  DeviceInfo info = std::move(*device);
  // A device reporting 0 channels would otherwise lead to a request for frames of zero bytes.
  if (info.channels == 0) info.channels = 1;
  info.sample_format = SampleFormat::kInt16;
  info.is_loopback = false;
  return info;
}

bool system_audio_available(AudioHost& host) noexcept {
  try {
    const std::unique_ptr<AudioHostSession> session = host.open_session();
    // The endpoints are not listed when there is no host API.
    return session->loopback_host_api().has_value() && !session->loopback_endpoints().empty();
  } catch (...) {
    return false;  // no library or no server: no system audio
  }
}

std::pair<DeviceInfo, DeviceInfo> discover_capture_devices(AudioHost& host) {
  const std::unique_ptr<AudioHostSession> session = host.open_session();
  // The microphone is looked up first, so when both are absent its error is the one thrown.
  DeviceInfo mic = find_default_input_device(*session);
  DeviceInfo loopback = find_default_loopback_device(*session);
  return {std::move(mic), std::move(loopback)};
}

}  // namespace elvarin::audio
