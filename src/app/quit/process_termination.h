// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

namespace elvarin::app {

// Flushes standard output and standard error once, ignoring failures. The
// program's own log files write straight to their descriptors and hold no
// buffer.
void flush_exit_streams() noexcept;

// Ends the process at once with `exit_code`: no static destructors, no
// atexit handlers, so threads abandoned by a timed-out teardown never see
// freed objects. Flushes the exit streams first.
[[noreturn]] void terminate_process(int exit_code = 0) noexcept;

}  // namespace elvarin::app
