// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <string_view>

#include "core/error.h"

namespace elvarin::api {

// A browser sign-in that failed for a reason of its own (not a route's). The
// message is a finished sentence the window shows unchanged, except
// kBrowserSignInCancelled, which it shows nothing for.
ELVARIN_DEFINE_ERROR(BrowserAuthError, core::RuntimeError, "BrowserAuthError");

inline constexpr std::string_view kBrowserListenFailed =
    "Elvarin couldn't listen for the browser response. Close other Elvarin windows, allow local connections in "
    "security software, and try again.";
inline constexpr std::string_view kBrowserUnsafeAddress = "The sign-in service returned an unsafe browser address.";
inline constexpr std::string_view kBrowserIncompleteStart = "The sign-in service returned an incomplete response.";
inline constexpr std::string_view kBrowserOpenFailed =
    "Elvarin couldn't open your default browser. Set a default HTTPS browser in Windows, then try again.";
inline constexpr std::string_view kBrowserSignInCancelled = "Sign-in was cancelled.";
inline constexpr std::string_view kBrowserSignInTimedOut = "Sign-in timed out. Try again.";
inline constexpr std::string_view kBrowserResponseUnverified = "The sign-in response could not be verified.";
inline constexpr std::string_view kBrowserSignInNotCompleted = "Sign-in could not be completed.";
inline constexpr std::string_view kBrowserResponseIncomplete = "The sign-in response was incomplete.";

}  // namespace elvarin::api
