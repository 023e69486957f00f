// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <filesystem>
#include <functional>
#include <string_view>

namespace elvarin::app {

inline constexpr std::string_view kRecoveryLogFileName = "desktop-recovery.jsonl";
inline constexpr std::uintmax_t kRecoveryLogRotateAtBytes = 16384;

// Takes one bare event token of the instance recovery.
using RecoveryEventSink = std::function<void(std::string_view token)>;

// Whether the token is one the recovery log admits: "recovery_offered",
// "cancelled", "confirmed", "identity_rejected", "terminate_timeout".
bool is_recovery_event(std::string_view token);

// Opens "desktop-recovery.jsonl" in `folder` (the runtime log folder by
// default; rotated at 16384 bytes, one older file). Each admitted token is
// written as one line; any other token is dropped, and every token is
// dropped when the file cannot be opened. Never throws.
RecoveryEventSink configure_recovery_logging();
RecoveryEventSink configure_recovery_logging(const std::filesystem::path& folder);

}  // namespace elvarin::app
