// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "custody/first_run_state.h"

namespace elvarin::custody {

std::string_view to_token(FirstRunState state) noexcept {
  switch (state) {
    case FirstRunState::CHECKING:
      return "checking";
    case FirstRunState::CHOICE:
      return "choice";
    case FirstRunState::SEALING:
      return "sealing";
    case FirstRunState::UPLOADING_CAPSULE:
      return "uploading_capsule";
    case FirstRunState::RECEIPT:
      return "receipt";
    case FirstRunState::DONE:
      return "done";
    case FirstRunState::ERROR:
      return "error";
    case FirstRunState::UNKNOWN_OUTCOME:
      return "unknown_outcome";
  }
  return "invalid";
}

std::optional<FirstRunState> first_run_state_from_token(std::string_view token) noexcept {
  for (const FirstRunState state :
       {FirstRunState::CHECKING, FirstRunState::CHOICE, FirstRunState::SEALING, FirstRunState::UPLOADING_CAPSULE,
        FirstRunState::RECEIPT, FirstRunState::DONE, FirstRunState::ERROR, FirstRunState::UNKNOWN_OUTCOME}) {
    if (to_token(state) == token) return state;
  }
  return std::nullopt;
}

}  // namespace elvarin::custody
