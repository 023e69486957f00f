// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <memory>

#include "audio/capture/audio_host.h"

namespace elvarin::audio {

// The host API index the system-audio endpoints report: the sound server
// is not one of PortAudio's host APIs.
inline constexpr int kPulseHostApi = 1000;

// The Linux audio host: PortAudio for the default input (through ALSA,
// whose default device reaches the sound server through its pulse plugin)
// and the PulseAudio client library for the system audio, recorded from
// the monitor source of the default sink, found by the sink's name.
//
// The sound server is reached through a threaded main loop (one per
// session): one connection serves both the server queries (default sink,
// default source, the monitor list, asked afresh at every device check)
// and the record stream, whose read callback hands blocks over as
// PortAudio's callback does. The connection is made on first need, so a
// microphone-only session works without a sound server.
std::shared_ptr<AudioHost> make_linux_audio_host();

}  // namespace elvarin::audio
