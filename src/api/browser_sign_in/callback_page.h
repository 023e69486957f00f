// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <string_view>

#include "api/browser_sign_in/callback_listener.h"

namespace elvarin::api {

// The fixed messages of the callback pages. Nothing received is ever echoed.
inline constexpr std::string_view kCallbackNotOurs = "This is not an Elvarin sign-in callback.";
inline constexpr std::string_view kCallbackTooLarge = "The Elvarin sign-in response was too large.";
inline constexpr std::string_view kCallbackMalformed = "The Elvarin sign-in response was malformed.";
inline constexpr std::string_view kCallbackUnverified = "This Elvarin sign-in response could not be verified.";
inline constexpr std::string_view kCallbackIncomplete = "The Elvarin sign-in response was incomplete.";
inline constexpr std::string_view kCallbackAlreadyUsed = "This Elvarin sign-in response was already used.";
inline constexpr std::string_view kCallbackAccepted = "Return to Elvarin to finish signing in.";

// A small UTF-8 HTML page holding one paragraph with the message, and the
// headers that keep the browser from caching, framing, sniffing or leaking
// it. The message is written as it is: pass only the texts above.
CallbackAnswer callback_page(int status, std::string_view message);

}  // namespace elvarin::api
