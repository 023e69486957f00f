// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <string>

#include "pairing/approver/approver_gate.h"
#include "pairing/approver/approver_secrets.h"
#include "pairing/readiness.h"

namespace elvarin::ui {

// The worker-side reads behind the approver's admission and readiness.
// Each blocks on files, the vault or the network: worker thread only.

// The readiness evaluation with the issuer's own probes: "unlocked" is
// custody unlocked and the session fresh, the key bundle's signing key is
// the issuer's has-UAK answer, and the issuer counts as registered while
// it exists and `active` is false. Never raises.
pairing::PairingEligibility issuer_eligibility(const std::string& account_id, const pairing::ApproverGate* issuer,
                                               const pairing::CustodyRecordReader& custody, bool active = false);

// Whether that evaluation answers eligible.
bool approver_available(const std::string& account_id, const pairing::ApproverGate* gate_issuer,
                        const pairing::CustodyRecordReader& custody, bool active = false);

// The account's folder in A's store holds the wipe marker. Raises the
// store's inner errors.
bool approver_wipe_pending(const pairing::ApproverSecrets& store, const std::string& account_id);

// A posted row of the account still within its reconciliation time, or a
// session whose row vanished between listing and loading. A row refused
// as deleted is skipped; any other refusal raises.
bool posted_activity(pairing::ApproverSecrets& store, const std::string& account_id);

}  // namespace elvarin::ui
