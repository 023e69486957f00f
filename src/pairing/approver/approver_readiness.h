// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <memory>
#include <string>

#include "pairing/approver/approver_gate.h"

namespace elvarin::custody {
class CustodyRecord;
class CustodyStore;
}  // namespace elvarin::custody

namespace elvarin::pairing {

// Whether this device holds the account's key completely enough to give it
// away: full custody, no tombstone, no ambiguity marker.
bool custody_complete(const custody::CustodyRecord& record) noexcept;

// The gate's custody port over the real custody store: the session is fresh
// (`session_fresh`) and the account's live record is complete. A missing
// record answers false; a store failure raises (the gate turns it into a
// retry).
ApproverGate::AccountProbe custody_unlocked_probe(std::shared_ptr<custody::CustodyStore> store,
                                                  ApproverGate::AccountProbe session_fresh);

}  // namespace elvarin::pairing
