// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <exception>
#include <optional>
#include <string_view>

namespace elvarin::sync {

// The token naming a failure's own kind, never read from its message: a
// failure of ours answers its type_token(); an operating-system failure
// whose errno is a connection failure or a time-out answers that kind (as
// "ConnectionResetError"); the standard library's failures answer their
// kind ("OSError", "ValueError", "RuntimeError"); anything else answers "".
// The token may lie outside every vocabulary: callers look it up in theirs.
std::string_view own_failure_kind(const std::exception& failure) noexcept;

// The errno of an operating-system failure (core::OSError, or a
// std::system_error of the generic or system category); none for any other.
std::optional<int> os_errno(const std::exception& failure) noexcept;

// Whether an errno is a broken, refused, reset or aborted connection or a
// time-out: a failure of the network, not of local storage.
bool is_connection_errno(int value) noexcept;

}  // namespace elvarin::sync
