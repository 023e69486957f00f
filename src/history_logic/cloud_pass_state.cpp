// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "history_logic/cloud_pass_state.h"

namespace elvarin::history_logic {

std::string_view to_token(CloudPassState state) noexcept {
  switch (state) {
    case CloudPassState::PENDING:
      return "pending";
    case CloudPassState::SUCCEEDED:
      return "succeeded";
    case CloudPassState::NOT_SUCCEEDED:
      return "not_succeeded";
  }
  return "invalid";
}

std::optional<CloudPassState> cloud_pass_state_from_token(std::string_view token) noexcept {
  for (CloudPassState state : {CloudPassState::PENDING, CloudPassState::SUCCEEDED, CloudPassState::NOT_SUCCEEDED}) {
    if (to_token(state) == token) return state;
  }
  return std::nullopt;
}

}  // namespace elvarin::history_logic
