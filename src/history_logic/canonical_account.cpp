// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "history_logic/canonical_account.h"

#include "core/unicode.h"
#include "core/uuid7.h"

namespace elvarin::history_logic {

std::string canonical_account(std::string_view account_id) {
  std::string lowered = core::unicode::trim(account_id);
  for (char& c : lowered) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  if (core::is_uuid7(lowered)) return lowered;
  return std::string(account_id);
}

}  // namespace elvarin::history_logic
