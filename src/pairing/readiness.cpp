// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "pairing/readiness.h"

#include <array>
#include <utility>

#include "custody/custody_ids.h"
#include "custody/custody_store.h"

namespace elvarin::pairing {
namespace {

// Decides whether an account may approve from this device, and converts the answer to and from its
// text token. The decision runs from the cheapest evidence to the dearest: the inputs, the custody
// record, the lock probe, then the key lookup, stopping at the first conclusive step. The outer
// function turns any exception into a doubt, so the inner one can call its ports without guarding
// them. Both token conversions search this one table, so a new enum value needs an entry here.
constexpr std::array<std::pair<PairingEligibility, std::string_view>, 4> kTokens = {{
    {PairingEligibility::ELIGIBLE, "eligible"},
    {PairingEligibility::KEY_UPDATE_NEEDED, "key_update_needed"},
    {PairingEligibility::UNAVAILABLE, "unavailable"},
    {PairingEligibility::CANNOT_CONFIRM, "cannot_confirm"},
}};

PairingEligibility evaluate(const std::string& given, const EligibilityInputs& inputs) {
  using custody::CustodyState;
  // The normalised id is used for every port and for the record comparison below; an id that
  // cannot be normalised throws and ends as CANNOT_CONFIRM.
  const auto account = custody::normalized_account_id(given);
  const auto record = inputs.custody(account, custody::CustodyPurpose::RECOVERY);
  if (!record) return PairingEligibility::UNAVAILABLE;
  if (record->metadata().account_id != account || record->tombstone() || record->ambiguity_marker())
    return PairingEligibility::CANNOT_CONFIRM;
  const auto state = record->metadata().state;
  if (state == CustodyState::NONE || state == CustodyState::UK_ONLY) return PairingEligibility::UNAVAILABLE;
  if (state != CustodyState::FULL) return PairingEligibility::CANNOT_CONFIRM;
  if (!record->key_id()) return PairingEligibility::UNAVAILABLE;
  // Asked before the lookup, so a locked device causes no network read.
  if (!inputs.unlocked(account)) return PairingEligibility::CANNOT_CONFIRM;
  const auto bundle = inputs.key_lookup(account);
  if (!bundle.is_object()) return PairingEligibility::CANNOT_CONFIRM;
  const auto uak = bundle.find("uak_public_key");
  if (uak == bundle.end() || uak->is_null()) return PairingEligibility::KEY_UPDATE_NEEDED;
  // A key that is not text is a malformed lookup, never a signing key.
  if (!uak->is_string()) return PairingEligibility::CANNOT_CONFIRM;
  // An empty text counts as no key, like a missing or null field: "" gives KEY_UPDATE_NEEDED,
  // while the number 7 was already refused above as CANNOT_CONFIRM.
  if (uak->get_ref<const std::string&>().empty()) return PairingEligibility::KEY_UPDATE_NEEDED;
  return PairingEligibility::ELIGIBLE;
}

}  // namespace

std::string_view to_token(PairingEligibility eligibility) noexcept {
  for (const auto& [value, token] : kTokens)
    if (value == eligibility) return token;
  // Reached only by a value outside the table, such as one cast from an integer.
  return "cannot_confirm";
}

std::optional<PairingEligibility> pairing_eligibility_from_token(std::string_view token) noexcept {
  // The match is exact and case-sensitive: "Eligible" yields no value.
  for (const auto& [value, name] : kTokens)
    if (name == token) return value;
  return std::nullopt;
}

bool supports_readiness(const ApproverReadinessIssuer* issuer) noexcept {
  return issuer != nullptr && issuer->custody_unlocked && issuer->session_fresh && issuer->has_uak;
}

CustodyRecordReader custody_reader(custody::CustodyStore& store) {
  return [&store](const std::string& account_id, custody::CustodyPurpose purpose) {
    return store.read_record(account_id, purpose);
  };
}

PairingEligibility evaluate_eligibility(const std::optional<std::string>& account_id, const EligibilityInputs& inputs) {
  if (!account_id || account_id->empty() || !inputs.issuer_registered) return PairingEligibility::CANNOT_CONFIRM;
  try {
    return evaluate(*account_id, inputs);
  } catch (...) {
    // Fail closed: a vault refusal, a network failure, an invalid id or a
    // missing port are all doubts.
    return PairingEligibility::CANNOT_CONFIRM;
  }
}

}  // namespace elvarin::pairing
