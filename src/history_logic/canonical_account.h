// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <string>
#include <string_view>

namespace elvarin::history_logic {

// The key of an account in the pane's memos: surrounding white space
// stripped and a version-7 UUID of any letter case lower-cased. Anything
// that is not such an id comes back unchanged, unstripped.
std::string canonical_account(std::string_view account_id);

}  // namespace elvarin::history_logic
