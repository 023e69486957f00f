// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "support/fake_backend/backend_state.h"
#include "support/fake_backend/routes.h"

namespace elvarin::test_support::fake_backend {
namespace {

// Answers the account profile and the token refresh from the fake's AccountStore. The profile
// route takes its account from the bearer token, while the refresh route reads a token from the
// JSON body and has the store swap it for a new pair. add_account_routes() ties both handlers to
// their paths.
RouteResponse me(const RouteRequest& request) {
  const std::string account_id = request.state.require_bearer(request);
  const FakeAccount account = *request.state.accounts().account(account_id);
  core::json::Value body = core::json::Value::object();
  body["id"] = account.id;
  body["email"] = account.email;
  body["plan"] = account.plan;
  body["minutes_used"] = account.minutes_used;
  body["minutes_included"] = account.minutes_included;
  body["period_ends_at"] = nullptr;
  body["organization"] = nullptr;
  body["sentry_client_reporting_enabled"] = false;
  return json_response(200, body);
}

// Asks for no bearer token, so a client whose access token has expired can still renew it.
RouteResponse refresh(const RouteRequest& request) {
  const core::json::Value body = json_object_body(request);
  const auto token = body.find("refresh_token");
  if (token == body.end() || !token->is_string()) {
    return problem_response(400, "invalid_request", "Invalid request", "refresh_token is required.");
  }
  const auto pair = request.state.accounts().rotate(token->get<std::string>());
  // An unknown token and one already spent get the same 401, so sending one refresh token twice
  // succeeds once and then fails.
  if (!pair) return problem_response(401, "invalid_token", "Invalid token", "The refresh token is not valid.");
  core::json::Value answer = core::json::Value::object();
  answer["access_token"] = pair->access_token;
  answer["refresh_token"] = pair->refresh_token;
  answer["expires_in"] = pair->expires_in;
  return json_response(200, answer);
}

}  // namespace

void add_account_routes(RouteTable& routes) {
  routes.add("GET", "/v1/me", me);
  routes.add("POST", "/v1/auth/refresh", refresh);
}

}  // namespace elvarin::test_support::fake_backend
