// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "custody/pending_promote.h"

#include <ostream>

#include "custody/custody_error.h"
#include "custody/custody_ids.h"

namespace elvarin::custody {

// Checks the two texts of a promotion marker and the failure code that stands in for an unreadable
// one; a constructor that meets a bad value throws, so no such object exists.
PendingPromote::PendingPromote(std::string session_id, std::string staged_digest)
    : session_id_(std::move(session_id)), staged_digest_(std::move(staged_digest)) {
  check_session_id(session_id_);
  check_digest(staged_digest_);
}

PendingPromoteUnreadable::PendingPromoteUnreadable(CustodyFailure failure) : failure_(failure) {
  // An enum can hold a number outside its list.
  if (!is_member(failure_)) throw CustodyError(CustodyFailure::CORRUPT);
}

std::string PendingPromoteUnreadable::printable() const {
  return "PENDING_PROMOTE_UNREADABLE(" + std::string(to_token(failure_)) + ")";
}

std::ostream& operator<<(std::ostream& out, const PendingPromoteUnreadable& value) { return out << value.printable(); }

}  // namespace elvarin::custody
