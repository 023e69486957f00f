// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "api/browser_sign_in/browser_login.h"

#include <algorithm>
#include <cmath>
#include <memory>

#include "api/browser_sign_in/callback_handler.h"
#include "api/browser_sign_in/pkce.h"
#include "core/url.h"
#include "security/zero_buffer.h"

namespace elvarin::api {
namespace {

constexpr std::chrono::milliseconds kPollInterval{100};

[[noreturn]] void fail(std::string_view message) { throw BrowserAuthError(std::string(message)); }

// Nothing of an unchecked answer may reach the operating system.
bool safe_authorization_url(std::string_view url) {
  const auto parts = core::split_url(url);
  return parts.has_value() && parts->scheme == "https" && parts->has_authority && !parts->host.empty() &&
         !parts->has_userinfo;
}

// Stops the listener and closes its socket on every path out of the flow.
class ListenerClose {
 public:
  explicit ListenerClose(CallbackListener& listener) : listener_(listener) {}
  ~ListenerClose() { listener_.close(kCallbackJoinBound); }
  ListenerClose(const ListenerClose&) = delete;
  ListenerClose& operator=(const ListenerClose&) = delete;

 private:
  CallbackListener& listener_;
};

// Overwrites a secret text when the flow ends, whichever way it ends.
class TextWipe {
 public:
  explicit TextWipe(std::string& text) : text_(text) {}
  ~TextWipe() { security::zero_buffer(text_); }
  TextWipe(const TextWipe&) = delete;
  TextWipe& operator=(const TextWipe&) = delete;

 private:
  std::string& text_;
};

}  // namespace

std::chrono::duration<double> callback_timeout(std::chrono::seconds expires_in,
                                               std::optional<std::chrono::duration<double>> caller_timeout) {
  const double ceiling = std::chrono::duration<double>(DEFAULT_BROWSER_AUTH_TIMEOUT_SECONDS).count();
  const double lifetime = std::clamp(static_cast<double>(expires_in.count()), 0.0, ceiling);
  if (!caller_timeout.has_value()) return std::chrono::duration<double>(lifetime);
  double wanted = caller_timeout->count();
  if (!std::isfinite(wanted)) wanted = 0.0;
  return std::chrono::duration<double>(std::clamp(wanted, 0.0, lifetime));
}

BrowserSignInResult browser_login(BrowserAuthRoutes& client, const BrowserSignInPorts& ports, std::string_view provider,
                                  const std::optional<std::string>& login_hint,
                                  std::optional<std::chrono::duration<double>> timeout, std::stop_token cancel) {
  std::unique_ptr<CallbackListener> listener;
  try {
    listener = ports.listeners.bind();
  } catch (...) {
    listener.reset();
  }
  if (!listener) fail(kBrowserListenFailed);
  const ListenerClose close_listener(*listener);

  const std::string redirect_uri = "http://127.0.0.1:" + std::to_string(listener->port()) + std::string(kCallbackPath);
  PKCEPair pkce = PKCEPair::generate();
  const TextWipe wipe_verifier(pkce.verifier);

  const std::optional<std::string_view> hint =
      login_hint.has_value() ? std::optional<std::string_view>(*login_hint) : std::nullopt;
  const BrowserAuthStart start = client.start_browser_auth(provider, redirect_uri, pkce.challenge, hint);
  if (!safe_authorization_url(start.authorization_url)) fail(kBrowserUnsafeAddress);
  if (start.state.empty()) fail(kBrowserIncompleteStart);

  // The handler knows the expected state before the first request can reach it.
  auto handler = std::make_shared<CallbackHandler>(start.state);
  listener->serve([handler](std::string_view target) { return handler->handle(target); });

  bool opened = false;
  try {
    opened = ports.launcher.open_url(start.authorization_url);
  } catch (...) {
    opened = false;
  }
  if (!opened) fail(kBrowserOpenFailed);

  const auto wait =
      std::chrono::duration_cast<std::chrono::steady_clock::duration>(callback_timeout(start.expires_in, timeout));
  const auto deadline = ports.clock.now() + wait;
  // A callback that completed first wins even when the deadline is reached.
  while (!handler->completed()) {
    if (cancel.stop_requested()) fail(kBrowserSignInCancelled);
    const auto now = ports.clock.now();
    if (now >= deadline) fail(kBrowserSignInTimedOut);
    handler->wait_for(std::min<std::chrono::steady_clock::duration>(kPollInterval, deadline - now), cancel);
  }

  CallbackResult result = *handler->result();
  std::string code = result.code.value_or(std::string());
  const TextWipe wipe_code(code);
  if (result.code) security::zero_buffer(*result.code);
  if (!constant_time_equal(result.state, start.state)) fail(kBrowserResponseUnverified);
  if (result.error.has_value()) {
    fail(*result.error == "access_denied" ? kBrowserSignInCancelled : kBrowserSignInNotCompleted);
  }
  if (code.empty()) fail(kBrowserResponseIncomplete);
  return client.exchange_browser_auth(code, pkce.verifier);
}

}  // namespace elvarin::api
