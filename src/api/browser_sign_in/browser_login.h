// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <chrono>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "api/browser_sign_in/browser_auth_error.h"
#include "api/browser_sign_in/browser_auth_routes.h"
#include "api/browser_sign_in/browser_launcher.h"
#include "api/browser_sign_in/callback_listener.h"
#include "core/clock.h"

namespace elvarin::api {

// The longest the flow ever waits for the browser to come back.
inline constexpr std::chrono::seconds DEFAULT_BROWSER_AUTH_TIMEOUT_SECONDS{600};
// How long the flow waits for the listener's serving thread when it ends.
inline constexpr std::chrono::milliseconds kCallbackJoinBound{1000};

// The wait for the callback: the server's flow lifetime clamped to
// 0 .. 600 s, and a caller's time-out (a value that is not finite counts as
// 0) clamped to 0 .. that lifetime.
std::chrono::duration<double> callback_timeout(std::chrono::seconds expires_in,
                                               std::optional<std::chrono::duration<double>> caller_timeout);

// The live facilities one sign-in uses; none is owned.
struct BrowserSignInPorts {
  CallbackListenerFactory& listeners;
  BrowserLauncher& launcher;
  const core::MonotonicClock& clock = core::system_monotonic_clock();
};

// Signs in through the system browser: binds a one-shot listener on
// 127.0.0.1, starts the flow with a fresh PKCE S256 pair, opens the
// authorization address, waits for the browser to come back with the state
// the start answer gave, and exchanges the one-time code.
//
// `provider` is one of "sso", "apple", "email", "google" (the start route
// refuses others); `login_hint` is passed through. Another thread may
// request a stop on `cancel` at any time.
//
// Blocking: run it on a worker thread, never the GUI thread. Fails with
// BrowserAuthError (the fixed sentences of browser_auth_error.h) or with
// whatever the two routes raise, unchanged. On every path the listener
// stops and its socket closes before this returns. The verifier and the
// code are wiped when the call ends.
BrowserSignInResult browser_login(BrowserAuthRoutes& client, const BrowserSignInPorts& ports, std::string_view provider,
                                  const std::optional<std::string>& login_hint = std::nullopt,
                                  std::optional<std::chrono::duration<double>> timeout = std::nullopt,
                                  std::stop_token cancel = {});

}  // namespace elvarin::api
