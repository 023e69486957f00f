// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <vector>

#include "audio/capture/audio_host.h"

namespace elvarin::audio {

// The longest a capturer's stop waits for its streams to close.
inline constexpr std::chrono::milliseconds kStreamCloseBound{2000};
// The longest a health check waits for the sound server's answer.
inline constexpr std::chrono::milliseconds kServerQueryBound{1000};
// The longest the choice of the platform's capturer waits for it.
inline constexpr std::chrono::milliseconds kDeviceQueryBound{2000};

// Stops (when active) and closes each stream, then drops the streams and
// the session, on a thread of its own ("elvarin-capture-close"), waiting at
// most `bound`. A hung sound server keeps only that thread, which owns all
// it touches and ends once the server answers. Device errors are
// swallowed. True when it finished in time.
bool close_streams_within(std::vector<std::shared_ptr<InputStream>> streams, std::shared_ptr<AudioHostSession> session,
                          std::chrono::milliseconds bound) noexcept;

// Runs `question` on a thread of its own ("elvarin-capture-query") and waits
// at most `bound`; true when it finished in time. `question` must own what
// it touches (values and shared_ptr), since a late one is left behind.
bool ask_within(std::function<void()> question, std::chrono::milliseconds bound) noexcept;

}  // namespace elvarin::audio
