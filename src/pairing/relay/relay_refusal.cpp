// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "pairing/relay/relay_refusal.h"

#include <algorithm>
#include <array>
#include <string>
#include <utility>

#include "core/unicode.h"

namespace elvarin::pairing {
namespace {

using Factory = RelayRefusalPtr (*)(std::string code, int status, std::optional<std::string> detail,
                                    api::ProblemMembers members);

template <class E>
RelayRefusalPtr make(std::string code, int status, std::optional<std::string> detail, api::ProblemMembers members) {
  return std::make_unique<E>(std::move(code), status, std::move(detail), std::move(members));
}

struct CodeKind {
  std::string_view code;
  std::string_view carried;
  Factory factory;
};

constexpr std::array<CodeKind, 15> kCodeTable = {{
    {"pairing_kid_retired", "pairing_kid_retired", make<PairingKidRetiredError>},
    {"pairing_state_conflict", "pairing_state_conflict", make<PairingOutOfOrderError>},
    {"pairing_slots_exhausted", "pairing_slots_exhausted", make<PairingCapacityError>},
    {"pairing_retention_exhausted", "pairing_retention_exhausted", make<PairingRetentionExhaustedError>},
    {"pairing_expired", "pairing_expired", make<PairingExpiredError>},
    {"pairing_transfer_exists", "pairing_transfer_exists", make<PairingDuplicateMessageError>},
    {"pairing_deadline_invalid", "pairing_deadline_invalid", make<PairingDeadlineInvalidError>},
    {"pairing_generation_conflict", "pairing_generation_conflict", make<PairingGenerationConflictError>},
    {"pairing_rate_limited", "pairing_rate_limited", make<PairingRateLimitedError>},
    {"pairing_payload_too_large", "pairing_payload_too_large", make<PairingPayloadTooLargeError>},
    {"pairing_auth_required", "pairing_auth_required", make<PairingAuthRequiredError>},
    {"pairing_session_tombstoned", "pairing_session_tombstoned", make<PairingSessionTombstonedError>},
    {"pairing_relay_unavailable", "pairing_relay_unavailable", make<PairingRelayUnavailableError>},
    {"invalid_request", "invalid_request", make<PairingInvalidRequestError>},
    {"not_found", "pairing_session_not_found", make<PairingSessionNotFoundError>},
}};

constexpr std::string_view kUpgrade = "client_upgrade_required";

const CodeKind* code_kind(std::string_view code) {
  for (const auto& entry : kCodeTable)
    if (entry.code == code) return &entry;
  return nullptr;
}

std::string folded(std::string_view text) {
  return core::unicode::encode(core::unicode::casefold(core::unicode::decode_lenient(text)));
}

std::string reason_of(const api::ElvarinAPIError& error) {
  for (const auto* name : {"pairing_reason", "refusal_reason", "conflict_reason", "reason"}) {
    const auto* value = error.extension(name);
    if (value != nullptr && value->is_string()) return value->get<std::string>();
  }
  return {};
}

bool contains(std::string_view text, std::initializer_list<std::string_view> words) {
  return std::any_of(words.begin(), words.end(), [&](std::string_view word) { return text.find(word) != text.npos; });
}

Factory fallback_kind(const api::ElvarinAPIError& error) {
  const auto test = folded(error.code() + " " + reason_of(error));
  if (contains(test, {"generation", "stale"})) return make<PairingGenerationConflictError>;
  if (contains(test, {"out_of_order", "invalid_transition"})) return make<PairingOutOfOrderError>;
  if (contains(test, {"capacity", "too_many_sessions"})) return make<PairingCapacityError>;
  if (contains(test, {"expired"})) return make<PairingExpiredError>;
  if (contains(test, {"duplicate", "already_posted"})) return make<PairingDuplicateMessageError>;
  return make<PairingRelayRefusal>;
}

bool names_upgrade(const api::ElvarinAPIError& error) {
  if (error.code() == kUpgrade) return true;
  for (const auto* name : {"conflict_reason", "refusal_reason"}) {
    const auto* value = error.extension(name);
    if (value != nullptr && value->is_string() && value->get_ref<const std::string&>() == kUpgrade) return true;
  }
  return false;
}

}  // namespace

bool PairingRelayRefusal::retryable() const noexcept {
  return code() == "pairing_rate_limited" || code() == "pairing_relay_unavailable" || api::ElvarinAPIError::retryable();
}

std::string_view to_token(CodeLookupLimitScope scope) noexcept {
  switch (scope) {
    case CodeLookupLimitScope::ACCOUNT:
      return "account";
    case CodeLookupLimitScope::SOURCE:
      return "source";
    case CodeLookupLimitScope::UNKNOWN:
      break;
  }
  return "unknown";
}

CodeLookupLimitScope lookup_limit_scope(const api::ElvarinAPIError& error) {
  for (const auto* name : {"limit_scope", "rate_limit_scope", "scope"}) {
    const auto* value = error.extension(name);
    if (value == nullptr || !value->is_string()) continue;
    const auto text = folded(value->get_ref<const std::string&>());
    if (text.find("account") != text.npos) return CodeLookupLimitScope::ACCOUNT;
    if (text.find("source") != text.npos) return CodeLookupLimitScope::SOURCE;
  }
  return CodeLookupLimitScope::UNKNOWN;
}

RelayRefusalPtr pairing_refusal(const api::ElvarinAPIError& error, std::string_view operation) {
  const auto* known = code_kind(error.code());
  Factory factory = nullptr;
  std::string carried = error.code();
  bool budget = false;
  if (operation == "discover" && error.status() == 429 &&
      (error.code() == "pairing_rate_limited" || known == nullptr)) {
    factory = make<PairingCodeLookupBudgetError>;
    carried = "pairing_code_lookup_budget_exceeded";
    budget = true;
  } else if (known != nullptr) {
    factory = known->factory;
    carried = std::string(known->carried);
  } else if (error.status() == 404) {
    factory = make<PairingSessionNotFoundError>;
    carried = "pairing_session_not_found";
  } else if (error.status() == 503) {
    factory = make<PairingRelayUnavailableError>;
    carried = "pairing_relay_unavailable";
  } else {
    factory = fallback_kind(error);
  }

  auto members = error.members();
  auto detail = error.detail();
  if (names_upgrade(error)) {
    // A relay refusal never reads as an upgrade demand, so pairing never
    // latches the client's upgrade lock.
    carried = "pairing_relay_refused";
    detail = "The pairing relay refused the request.";
    members.title.reset();
    if (members.extensions.is_object()) {
      core::json::Value kept = core::json::Value::object();
      for (const auto& [name, value] : members.extensions.items())
        if (!(value.is_string() && value.get_ref<const std::string&>() == kUpgrade)) kept[name] = value;
      members.extensions = std::move(kept);
    }
  }
  auto refusal = factory(std::move(carried), error.status(), std::move(detail), std::move(members));
  if (budget) static_cast<PairingCodeLookupBudgetError&>(*refusal).set_scope(lookup_limit_scope(error));
  return refusal;
}

}  // namespace elvarin::pairing
