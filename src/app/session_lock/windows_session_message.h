// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <cstdint>

namespace elvarin::app {

// The Windows terminal-services session-change notification, as a lock
// source reads it from the native message stream.
inline constexpr std::uint32_t kSessionChangeMessage = 689;  // WM_WTSSESSION_CHANGE (0x2B1)
inline constexpr std::uintptr_t kSessionLockEvent = 7;       // WTS_SESSION_LOCK
inline constexpr std::uint32_t kThisSessionOnly = 0;         // NOTIFY_FOR_THIS_SESSION

// True exactly for a session-change message whose parameter is the lock
// event (an unlock is 8).
constexpr bool is_session_lock_message(std::uint32_t message, std::uintptr_t parameter) noexcept {
  return message == kSessionChangeMessage && parameter == kSessionLockEvent;
}

}  // namespace elvarin::app
