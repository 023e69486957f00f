// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "audio/recording_safety_decision.h"

namespace elvarin::audio {

// Maps each safety decision to its fixed text token through a switch.
std::string_view to_token(RecordingSafetyDecision decision) noexcept {
  switch (decision) {
    case RecordingSafetyDecision::CONTINUE:
      return "continue";
    case RecordingSafetyDecision::STOP_BECAUSE_NO_AUDIO:
      return "stop-because-no-audio";
    case RecordingSafetyDecision::STOP_AFTER_SUSTAINED_SILENCE:
      return "stop-after-sustained-silence";
    case RecordingSafetyDecision::STOP_AT_HARD_LIMIT:
      return "stop-at-hard-limit";
  }
  // Reached only by a value outside the enumerators, such as one cast from an integer, which then
  // reads as continue.
  return "continue";
}

}  // namespace elvarin::audio
