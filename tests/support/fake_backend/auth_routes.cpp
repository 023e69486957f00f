// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
// Sign-in: register, password login, the e-mail code and MFA steps,
// password reset, browser start and exchange, and sign-out revocation.
#include <fmt/format.h>

#include "support/fake_backend/auth_route_support.h"
#include "support/fake_backend/routes.h"
#include "support/fake_backend/totp.h"

namespace elvarin::test_support::fake_backend::auth_support {
namespace {

using Kind = AuthLedger::ChallengeKind;

// The refusals a sign-in step answers with. A rejected e-mail code is an
// unauthorised answer; an authenticator step tells a wrong code from a
// challenge that is used up or gone, because the app ends the attempt only
// for the latter.
struct ChallengeRefusals {
  RouteResponse wrong;
  RouteResponse consumed;
  RouteResponse expired;
};

RouteResponse unauthorized(std::string_view detail) {
  return problem_response(401, "unauthorized", "Unauthorized", detail);
}

ChallengeRefusals email_refusals() {
  return {unauthorized("The code is wrong."), unauthorized("The code was already used."),
          unauthorized("The code has expired.")};
}

ChallengeRefusals mfa_refusals() {
  return {problem_response(400, "two_factor_code_invalid", "Invalid code", "The code is wrong."),
          problem_response(400, "challenge_consumed", "Challenge used", "The challenge was already used."),
          problem_response(400, "challenge_expired", "Challenge expired", "The challenge has expired.")};
}

RouteResponse register_account(const RouteRequest& request) {
  const core::json::Value body = exact_body(request, {"email", "password"});
  const std::string email = text(body, "email");
  const std::string password = text(body, "password");
  AccountStore& accounts = request.state.accounts();
  if (accounts.find_by_email(email)) return problem_response(409, "conflict", "Conflict", "The account exists.");
  const FakeAccount account = accounts.add_account(email, password);
  const auto answer = accounts.auth().with([&](AuthLedger::Data& data) -> std::optional<RouteResponse> {
    switch (data.register_answer) {
      case AuthLedger::RegisterAnswer::kEmailCode:
        return email_challenge_answer(data, account.id, email);
      case AuthLedger::RegisterAnswer::kVerificationLink: {
        core::json::Value notice = core::json::Value::object();
        notice["status"] = "verification_required";
        return json_response(202, notice);
      }
      case AuthLedger::RegisterAnswer::kTokens:
        break;
    }
    return std::nullopt;
  });
  if (answer) return *answer;
  return token_answer(request.state, account.id);
}

RouteResponse login(const RouteRequest& request) {
  const core::json::Value body = exact_body(request, {"email", "password"});
  const std::string email = text(body, "email");
  const std::string password = text(body, "password");
  AccountStore& accounts = request.state.accounts();
  const auto account = accounts.find_by_email(email);
  if (!account || account->password != password) {
    return unauthorized("The e-mail or password is wrong.");
  }
  const auto answer = accounts.auth().with([&](AuthLedger::Data& data) -> std::optional<RouteResponse> {
    const AuthLedger::Security& security = data.security[account->id];
    if (security.mfa_enrollment_required) {
      return problem_response(403, "mfa_enrollment_required", "Set up two-factor", "Finish two-factor set-up.");
    }
    if (security.email_code_sign_in) return email_challenge_answer(data, account->id, email);
    return std::nullopt;
  });
  if (answer) return *answer;
  return after_first_factor(request.state, account->id);
}

// Finds a live challenge of `kind` and runs `check` on it under the
// ledger lock; the challenge is spent when `check` accepts.
std::optional<RouteResponse> with_challenge(const RouteRequest& request, const std::string& id, Kind kind,
                                            const std::function<bool(AuthLedger::Data&, AuthLedger::Challenge&)>& check,
                                            std::string& account_id) {
  ChallengeRefusals refusals = kind == Kind::kMfa ? mfa_refusals() : email_refusals();
  return request.state.accounts().auth().with([&](AuthLedger::Data& data) -> std::optional<RouteResponse> {
    const auto found = data.challenges.find(id);
    if (found == data.challenges.end() || found->second.kind != kind) return std::move(refusals.expired);
    AuthLedger::Challenge& challenge = found->second;
    if (challenge.used) return std::move(refusals.consumed);
    if (data.now() >= challenge.expires_at) return std::move(refusals.expired);
    if (!check(data, challenge)) return std::move(refusals.wrong);
    challenge.used = true;
    account_id = challenge.account_id;
    return std::nullopt;
  });
}

RouteResponse complete_email_verification(const RouteRequest& request) {
  const core::json::Value body = exact_body(request, {"challenge_id", "code"});
  const std::string code = text(body, "code");
  std::string account_id;
  const auto refusal = with_challenge(
      request, text(body, "challenge_id"), Kind::kEmail,
      [&](AuthLedger::Data&, AuthLedger::Challenge& challenge) { return challenge.email_code == code; }, account_id);
  if (refusal) return *refusal;
  return after_first_factor(request.state, account_id);
}

RouteResponse complete_mfa(const RouteRequest& request) {
  const core::json::Value body = exact_body(request, {"challenge_id", "code"});
  const std::string code = text(body, "code");
  std::string account_id;
  const auto refusal = with_challenge(
      request, text(body, "challenge_id"), Kind::kMfa,
      [&](AuthLedger::Data& data, AuthLedger::Challenge& challenge) {
        AuthLedger::Security& security = data.security[challenge.account_id];
        return security.totp_secret && accept_totp(security, *security.totp_secret, code, data.now());
      },
      account_id);
  if (refusal) return *refusal;
  return token_answer(request.state, account_id);
}

RouteResponse password_reset(const RouteRequest& request) {
  const core::json::Value body = exact_body(request, {"email"});
  const std::string email = text(body, "email");
  request.state.accounts().auth().with([&](AuthLedger::Data& data) { data.password_resets.push_back(email); });
  return empty_response(204);
}

RouteResponse browser_start(const RouteRequest& request) {
  const core::json::Value body = exact_body(request, {"provider", "redirect_uri", "code_challenge", "login_hint"});
  const std::string provider = text(body, "provider");
  const std::string redirect_uri = text(body, "redirect_uri");
  const std::string challenge = text(body, "code_challenge");
  const core::json::Value& hint = body["login_hint"];
  if (!hint.is_null() && !hint.is_string()) refuse_request("login_hint must be text or null.");
  if (!redirect_uri.starts_with("http://127.0.0.1:") || challenge.size() != 43) {
    refuse_request("The redirect or the challenge is not acceptable.");
  }
  AccountStore& accounts = request.state.accounts();
  std::string account_id = AccountStore::kSeededId;
  if (hint.is_string()) {
    const auto account = accounts.find_by_email(hint.get<std::string>());
    if (account) account_id = account->id;
  }
  return accounts.auth().with([&](AuthLedger::Data& data) {
    AuthLedger::BrowserFlow flow{
        provider, redirect_uri, challenge, data.next_id("state-"), data.next_id("browser-code-"), account_id, false};
    core::json::Value answer = core::json::Value::object();
    // The code rides along so a scripted browser can play the provider's part.
    answer["authorization_url"] =
        fmt::format("https://auth.elvarin.test/authorize?state={}&test_code={}", flow.state, flow.code);
    answer["state"] = flow.state;
    answer["expires_in"] = 600;
    data.browser_flows[flow.state] = flow;
    return json_response(200, answer);
  });
}

RouteResponse browser_exchange(const RouteRequest& request) {
  const core::json::Value body = exact_body(request, {"code", "code_verifier"});
  const std::string code = text(body, "code");
  const std::string challenge = pkce_challenge(text(body, "code_verifier"));
  const auto account_id =
      request.state.accounts().auth().with([&](AuthLedger::Data& data) -> std::optional<std::string> {
        for (auto& [state, flow] : data.browser_flows) {
          if (flow.code != code || flow.exchanged || flow.code_challenge != challenge) continue;
          flow.exchanged = true;
          return flow.account_id;
        }
        return std::nullopt;
      });
  if (!account_id) return problem_response(400, "invalid_grant", "Invalid grant", "The code cannot be exchanged.");
  return after_first_factor(request.state, *account_id);
}

RouteResponse logout(const RouteRequest& request) {
  const core::json::Value body = exact_body(request, {"refresh_token"});
  const std::string token = text(body, "refresh_token");
  AccountStore& accounts = request.state.accounts();
  if (accounts.revoke(token)) {
    accounts.auth().with([&](AuthLedger::Data& data) { data.revoked_refresh_tokens.push_back(token); });
  }
  return empty_response(204);
}

}  // namespace

void add_sign_in_routes(RouteTable& routes) {
  routes.add("POST", "/v1/auth/register", register_account);
  routes.add("POST", "/v1/auth/login", login);
  routes.add("POST", "/v1/auth/login/email-verification", complete_email_verification);
  routes.add("POST", "/v1/auth/login/mfa", complete_mfa);
  routes.add("POST", "/v1/auth/password-reset", password_reset);
  routes.add("POST", "/v1/auth/browser/start", browser_start);
  routes.add("POST", "/v1/auth/browser/exchange", browser_exchange);
  routes.add("POST", "/v1/auth/logout", logout);
}

}  // namespace elvarin::test_support::fake_backend::auth_support
