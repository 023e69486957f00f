// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "core/clock.h"
#include "core/files.h"

namespace elvarin::storage {

// The "thread_role" token of the descriptor records: "ui" on the GUI
// thread; otherwise "capture" when the thread's role names capture or
// recording, "sync" when it names sync, else "worker".
std::string_view descriptor_thread_role();

// Replaces `destination` with `bytes` through core::atomic_write_bytes
// (the folder and its parents are created 0700 when missing) and reports
// the temporary's descriptor as "fd.lifecycle" records under `owner`:
// open/mkstemp, transfer/fdopen, then close or close_failed at
// stream_close (raw_close when the write was abandoned before its end).
//
// On failure the temporary is removed and the destination is as it was;
// when both the write and the close fail, the write's error is raised.
// `write_call` is the seam of a full disk (empty: ::write).
void write_cache_file(const std::filesystem::path& destination, std::string_view bytes, std::string_view owner,
                      const core::WriteCall& write_call = {},
                      const core::MonotonicClock& clock = core::system_monotonic_clock());

}  // namespace elvarin::storage
