// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace elvarin::app {

inline constexpr std::string_view kInstanceLockFileName = "elvarin-instance.lock";
inline constexpr std::string_view kActivateCommand = "activate";
inline constexpr std::string_view kBackgroundCommand = "background";
inline constexpr std::string_view kAcceptedReply = "accepted";
// A request or reply is complete at its first line feed or beyond this many bytes.
inline constexpr std::size_t kInstanceMessageLimit = 32;
inline constexpr std::string_view kChannelUnavailableMessage =
    "Elvarin could not create its local single-instance channel.";
inline constexpr std::string_view kLockUnavailableMessage =
    "Elvarin could not take its single-instance lock in the configuration folder.";

// "Elvarin-" and the first 24 lowercase hexadecimal digits of SHA-256 over
// the configuration file's absolute path (made absolute and lexically
// normalised, links not resolved).
std::string instance_server_name(const std::filesystem::path& config_path);

// The user's private runtime folder: $XDG_RUNTIME_DIR when it is an
// absolute path to a folder owned by this user that no one else may enter;
// otherwise "/tmp/elvarin-runtime-<uid>", created 0700 and checked the same
// way. None when neither is usable.
std::optional<std::filesystem::path> private_runtime_dir();

// The full path of the channel's local socket: the runtime folder and the
// server name. None when no private runtime folder is usable.
std::optional<std::filesystem::path> instance_socket_path(const std::filesystem::path& config_path);

// The user id of the process at the other end of a connected local socket
// (SO_PEERCRED); none when it cannot be read.
std::optional<uid_t> peer_uid(int socket_descriptor);

}  // namespace elvarin::app
