// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <optional>
#include <string_view>
#include <variant>

#include "api/wire/sign_in_records.h"

namespace elvarin::api {

// What a browser sign-in ends with: a stored token pair, or an MFA
// continuation the sign-in dialog completes with an authenticator code.
using BrowserSignInResult = std::variant<TokenPair, MFAChallenge>;

// The two client routes the browser sign-in uses, in this order. The real
// one wraps the client's account routes; tests give a fake. Failures of
// either (network, problem documents, continuation checks) pass through the
// flow unchanged. Called on the flow's worker thread.
class BrowserAuthRoutes {
 public:
  virtual ~BrowserAuthRoutes() = default;

  // POST /v1/auth/browser/start; the client remembers a "browser"
  // continuation keyed by the challenge. Refuses an unknown provider.
  virtual BrowserAuthStart start_browser_auth(std::string_view provider, std::string_view redirect_uri,
                                              std::string_view code_challenge,
                                              std::optional<std::string_view> login_hint) = 0;

  // POST /v1/auth/browser/exchange with the one-time code and the verifier;
  // the pair is already stored when it comes back.
  virtual BrowserSignInResult exchange_browser_auth(std::string_view code, std::string_view code_verifier) = 0;
};

}  // namespace elvarin::api
