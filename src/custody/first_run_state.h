// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <optional>
#include <string_view>

namespace elvarin::custody {

// The stored flow state of first-run protection; its record lives under
// FIRST_RUN_STATE_PREFIX in the main vault. The spare-key choice follows
// confirmation of the words.
enum class FirstRunState {
  CHECKING,           // "checking"
  CHOICE,             // "choice"
  SEALING,            // "sealing"
  UPLOADING_CAPSULE,  // "uploading_capsule"
  RECEIPT,            // "receipt"
  DONE,               // "done"
  ERROR,              // "error"
  UNKNOWN_OUTCOME,    // "unknown_outcome"
};

std::string_view to_token(FirstRunState state) noexcept;
std::optional<FirstRunState> first_run_state_from_token(std::string_view token) noexcept;

}  // namespace elvarin::custody
