// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
// Two-factor management and the password step-up, for a signed-in account.
#include "support/fake_backend/auth_route_support.h"
#include "support/fake_backend/routes.h"
#include "support/fake_backend/totp.h"

namespace elvarin::test_support::fake_backend::auth_support {
namespace {

using Kind = AuthLedger::ChallengeKind;
constexpr std::chrono::seconds kEnrollmentLifetime{600};
constexpr std::chrono::seconds kStepUpLifetime{300};

RouteResponse two_factor_problem(int status, std::string_view code, std::optional<std::string_view> reason = {},
                                 std::optional<int> attempts = {}) {
  core::json::Value document = core::json::Value::object();
  document["code"] = std::string(code);
  document["title"] = "Two-factor request refused";
  document["detail"] = "The two-factor request was refused.";
  document["status"] = status;
  if (reason) document["reason"] = std::string(*reason);
  if (attempts) document["attempts_remaining"] = *attempts;
  RouteResponse response = json_response(status, document);
  for (auto& [name, value] : response.headers) {
    if (name == "Content-Type") value = "application/problem+json";
  }
  return response;
}

RouteResponse status(const RouteRequest& request) {
  const std::string account_id = request.state.require_bearer(request);
  return request.state.accounts().auth().with([&](AuthLedger::Data& data) {
    bool pending = false;
    for (const auto& [id, enrollment] : data.enrollments) pending = pending || enrollment.account_id == account_id;
    core::json::Value answer = core::json::Value::object();
    answer["enabled"] = data.security[account_id].totp_secret.has_value();
    answer["pending"] = pending;
    answer["available"] = true;
    answer["password_step_up"] = true;
    answer["reason"] = nullptr;
    return json_response(200, answer);
  });
}

RouteResponse reauthenticate(const RouteRequest& request) {
  const std::string account_id = request.state.require_bearer(request);
  const core::json::Value body = exact_body(request, {"password"});
  const auto account = request.state.accounts().account(account_id);
  if (!account || account->password != text(body, "password")) {
    return problem_response(400, "invalid_request", "Invalid request", "The password is wrong.");
  }
  return request.state.accounts().auth().with([&](AuthLedger::Data& data) {
    AuthLedger::Security& security = data.security[account_id];
    if (security.totp_secret) return mfa_challenge_answer(data, account_id, Kind::kReauthMfa);
    security.step_up_until = data.now() + kStepUpLifetime;
    return empty_response(204);
  });
}

RouteResponse reauthenticate_mfa(const RouteRequest& request) {
  const std::string account_id = request.state.require_bearer(request);
  const core::json::Value body = exact_body(request, {"challenge_id", "code"});
  const std::string code = text(body, "code");
  return request.state.accounts().auth().with([&](AuthLedger::Data& data) {
    const auto found = data.challenges.find(text(body, "challenge_id"));
    if (found == data.challenges.end() || found->second.kind != Kind::kReauthMfa ||
        found->second.account_id != account_id || found->second.used || data.now() >= found->second.expires_at) {
      return two_factor_problem(400, "two_factor_conflict", "not_pending");
    }
    AuthLedger::Security& security = data.security[account_id];
    if (!security.totp_secret || !accept_totp(security, *security.totp_secret, code, data.now())) {
      return two_factor_problem(400, "two_factor_code_invalid", std::nullopt, 4);
    }
    found->second.used = true;
    security.step_up_until = data.now() + kStepUpLifetime;
    return empty_response(204);
  });
}

RouteResponse start_enrollment(const RouteRequest& request) {
  const std::string account_id = request.state.require_bearer(request);
  exact_body(request, {});
  const auto account = request.state.accounts().account(account_id);
  return request.state.accounts().auth().with([&](AuthLedger::Data& data) {
    if (data.security[account_id].totp_secret) return two_factor_problem(409, "two_factor_conflict", "already_enabled");
    std::erase_if(data.enrollments, [&](const auto& entry) { return entry.second.account_id == account_id; });
    const std::string id = data.next_id("enrollment-");
    const std::string secret = random_totp_secret();
    data.enrollments[id] = AuthLedger::Enrollment{account_id, secret, data.now() + kEnrollmentLifetime, 5};
    std::string label = account->email;
    if (const auto at = label.find('@'); at != std::string::npos) label.replace(at, 1, "%40");
    core::json::Value answer = core::json::Value::object();
    answer["enrollment_id"] = id;
    answer["secret"] = secret;
    answer["otpauth_uri"] = "otpauth://totp/Elvarin:" + label + "?secret=" + secret + "&issuer=Elvarin";
    answer["expires_in"] = kEnrollmentLifetime.count();
    return json_response(201, answer);
  });
}

RouteResponse verify_enrollment(const RouteRequest& request) {
  const std::string account_id = request.state.require_bearer(request);
  const core::json::Value body = exact_body(request, {"enrollment_id", "code"});
  const std::string code = text(body, "code");
  return request.state.accounts().auth().with([&](AuthLedger::Data& data) {
    const auto found = data.enrollments.find(text(body, "enrollment_id"));
    if (found == data.enrollments.end() || found->second.account_id != account_id) {
      return two_factor_problem(409, "two_factor_conflict", "not_pending");
    }
    AuthLedger::Enrollment& enrollment = found->second;
    if (data.now() >= enrollment.expires_at || enrollment.attempts_remaining <= 0) {
      data.enrollments.erase(found);
      return two_factor_problem(400, "two_factor_enrollment_expired");
    }
    AuthLedger::Security& security = data.security[account_id];
    if (!accept_totp(security, enrollment.secret, code, data.now())) {
      return two_factor_problem(400, "two_factor_code_invalid", std::nullopt, --enrollment.attempts_remaining);
    }
    security.totp_secret = enrollment.secret;
    data.enrollments.erase(found);
    core::json::Value answer = core::json::Value::object();
    answer["enabled"] = true;
    return json_response(200, answer);
  });
}

RouteResponse cancel_enrollment(const RouteRequest& request) {
  const std::string account_id = request.state.require_bearer(request);
  return request.state.accounts().auth().with([&](AuthLedger::Data& data) {
    const auto removed =
        std::erase_if(data.enrollments, [&](const auto& entry) { return entry.second.account_id == account_id; });
    if (removed == 0) return two_factor_problem(409, "two_factor_conflict", "not_pending");
    return empty_response(204);
  });
}

RouteResponse remove(const RouteRequest& request) {
  const std::string account_id = request.state.require_bearer(request);
  return request.state.accounts().auth().with([&](AuthLedger::Data& data) {
    AuthLedger::Security& security = data.security[account_id];
    if (!security.totp_secret) return two_factor_problem(409, "two_factor_conflict", "not_configured");
    if (data.step_up_for_removal && (!security.step_up_until || data.now() >= *security.step_up_until)) {
      return problem_response(403, "step_up_required", "Step-up required", "Confirm your password first.");
    }
    security.totp_secret.reset();
    security.step_up_until.reset();
    return empty_response(204);
  });
}

}  // namespace

void add_two_factor_routes(RouteTable& routes) {
  routes.add("GET", "/v1/me/two-factor", status);
  routes.add("DELETE", "/v1/me/two-factor", remove);
  routes.add("POST", "/v1/me/reauthenticate", reauthenticate);
  routes.add("POST", "/v1/me/reauthenticate/mfa", reauthenticate_mfa);
  routes.add("POST", "/v1/me/two-factor/enrollment", start_enrollment);
  routes.add("DELETE", "/v1/me/two-factor/enrollment", cancel_enrollment);
  routes.add("POST", "/v1/me/two-factor/enrollment/verify", verify_enrollment);
}

}  // namespace elvarin::test_support::fake_backend::auth_support
