// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "api/routes/account_routes.h"

#include <algorithm>

#include "api/billing/billing_link.h"
#include "api/billing/plan_view.h"
#include "core/error.h"

namespace elvarin::api {
namespace {

RequestOptions bearer(std::optional<std::uint64_t> boundary = std::nullopt) {
  RequestOptions options;
  options.credential_boundary = boundary;
  return options;
}

}  // namespace

Account AccountRoutes::me() {
  CredentialState& state = pipeline_.credential_state();
  const std::uint64_t boundary = state.boundary();
  Account account = Account::from_dict(pipeline_.json(pipeline_.request("GET", "/v1/me", bearer())));
  state.require_boundary(boundary, pipeline_.base_url());
  pipeline_.set_account_binding(AccountBinding{boundary, account.id});
  return account;
}

std::optional<BillingState> AccountRoutes::billing(Boundary given) {
  CredentialState& state = pipeline_.credential_state();
  const std::uint64_t boundary = given ? *given : state.boundary();
  state.require_boundary(boundary, pipeline_.base_url());
  const core::json::Value body = pipeline_.json(pipeline_.request("GET", "/v1/billing", bearer(boundary)));
  std::optional<BillingState> snapshot = BillingState::from_dict(&body);
  state.require_boundary(boundary, pipeline_.base_url());
  return snapshot;
}

std::string AccountRoutes::billing_link(std::string_view path, std::string_view kind,
                                        const std::optional<core::json::Value>& body, Boundary given) {
  CredentialState& state = pipeline_.credential_state();
  const std::uint64_t boundary = given ? *given : state.boundary();
  state.require_boundary(boundary, pipeline_.base_url());
  RequestOptions options = bearer(boundary);
  options.json = body;
  const core::json::Value answer = pipeline_.json(pipeline_.request("POST", path, options));
  state.require_boundary(boundary, pipeline_.base_url());
  std::string url;
  if (answer.is_object()) {
    if (const auto found = answer.find("url"); found != answer.end() && found->is_string()) {
      url = found->get<std::string>();
    }
  }
  // An absent or non-text link is refused like any unverifiable one.
  return validate_billing_url(std::move(url), kind);
}

std::string AccountRoutes::create_checkout(std::string_view plan_key, Boundary boundary) {
  if (std::find(SUPPORTED_BILLING_PLANS.begin(), SUPPORTED_BILLING_PLANS.end(), plan_key) ==
      SUPPORTED_BILLING_PLANS.end()) {
    throw core::ValueError(std::string(kUnsupportedBillingPlan));
  }
  core::json::Value body = core::json::Value::object();
  body["plan_key"] = std::string(plan_key);
  return billing_link("/v1/billing/checkout", "checkout", body, boundary);
}

std::string AccountRoutes::create_portal(Boundary boundary) {
  return billing_link("/v1/billing/portal", "portal", std::nullopt, boundary);
}

AccountPreferences AccountRoutes::preferences() {
  return AccountPreferences::from_dict(pipeline_.json(pipeline_.request("GET", "/v1/preferences", bearer())));
}

AccountPreferences AccountRoutes::update_preferences(std::optional<std::string_view> language,
                                                     const std::vector<std::string>& vocabulary) {
  RequestOptions options = bearer();
  core::json::Value body = core::json::Value::object();
  body["language"] = language ? core::json::Value(std::string(*language)) : core::json::Value(nullptr);
  body["vocabulary"] = vocabulary;
  options.json = std::move(body);
  return AccountPreferences::from_dict(pipeline_.json(pipeline_.request("PATCH", "/v1/preferences", options)));
}

EffectivePolicy AccountRoutes::effective_policy() {
  return EffectivePolicy::from_dict(pipeline_.json(pipeline_.request("GET", "/v1/policy", bearer())));
}

void AccountRoutes::delete_account() {
  CredentialState& state = pipeline_.credential_state();
  const std::uint64_t boundary = state.boundary();
  pipeline_.request("DELETE", "/v1/account", bearer(boundary));
  state.clear_session_if_current(pipeline_.token_store(), boundary);
}

}  // namespace elvarin::api
