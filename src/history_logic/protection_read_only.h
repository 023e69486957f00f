// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <functional>
#include <string_view>

namespace elvarin::history_logic {

// Answers whether protection keeps meetings and folders read-only.
using ReadOnlyProvider = std::function<bool()>;
// A line for the general log (never the diagnostics file).
using WarningLine = std::function<void(std::string_view line)>;

inline constexpr std::string_view kReadOnlyProviderWarning =
    "protection read-only provider unavailable: freezing mutations";

// True means mutations must wait. No provider answers false (writable); a
// provider that throws answers true, so an unknown state never opens the
// controls, and writes kReadOnlyProviderWarning through `warn` (standard
// error when empty). Only mutation controls ask; reads and search never do.
bool protection_read_only(const ReadOnlyProvider& provider, const WarningLine& warn = {});

}  // namespace elvarin::history_logic
