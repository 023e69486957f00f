// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/json/json.h"
#include "custody/custody_record.h"
#include "custody/custody_vocabulary.h"

namespace elvarin::custody {
class CustodyStore;
}

namespace elvarin::pairing {

// May this device act as approver for the account right now? Only a
// definite local absence of custody is "unavailable"; every doubt, lock or
// failure is "cannot_confirm".
enum class PairingEligibility {
  ELIGIBLE,           // "eligible"
  KEY_UPDATE_NEEDED,  // "key_update_needed": full and unlocked, but no signing key on the server
  UNAVAILABLE,        // "unavailable"
  CANNOT_CONFIRM,     // "cannot_confirm"
};
std::string_view to_token(PairingEligibility eligibility) noexcept;
std::optional<PairingEligibility> pairing_eligibility_from_token(std::string_view token) noexcept;

// The eligibility with whether a ceremony is already running (reported
// beside it by the pairing controller).
struct PairingReadiness {
  PairingEligibility eligibility = PairingEligibility::CANNOT_CONFIRM;
  bool busy = true;
  bool operator==(const PairingReadiness&) const = default;
};

// A probe taking the account id.
using AccountProbe = std::function<bool(const std::string& account_id)>;

// The three live probes an approver gate issuer offers beside its token
// capabilities; the approver gate fills them with the window's probes.
struct ApproverReadinessIssuer {
  virtual ~ApproverReadinessIssuer() = default;
  AccountProbe custody_unlocked;  // custody is usable on this device now
  AccountProbe session_fresh;     // the session is fresh for the account
  AccountProbe has_uak;           // the user key bundle carries a non-empty uak_public_key
};

// True when the issuer exists and each probe is set; calls none of them.
bool supports_readiness(const ApproverReadinessIssuer* issuer) noexcept;

// Reads the account's live custody record for a purpose (CustodyStore::read_record).
using CustodyRecordReader =
    std::function<std::optional<custody::CustodyRecord>(const std::string& account_id, custody::CustodyPurpose)>;
// The decoded user key bundle of the account (a network read in production).
using UserKeyLookup = std::function<core::json::Value(const std::string& account_id)>;

// The reader over a custody store, which must outlive it.
CustodyRecordReader custody_reader(custody::CustodyStore& store);

struct EligibilityInputs {
  CustodyRecordReader custody;
  UserKeyLookup key_lookup;
  AccountProbe unlocked;
  bool issuer_registered = false;
};

// First match wins; custody is read before the lock probe and the key
// lookup, and the lookup runs only when custody already qualifies, so a
// device without custody never reaches the network here. Never raises:
// every failure (a missing port included) is "cannot_confirm". Blocks on the
// vault and the network: run it on the pairing worker.
PairingEligibility evaluate_eligibility(const std::optional<std::string>& account_id, const EligibilityInputs& inputs);

}  // namespace elvarin::pairing
