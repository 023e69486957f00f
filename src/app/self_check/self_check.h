// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <string_view>

#include "app/ui/desktop_window.h"
#include "core/error.h"

namespace elvarin::app {

// Where the report goes; unset or blank writes none.
inline constexpr std::string_view kSelfCheckReportVariable = "ELVARIN_FROZEN_SMOKE_REPORT";
// The throwaway vault service: this prefix and 32 hex digits of a random UUID.
inline constexpr std::string_view kSelfCheckVaultPrefix = "Elvarin.FrozenSmoke.";
inline constexpr std::string_view kSelfCheckProbeName = "frozen-runtime-probe";
inline constexpr std::string_view kSelfCheckDesktopPrefix = "elvarin-frozen-smoke-";
inline constexpr std::string_view kSelfCheckSamplesPrefix = "elvarin-frozen-note-samples-";

// The packaged word list does not hash to the pinned digest.
ELVARIN_DEFINE_ERROR(FrozenWordlistError, core::RuntimeError, "FrozenWordlistError");
// A condition of the self-check did not hold.
ELVARIN_DEFINE_ERROR(SelfCheckError, core::RuntimeError, "SelfCheckError");

// The release self-check: proves offline, without touching the user's
// configuration, data or vault entries, that every native facility loads
// and works in this installation, writes the fixed, content-free report
// and returns 0 when every check passed, 1 otherwise. Everything it wrote
// (temporary folders, throwaway vault entries) is removed whatever the
// outcome. `window` builds the main window on the isolated desktop; it
// must be set. Main thread only; once per process.
int run_self_check(const WindowFactory& window);

}  // namespace elvarin::app
