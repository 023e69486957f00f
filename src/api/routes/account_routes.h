// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "api/routes/account_route_pipeline.h"
#include "api/wire/account.h"
#include "api/wire/billing_state.h"
#include "api/wire/policy_records.h"

namespace elvarin::api {

inline constexpr std::string_view kUnsupportedBillingPlan = "Unsupported billing plan.";

// The account read, billing links, transcription preferences, the
// organisation policy and account deletion, all with the bearer credential.
//
// Billing routes are fenced to the given boundary (the current one when
// none is given): checked before sending, on the wire and again after
// decoding, so a moved boundary raises the stale-session refusal.
//
// Thread: the pipeline's thread. Backend refusals are the pipeline's.
class AccountRoutes {
 public:
  using Boundary = std::optional<std::uint64_t>;

  explicit AccountRoutes(AccountRoutePipeline& pipeline) : pipeline_(pipeline) {}

  // GET /v1/me. Records (boundary captured before the read, account id) as
  // the client's account binding once the boundary is checked again.
  Account me();

  // GET /v1/billing; none when the answer holds no usable snapshot.
  std::optional<BillingState> billing(Boundary boundary = std::nullopt);
  // POST /v1/billing/checkout: the hosted checkout link, validated
  // (BillingURLRejected otherwise). A plan other than "starter" or "pro"
  // is core::ValueError kUnsupportedBillingPlan before anything is sent.
  std::string create_checkout(std::string_view plan_key, Boundary boundary = std::nullopt);
  // POST /v1/billing/portal: the hosted billing-portal link, validated.
  std::string create_portal(Boundary boundary = std::nullopt);

  // GET /v1/preferences.
  AccountPreferences preferences();
  // PATCH /v1/preferences with the whole new state; returns what the
  // server now holds. No language is sent as null.
  AccountPreferences update_preferences(std::optional<std::string_view> language,
                                        const std::vector<std::string>& vocabulary);

  // GET /v1/policy.
  EffectivePolicy effective_policy();

  // DELETE /v1/account, fenced to the current boundary. Only after the
  // server confirmed it is the local session cleared, and only while the
  // boundary is still the captured one; a refused deletion leaves the
  // session signed in so the user can retry.
  void delete_account();

 private:
  std::string billing_link(std::string_view path, std::string_view kind, const std::optional<core::json::Value>& body,
                           Boundary boundary);

  AccountRoutePipeline& pipeline_;
};

}  // namespace elvarin::api
