// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "custody/custody_ids.h"

#include <cmath>

#include "core/uuid7.h"
#include "custody/custody_error.h"

namespace elvarin::custody {

// Accepts or refuses identifiers and times by throwing CustodyError. Only the account id is
// rewritten, so callers must go on with the returned copy, not their argument.
std::string normalized_account_id(std::string_view account_id) {
  std::string lowered(account_id);
  for (char& c : lowered) {
    // Only ASCII folds; any other byte is left for the UUID test to refuse.
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  if (!core::is_uuid7(lowered)) throw CustodyError(CustodyFailure::INVALID_ACCOUNT_ID);
  return lowered;
}

void check_session_id(std::string_view session_id) {
  if (!core::is_uuid7(session_id)) throw CustodyError(CustodyFailure::CORRUPT);
}

void check_digest(std::string_view digest) {
  if (!is_lower_hex(digest, 64)) throw CustodyError(CustodyFailure::CORRUPT);
}

void check_time(double seconds) {
  // NaN is refused along with both infinities; every ordered comparison with it would be false.
  if (!std::isfinite(seconds)) throw CustodyError(CustodyFailure::CORRUPT);
}

bool is_lower_hex(std::string_view text, std::size_t length) noexcept {
  if (text.size() != length) return false;
  for (const char c : text) {
    // Uppercase is refused rather than folded, so a value has one spelling and can be compared as
    // text.
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

}  // namespace elvarin::custody
