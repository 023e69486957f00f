// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <optional>
#include <string_view>

namespace elvarin::history_logic {

// Whether the server pass has answered for one search key.
enum class CloudPassState {
  PENDING,        // "pending": no answer recorded; in flight or not yet issued
  SUCCEEDED,      // "succeeded": a server page was accepted for the key
  NOT_SUCCEEDED,  // "not_succeeded": failed, refused, not permitted, or dropped at delivery
};

std::string_view to_token(CloudPassState state) noexcept;
// The member for a token; none for anything else (exact, case-sensitive).
std::optional<CloudPassState> cloud_pass_state_from_token(std::string_view token) noexcept;

}  // namespace elvarin::history_logic
