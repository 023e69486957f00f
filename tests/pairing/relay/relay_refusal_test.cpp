// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "pairing/relay/relay_refusal.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace elvarin::pairing {
namespace {

using core::json::Value;

api::ElvarinAPIError problem(std::string code, int status, Value extensions = Value::object(),
                             std::optional<double> retry_after = std::nullopt) {
  api::ProblemMembers members;
  members.title = "Refused";
  members.extensions = std::move(extensions);
  if (retry_after) members.retry_after = api::Seconds(*retry_after);
  return api::ElvarinAPIError(std::move(code), status, "Server prose.", std::move(members));
}

// Codes first, then status, then the reason's words: one table for both.
TEST(PairingRefusalTranslation, ChoosesKindAndCarriedCode) {
  struct Case {
    std::string what;
    api::ElvarinAPIError error;
    std::string operation;
    std::string kind;
    std::string carried;
    bool retryable;
  };
  const std::vector<Case> cases = {
      {"kid retired", problem("pairing_kid_retired", 409), "poll", "PairingKidRetiredError", "pairing_kid_retired",
       false},
      {"state conflict", problem("pairing_state_conflict", 409), "open", "PairingOutOfOrderError",
       "pairing_state_conflict", false},
      {"slots", problem("pairing_slots_exhausted", 409), "create", "PairingCapacityError", "pairing_slots_exhausted",
       false},
      {"retention", problem("pairing_retention_exhausted", 409), "create", "PairingRetentionExhaustedError",
       "pairing_retention_exhausted", false},
      {"expired", problem("pairing_expired", 410), "poll", "PairingExpiredError", "pairing_expired", false},
      {"transfer exists", problem("pairing_transfer_exists", 409), "transfer", "PairingDuplicateMessageError",
       "pairing_transfer_exists", false},
      {"deadline", problem("pairing_deadline_invalid", 400), "create", "PairingDeadlineInvalidError",
       "pairing_deadline_invalid", false},
      {"generation", problem("pairing_generation_conflict", 409), "open", "PairingGenerationConflictError",
       "pairing_generation_conflict", false},
      {"rate limited on poll", problem("pairing_rate_limited", 429), "poll", "PairingRateLimitedError",
       "pairing_rate_limited", true},
      {"too large", problem("pairing_payload_too_large", 413), "open", "PairingPayloadTooLargeError",
       "pairing_payload_too_large", false},
      {"auth", problem("pairing_auth_required", 403), "transfer", "PairingAuthRequiredError", "pairing_auth_required",
       false},
      {"tombstoned", problem("pairing_session_tombstoned", 409), "create", "PairingSessionTombstonedError",
       "pairing_session_tombstoned", false},
      {"unavailable code", problem("pairing_relay_unavailable", 503), "poll", "PairingRelayUnavailableError",
       "pairing_relay_unavailable", true},
      {"invalid request", problem("invalid_request", 400), "create", "PairingInvalidRequestError", "invalid_request",
       false},
      {"not_found", problem("not_found", 404), "poll", "PairingSessionNotFoundError", "pairing_session_not_found",
       false},
      {"relay not found", problem("pairing_session_not_found", 404), "poll", "PairingSessionNotFoundError",
       "pairing_session_not_found", false},
      {"other 404", problem("gone_away", 404), "poll", "PairingSessionNotFoundError", "pairing_session_not_found",
       false},
      {"other 503", problem("provider_unavailable", 503), "poll", "PairingRelayUnavailableError",
       "pairing_relay_unavailable", true},
      {"discover budget", problem("pairing_rate_limited", 429, Value{{"limit_scope", "per-source"}}), "discover",
       "PairingCodeLookupBudgetError", "pairing_code_lookup_budget_exceeded", false},
      {"discover unknown 429", problem("slow_down", 429), "discover", "PairingCodeLookupBudgetError",
       "pairing_code_lookup_budget_exceeded", false},
      {"discover known 429", problem("pairing_kid_retired", 429), "discover", "PairingKidRetiredError",
       "pairing_kid_retired", false},
      // Fallbacks by the words of the code and the reason, carrying the problem's own code.
      {"stale reason", problem("conflict", 409, Value{{"reason", "Stale snapshot"}}), "open",
       "PairingGenerationConflictError", "conflict", false},
      {"generation in code", problem("generation_mismatch", 409), "open", "PairingGenerationConflictError",
       "generation_mismatch", false},
      {"out of order", problem("conflict", 409, Value{{"pairing_reason", "out_of_order"}}), "open",
       "PairingOutOfOrderError", "conflict", false},
      {"invalid transition", problem("conflict", 409, Value{{"conflict_reason", "invalid_transition"}}), "open",
       "PairingOutOfOrderError", "conflict", false},
      {"capacity", problem("conflict", 409, Value{{"refusal_reason", "capacity"}}), "create", "PairingCapacityError",
       "conflict", false},
      {"too many", problem("too_many_sessions", 409), "create", "PairingCapacityError", "too_many_sessions", false},
      {"expired word", problem("conflict", 409, Value{{"reason", "EXPIRED"}}), "poll", "PairingExpiredError",
       "conflict", false},
      {"duplicate", problem("duplicate", 409), "open", "PairingDuplicateMessageError", "duplicate", false},
      {"already posted", problem("conflict", 409, Value{{"reason", "already_posted"}}), "open",
       "PairingDuplicateMessageError", "conflict", false},
      {"first reason wins", problem("conflict", 409, Value{{"reason", "stale"}, {"pairing_reason", "duplicate"}}),
       "open", "PairingDuplicateMessageError", "conflict", false},
      {"internal", problem("internal", 500), "poll", "PairingRelayRefusal", "internal", true},
      {"unclassified", problem("conflict", 409), "open", "PairingRelayRefusal", "conflict", false},
      {"upgrade code", problem("client_upgrade_required", 409), "poll", "PairingRelayRefusal", "pairing_relay_refused",
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto refusal = pairing_refusal(c.error, c.operation);
    EXPECT_EQ(refusal->type_token(), c.kind);
    EXPECT_EQ(refusal->code(), c.carried);
    EXPECT_EQ(refusal->status(), c.error.status());
    EXPECT_EQ(refusal->retryable(), c.retryable);
  }
}

TEST(PairingRefusalTranslation, BudgetScopeFromTheFirstDecidingMember) {
  struct Case {
    Value extensions;
    CodeLookupLimitScope scope;
  };
  const std::vector<Case> cases = {
      {Value{{"limit_scope", "per-source"}}, CodeLookupLimitScope::SOURCE},
      {Value{{"scope", "ACCOUNT"}}, CodeLookupLimitScope::ACCOUNT},
      {Value{{"limit_scope", "global"}, {"rate_limit_scope", "account"}}, CodeLookupLimitScope::ACCOUNT},
      {Value{{"limit_scope", 3}, {"scope", "source"}}, CodeLookupLimitScope::SOURCE},
      {Value::object(), CodeLookupLimitScope::UNKNOWN},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.extensions.dump());
    const auto refusal = pairing_refusal(problem("pairing_rate_limited", 429, c.extensions), "discover");
    const auto* budget = dynamic_cast<const PairingCodeLookupBudgetError*>(refusal.get());
    ASSERT_NE(budget, nullptr);
    EXPECT_EQ(budget->scope(), c.scope);
  }
}

TEST(PairingRefusalTranslation, NeutralisesAnUpgradeDemandButKeepsTheKind) {
  const auto refusal = pairing_refusal(
      problem("pairing_state_conflict", 409, Value{{"conflict_reason", "client_upgrade_required"}, {"hint", "x"}}),
      "open");
  EXPECT_NE(dynamic_cast<const PairingOutOfOrderError*>(refusal.get()), nullptr);
  EXPECT_EQ(refusal->code(), "pairing_relay_refused");
  EXPECT_EQ(refusal->detail(), "The pairing relay refused the request.");
  EXPECT_FALSE(refusal->title());
  EXPECT_EQ(refusal->extension("conflict_reason"), nullptr);
  ASSERT_NE(refusal->extension("hint"), nullptr);
}

TEST(PairingRefusalTranslation, KeepsEveryProblemMember) {
  api::ProblemMembers members;
  members.title = "T";
  members.type = "about:blank";
  members.instance = "/x";
  members.retry_after = api::Seconds(30);
  members.extensions = Value{{"limit", 5}};
  const api::ElvarinAPIError error("pairing_rate_limited", 429, "D", members);
  const auto refusal = pairing_refusal(error, "poll");
  EXPECT_EQ(refusal->detail(), "D");
  EXPECT_EQ(refusal->title(), "T");
  EXPECT_EQ(refusal->type(), "about:blank");
  EXPECT_EQ(refusal->instance(), "/x");
  EXPECT_EQ(refusal->retry_after(), api::Seconds(30));
  EXPECT_EQ(*refusal->extension("limit"), 5);
  EXPECT_FALSE(refusal->deadline());
}

TEST(PairingRefusalTranslation, RaisesByItsDynamicKind) {
  const auto refusal = pairing_refusal(problem("pairing_transfer_exists", 409), "transfer");
  EXPECT_THROW(refusal->raise(), PairingDuplicateMessageError);
  EXPECT_THROW(TransferSentError("pairing_transfer_exists", 409).raise(), PairingDuplicateMessageError);
}

}  // namespace
}  // namespace elvarin::pairing
