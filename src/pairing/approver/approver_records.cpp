// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "pairing/approver/approver_records.h"

#include <ostream>
#include <utility>

#include "core/error.h"

namespace elvarin::pairing {

// Builds a public identity only from non-empty identifiers and keys of the right size, and prints
// the ceremony's records as fixed text. The stream operators leave their record parameter unnamed,
// so no field's value can reach the output through them.
ApproverPublicIdentity ApproverPublicIdentity::make(std::string account_id, std::string kid,
                                                    std::vector<std::byte> uk_public,
                                                    std::vector<std::byte> uak_public) {
  if (account_id.empty() || kid.empty()) throw core::ValueError("The public identity needs an account and a key id.");
  // Size is the one thing checked about the key bytes: 31 or 33 bytes are refused, and so is an
  // empty vector.
  if (uk_public.size() != 32 || uak_public.size() != 32) {
    throw core::ValueError("The public identity's keys must be 32 bytes.");
  }
  // The moves come after both checks, which still read these parameters.
  return ApproverPublicIdentity{std::move(account_id), std::move(kid), std::move(uk_public), std::move(uak_public)};
}

std::ostream& operator<<(std::ostream& out, const ApproverPublicIdentity&) {
  return out << "<ApproverPublicIdentity redacted>";
}
std::ostream& operator<<(std::ostream& out, const ApproverConfirmation&) {
  return out << "<ApproverConfirmation redacted>";
}
std::ostream& operator<<(std::ostream& out, const ApproverUpdate&) { return out << "<ApproverUpdate redacted>"; }
std::ostream& operator<<(std::ostream& out, const ApproverInput&) { return out << "<ApproverInput redacted>"; }

}  // namespace elvarin::pairing
