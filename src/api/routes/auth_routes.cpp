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
  RequestOptions options;
  options.json = body;
  options.authenticated = false;
  AuthSecretWipe wipe;
  wipe.add(*options.json);
  return pipeline_.request("POST", path, options);
}

std::optional<SignInAnswer> AuthRoutes::register_account(std::string_view email, std::string_view password) {
  const std::uint64_t boundary = pipeline_.credential_state().boundary();
  core::json::Value body = credentials_body(email, password);
  AuthSecretWipe wipe;
  wipe.add(body);
  Response response = post("/v1/auth/register", body);
  wipe.add(response.body);
  return complete_sign_in_response(pipeline_, response, boundary, {.allow_email = true, .allow_notice = true});
}

SignInAnswer AuthRoutes::login(std::string_view email, std::string_view password) {
  const std::uint64_t boundary = pipeline_.credential_state().boundary();
  core::json::Value body = credentials_body(email, password);
  AuthSecretWipe wipe;
  wipe.add(body);
  Response response = post("/v1/auth/login", body);
  wipe.add(response.body);
  return require_sign_in_answer(
      complete_sign_in_response(pipeline_, response, boundary, {.allow_email = true, .allow_notice = false}));
}

SignInStep AuthRoutes::complete_continuation(std::string_view kind, std::string_view identifier,
                                             std::string_view path, core::json::Value& body) {
  CredentialState& state = pipeline_.credential_state();
  const auto [key, boundary] = state.claim_continuation(pipeline_.base_url(), kind, identifier);
  try {
    Response response = post(path, body);
    AuthSecretWipe wipe;
    wipe.add(response.body);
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
  core::json::Value body = challenge_body(challenge_id, code);
  AuthSecretWipe wipe;
  wipe.add(body);
  return complete_continuation(kEmailContinuation, challenge_id, "/v1/auth/login/email-verification", body);
}

TokenPair AuthRoutes::complete_mfa(std::string_view challenge_id, std::string_view code) {
  core::json::Value body = challenge_body(challenge_id, code);
  AuthSecretWipe wipe;
  wipe.add(body);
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
  if (std::find(BROWSER_AUTH_PROVIDERS.begin(), BROWSER_AUTH_PROVIDERS.end(), provider) ==
      BROWSER_AUTH_PROVIDERS.end()) {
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
  core::json::Value body = core::json::Value::object();
  body["code"] = std::string(code);
  body["code_verifier"] = std::string(verifier);
  AuthSecretWipe wipe;
  wipe.add(body);
  return complete_continuation(kBrowserContinuation, challenge, "/v1/auth/browser/exchange", body);
}

void AuthRoutes::logout() {
  CredentialState::LocalSignOut local = pipeline_.credential_state().sign_out_locally(pipeline_.token_store());
  std::exception_ptr revocation_failure;
  if (local.refresh_token) {
    core::json::Value body = core::json::Value::object();
    body["refresh_token"] = *local.refresh_token;
    AuthSecretWipe wipe;
    wipe.add(body);
    wipe.add(*local.refresh_token);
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
