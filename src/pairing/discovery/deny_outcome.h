// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <iosfwd>

namespace elvarin::pairing {

// What one deny-all did: counts and flags only, no session of the relay.
struct DenyOutcome {
  int cancelled = 0;            // sessions whose relay participation was stopped
  int failed = 0;               // another account's, refused, or not reached after a 429
  int already_transferred = 0;  // skipped: the approving side had posted a transfer
  bool discovery_failed = false;
  bool blocked_by_retry_after = false;
  bool aborted = false;
  bool operator==(const DenyOutcome&) const = default;
};

std::ostream& operator<<(std::ostream& out, const DenyOutcome& outcome);

}  // namespace elvarin::pairing
