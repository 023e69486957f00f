// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <string_view>

namespace elvarin::audio {

// What the recording safety policy asks of the window at one evaluation.
enum class RecordingSafetyDecision {
  CONTINUE,
  STOP_BECAUSE_NO_AUDIO,
  STOP_AFTER_SUSTAINED_SILENCE,
  STOP_AT_HARD_LIMIT,
};

// "continue", "stop-because-no-audio", "stop-after-sustained-silence",
// "stop-at-hard-limit".
std::string_view to_token(RecordingSafetyDecision decision) noexcept;

struct RecordingSafetyEvaluation {
  RecordingSafetyDecision decision = RecordingSafetyDecision::CONTINUE;
  bool show_silence_warning = false;

  friend bool operator==(const RecordingSafetyEvaluation&, const RecordingSafetyEvaluation&) = default;
};

}  // namespace elvarin::audio
