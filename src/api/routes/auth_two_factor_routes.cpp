// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "api/routes/auth_two_factor_routes.h"

#include <algorithm>

#include "api/client_constants.h"
#include "api/routes/auth_secret_wipe.h"
#include "api/routes/auth_two_factor_refusal.h"
#include "api_errors/client_refusals.h"
#include "core/error.h"
#include "net_port/transport_error.h"

namespace elvarin::api {
namespace {

[[noreturn]] void invalid_response() { throw core::ValueError(std::string(kInvalidTwoFactorResponse)); }

}  // namespace

AuthTwoFactorRoutes::Answer AuthTwoFactorRoutes::request(std::string_view method, std::string_view path,
                                                         const std::optional<core::json::Value>& body,
                                                         std::initializer_list<int> accepted, Boundary given) {
  CredentialState& state = pipeline_.credential_state();
  const std::uint64_t boundary = given ? *given : state.boundary();
  state.require_boundary(boundary, pipeline_.base_url());

  AuthSecretWipe wipe;
  RequestOptions& options = wipe.keep(RequestOptions{});
  options.json = body;
  options.credential_boundary = boundary;
  options.route_cap = JSON_RESPONSE_MAX_BYTES;
  const Response* answered = nullptr;
  APIErrorPtr refusal;
  bool unreachable = false;
  try {
    answered = &wipe.keep(pipeline_.request(method, path, options));
  } catch (const ElvarinAPIError& error) {
    refusal = rebuild_two_factor_refusal(error, path);
  } catch (const net::TransportError&) {
    unreachable = true;
  } catch (const core::OSError&) {
    unreachable = true;
  } catch (const core::TimeoutError&) {
    unreachable = true;
  }
  state.require_boundary(boundary, pipeline_.base_url());
  if (refusal) refusal->raise();
  if (unreachable) throw ConnectionError(std::string(kCouldNotReachElvarin));
  const Response& response = *answered;

  if (std::find(accepted.begin(), accepted.end(), response.status) == accepted.end()) {
    throw core::ValueError(std::string(kInvalidTwoFactorResponseStatus));
  }
  if (response.status == 204) return Answer{204, core::json::Value::object()};
  Answer answer{response.status, {}};
  try {
    answer.body = pipeline_.json(response);
  } catch (const core::ValueError&) {
    invalid_response();
  }
  state.require_boundary(boundary, pipeline_.base_url());
  if (!answer.body.is_object()) invalid_response();
  return answer;
}

TwoFactorStatus AuthTwoFactorRoutes::two_factor_status(Boundary boundary) {
  return TwoFactorStatus::from_dict(request("GET", "/v1/me/two-factor", std::nullopt, {200}, boundary).body);
}

PasswordReauthResult AuthTwoFactorRoutes::reauthenticate(std::string_view password, Boundary boundary) {
  AuthSecretWipe wipe;
  core::json::Value& body = wipe.keep(core::json::Value::object());
  body["password"] = std::string(password);
  Answer answer = request("POST", "/v1/me/reauthenticate", body, {202, 204}, boundary);
  const core::json::Value& answer_body = wipe.keep(std::move(answer.body));
  if (answer.status == 204) return PasswordReauthResult{};
  return PasswordReauthResult{MFAChallenge::from_dict(answer_body)};
}

void AuthTwoFactorRoutes::complete_reauthentication_mfa(std::string_view challenge_id, std::string_view code,
                                                        Boundary boundary) {
  AuthSecretWipe wipe;
  core::json::Value& body = wipe.keep(core::json::Value::object());
  body["challenge_id"] = std::string(challenge_id);
  body["code"] = std::string(code);
  request("POST", "/v1/me/reauthenticate/mfa", body, {204}, boundary);
}

TwoFactorEnrollment AuthTwoFactorRoutes::start_two_factor_enrollment(Boundary boundary) {
  AuthSecretWipe wipe;
  // The setup secret lives on only in the record.
  const core::json::Value& answer = wipe.keep(
      std::move(request("POST", "/v1/me/two-factor/enrollment", core::json::Value::object(), {201}, boundary).body));
  return TwoFactorEnrollment::from_dict(answer);
}

core::json::Value AuthTwoFactorRoutes::verify_two_factor_enrollment(std::string_view enrollment_id,
                                                                    std::string_view code, Boundary boundary) {
  AuthSecretWipe wipe;
  core::json::Value& body = wipe.keep(core::json::Value::object());
  body["enrollment_id"] = std::string(enrollment_id);
  body["code"] = std::string(code);
  const Answer answer = request("POST", "/v1/me/two-factor/enrollment/verify", body, {200}, boundary);
  const auto enabled = answer.body.find("enabled");
  if (enabled == answer.body.end() || !enabled->is_boolean() || !enabled->get<bool>()) {
    throw core::ValueError(std::string(kInvalidTwoFactorVerification));
  }
  core::json::Value result = core::json::Value::object();
  result["enabled"] = true;
  return result;
}

void AuthTwoFactorRoutes::cancel_two_factor_enrollment(Boundary boundary) {
  request("DELETE", "/v1/me/two-factor/enrollment", std::nullopt, {204}, boundary);
}

void AuthTwoFactorRoutes::remove_two_factor(Boundary boundary) {
  request("DELETE", "/v1/me/two-factor", std::nullopt, {204}, boundary);
}

}  // namespace elvarin::api
