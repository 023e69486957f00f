// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "api/routes/account_route_pipeline.h"
#include "api/routes/auth_sign_in_answer.h"
#include "api/wire/sign_in_records.h"

namespace elvarin::api {

inline constexpr std::array<std::string_view, 4> kBrowserAuthProviders = {"sso", "apple", "email", "google"};
inline constexpr std::string_view kUnsupportedBrowserProvider = "Unsupported browser authentication provider.";
inline constexpr std::string_view kInvalidBrowserVerifier = "The browser verifier is invalid.";

// Password, e-mail code, MFA and browser sign-in, password reset and
// sign-out. None of these requests carries a user credential.
//
// Every sign-in that yields a token pair stores it as a new credential
// generation (boundary and revision + 1) against the boundary captured
// when the operation began. A continuation is remembered under that
// boundary; completing it first claims it (nothing is sent for a
// challenge this session was not given) and puts it back when the
// attempt fails and the boundary is unchanged.
//
// Passwords, codes, verifiers and tokens are only borrowed, and every
// buffer of ours that held one is wiped before returning.
//
// Thread: the pipeline's thread. Backend refusals are the routed errors
// of the pipeline; the stale-session refusal whenever the boundary moved.
class AuthRoutes {
 public:
  explicit AuthRoutes(AccountRoutePipeline& pipeline) : pipeline_(pipeline) {}

  // POST /v1/auth/register. None means the account must first be verified
  // from the e-mailed link; nothing is remembered then.
  std::optional<SignInAnswer> register_account(std::string_view email, std::string_view password);
  // POST /v1/auth/login.
  SignInAnswer login(std::string_view email, std::string_view password);
  // POST /v1/auth/login/email-verification, for an "email" continuation.
  SignInStep complete_email_verification(std::string_view challenge_id, std::string_view code);
  // POST /v1/auth/login/mfa, for an "mfa" continuation; stores the pair.
  TokenPair complete_mfa(std::string_view challenge_id, std::string_view code);
  // POST /v1/auth/password-reset; the answer body is ignored.
  void request_password_reset(std::string_view email);

  // POST /v1/auth/browser/start; remembers a "browser" continuation keyed
  // by the code challenge. The provider is checked before anything is sent.
  BrowserAuthStart start_browser_auth(std::string_view provider, std::string_view redirect_uri,
                                      std::string_view code_challenge,
                                      std::optional<std::string_view> login_hint = std::nullopt);
  // POST /v1/auth/browser/exchange, for the continuation of the verifier's
  // challenge. A verifier that is not UTF-8 text: core::ValueError
  // kInvalidBrowserVerifier.
  SignInStep exchange_browser_auth(std::string_view code, std::string_view verifier);

  // Signs this device out first (boundary and revision + 1, stored tokens
  // cleared, live sockets closed), then asks the server to revoke the
  // refresh token read. The device stays signed out whatever fails; the
  // first local failure is raised, else the revocation's failure.
  void logout();

 private:
  Response post(std::string_view path, const core::json::Value& body);
  SignInStep complete_continuation(std::string_view kind, std::string_view identifier, std::string_view path,
                                   core::json::Value& body);

  AccountRoutePipeline& pipeline_;
};

}  // namespace elvarin::api
