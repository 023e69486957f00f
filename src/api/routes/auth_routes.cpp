// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "api/routes/auth_routes.h"

#include <algorithm>
#include <exception>

#include "api/browser_sign_in/pkce.h"
#include "api/routes/auth_secret_wipe.h"
#include "core/error.h"
#include "core/unicode.h"

namespace elvarin::api {
namespace {

core::json::Value credentials_body(std::string_view email, std::string_view password) {
  core::json::Value body = core::json::Value::object();
  body["email"] = std::string(email);
  body["password"] = std::string(password);
  return body;
}

core::json::Value challenge_body(std::string_view challenge_id, std::string_view code) {
  core::json::Value body = core::json::Value::object();
  body["challenge_id"] = std::string(challenge_id);
  body["code"] = std::string(code);
  return body;
}

}  // namespace

Response AuthRoutes::post(std::string_view path, const core::json::Value& body) {
  AuthSecretWipe wipe;
  RequestOptions& options = wipe.keep(RequestOptions{});
  options.json = body;
  options.authenticated = false;
  return pipeline_.request("POST", path, options);
}

std::optional<SignInAnswer> AuthRoutes::register_account(std::string_view email, std::string_view password) {
  const std::uint64_t boundary = pipeline_.credential_state().boundary();
  AuthSecretWipe wipe;
  const core::json::Value& body = wipe.keep(credentials_body(email, password));
  const Response& response = wipe.keep(post("/v1/auth/register", body));
  return complete_sign_in_response(pipeline_, response, boundary, {.allow_email = true, .allow_notice = true});
}

SignInAnswer AuthRoutes::login(std::string_view email, std::string_view password) {
  const std::uint64_t boundary = pipeline_.credential_state().boundary();
  AuthSecretWipe wipe;
  const core::json::Value& body = wipe.keep(credentials_body(email, password));
  const Response& response = wipe.keep(post("/v1/auth/login", body));
  return require_sign_in_answer(
      complete_sign_in_response(pipeline_, response, boundary, {.allow_email = true, .allow_notice = false}));
}

SignInStep AuthRoutes::complete_continuation(std::string_view kind, std::string_view identifier, std::string_view path,
                                             core::json::Value& body) {
  CredentialState& state = pipeline_.credential_state();
  const auto [key, boundary] = state.claim_continuation(pipeline_.base_url(), kind, identifier);
  try {
    AuthSecretWipe wipe;
    const Response& response = wipe.keep(post(path, body));
    if (kind == kMfaContinuation) {
      // The MFA step ends in a pair or not at all.
      const core::json::Value& answer = wipe.keep(pipeline_.json(response));
      TokenPair pair = TokenPair::from_dict(answer);
      state.store_tokens(pipeline_.token_store(), pair, boundary, std::nullopt, /*refresh=*/false);
      return SignInStep(std::move(pair));
    }
    return require_sign_in_step(complete_sign_in_response(pipeline_, response, boundary, {}));
  } catch (...) {
    // The user may try another code within the session that asked for it.
    state.restore_continuation(key, boundary);
    throw;
  }
}

SignInStep AuthRoutes::complete_email_verification(std::string_view challenge_id, std::string_view code) {
  AuthSecretWipe wipe;
  core::json::Value& body = wipe.keep(challenge_body(challenge_id, code));
  return complete_continuation(kEmailContinuation, challenge_id, "/v1/auth/login/email-verification", body);
}

TokenPair AuthRoutes::complete_mfa(std::string_view challenge_id, std::string_view code) {
  AuthSecretWipe wipe;
  core::json::Value& body = wipe.keep(challenge_body(challenge_id, code));
  return std::get<TokenPair>(complete_continuation(kMfaContinuation, challenge_id, "/v1/auth/login/mfa", body));
}

void AuthRoutes::request_password_reset(std::string_view email) {
  core::json::Value body = core::json::Value::object();
  body["email"] = std::string(email);
  post("/v1/auth/password-reset", body);
}

BrowserAuthStart AuthRoutes::start_browser_auth(std::string_view provider, std::string_view redirect_uri,
                                                std::string_view code_challenge,
                                                std::optional<std::string_view> login_hint) {
  if (std::find(kBrowserAuthProviders.begin(), kBrowserAuthProviders.end(), provider) == kBrowserAuthProviders.end()) {
    throw core::ValueError(std::string(kUnsupportedBrowserProvider));
  }
  CredentialState& state = pipeline_.credential_state();
  const std::uint64_t boundary = state.boundary();
  core::json::Value body = core::json::Value::object();
  body["provider"] = std::string(provider);
  body["redirect_uri"] = std::string(redirect_uri);
  body["code_challenge"] = std::string(code_challenge);
  body["login_hint"] = login_hint ? core::json::Value(std::string(*login_hint)) : core::json::Value(nullptr);
  const Response response = post("/v1/auth/browser/start", body);
  BrowserAuthStart start = BrowserAuthStart::from_dict(pipeline_.json(response));
  state.remember_continuation(pipeline_.base_url(), kBrowserContinuation, code_challenge, boundary);
  return start;
}

SignInStep AuthRoutes::exchange_browser_auth(std::string_view code, std::string_view verifier) {
  if (!core::unicode::is_valid_utf8(verifier)) throw core::ValueError(std::string(kInvalidBrowserVerifier));
  const std::string challenge = pkce_challenge(verifier);
  AuthSecretWipe wipe;
  core::json::Value& body = wipe.keep(core::json::Value::object());
  body["code"] = std::string(code);
  body["code_verifier"] = std::string(verifier);
  return complete_continuation(kBrowserContinuation, challenge, "/v1/auth/browser/exchange", body);
}

void AuthRoutes::logout() {
  CredentialState::LocalSignOut local = pipeline_.credential_state().sign_out_locally(pipeline_.token_store());
  std::exception_ptr revocation_failure;
  if (local.refresh_token) {
    AuthSecretWipe wipe;
    core::json::Value& body = wipe.keep(core::json::Value::object());
    body["refresh_token"] = wipe.keep(std::move(*local.refresh_token));
    try {
      post("/v1/auth/logout", body);
    } catch (...) {
      revocation_failure = std::current_exception();
    }
  }
  if (local.failure) std::rethrow_exception(local.failure);
  if (revocation_failure) std::rethrow_exception(revocation_failure);
}

}  // namespace elvarin::api
