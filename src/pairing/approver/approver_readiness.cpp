// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "pairing/approver/approver_readiness.h"

#include <utility>

#include "custody/custody_record.h"
#include "custody/custody_store.h"

namespace elvarin::pairing {

// Decides whether an account's custody record is whole, and joins that decision with a session
// check into one callable probe for the gate.
bool custody_complete(const custody::CustodyRecord& record) noexcept {
  return record.metadata().state == custody::CustodyState::FULL && !record.tombstone() &&
         !record.ambiguity_marker().has_value();
}

ApproverGate::AccountProbe custody_unlocked_probe(std::shared_ptr<custody::CustodyStore> store,
                                                  ApproverGate::AccountProbe session_fresh) {
  // The closure owns its share of the store, so the store outlives this call for as long as the
  // probe does.
  return [store = std::move(store), session_fresh = std::move(session_fresh)](const std::string& account_id) {
    // The session is asked first, so a stale one never causes a store read. A null store or an
    // empty function answers false.
    if (!store || !session_fresh || !session_fresh(account_id)) return false;
    // The purpose gates only the record's secret accessors; none is called.
    const std::optional<custody::CustodyRecord> record =
        store->read_record(account_id, custody::CustodyPurpose::RECOVERY);
    return record.has_value() && custody_complete(*record);
  };
}

}  // namespace elvarin::pairing
