// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <memory>

#include "audio/capture/audio_capturer.h"
#include "audio/capture/audio_host.h"

namespace elvarin::audio {

// The platform's unstarted capturer with the default cap: the dual-stream
// engine when the host offers system audio (on Linux a sound server with a
// monitor source), else the microphone-only capturer, whose "mic-only"
// kind makes the window show its notice. Asking the host is the one thing
// it opens, on a thread of its own for at most kDeviceQueryBound (a host
// that answers late offers no system audio); no device is opened.
std::unique_ptr<AudioCapturer> make_default_capturer(std::shared_ptr<AudioHost> host);
// The same over the Linux host.
std::unique_ptr<AudioCapturer> make_default_capturer();

}  // namespace elvarin::audio
