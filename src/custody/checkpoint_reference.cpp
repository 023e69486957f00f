// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "custody/checkpoint_reference.h"

#include "custody/custody_error.h"
#include "custody/custody_ids.h"

namespace elvarin::custody {

// Moves both strings into the members first and validates those, since the parameters are
// moved-from by then; a throw leaves no object behind.
CheckpointReference::CheckpointReference(std::string container_id, std::string digest)
    : container_id_(std::move(container_id)), digest_(std::move(digest)) {
  if (!is_lower_hex(container_id_, 32)) throw CustodyError(CustodyFailure::CORRUPT);
  check_digest(digest_);
}

}  // namespace elvarin::custody
