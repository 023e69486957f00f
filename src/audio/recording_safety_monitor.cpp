// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "audio/recording_safety_monitor.h"

#include <algorithm>
#include <cmath>

namespace elvarin::audio {

// Tracks how long the level has stayed below the floor and turns that span into a decision. Each
// evaluation either clears the start of the silence or measures from it, and whether audio was
// ever heard selects the limit that applies; reset forgets both.
RecordingSafetyMonitor::RecordingSafetyMonitor(double level_floor) : level_floor_(level_floor) {}

void RecordingSafetyMonitor::reset() noexcept {
  has_detected_audio_ = false;
  silence_start_.reset();
}

RecordingSafetyEvaluation RecordingSafetyMonitor::evaluate(Seconds captured_elapsed, double level,
                                                           bool reached_hard_limit) {
  if (reached_hard_limit) return {RecordingSafetyDecision::STOP_AT_HARD_LIMIT};
  const Seconds t = std::max(Seconds(0.0), captured_elapsed);
  if (std::isfinite(level) && level >= level_floor_) {
    has_detected_audio_ = true;
    silence_start_.reset();
    return {RecordingSafetyDecision::CONTINUE};
  }
  // Before any audio, silence runs from the start of the recording; after
  // it, from the first silent evaluation.
  if (!silence_start_) silence_start_ = has_detected_audio_ ? t : Seconds(0.0);
  // If audio was heard and the first silent evaluation came at 301 s, the warning shows from 321 s
  // and the stop comes at 901 s. The clamp covers a captured time that moves backwards.
  const Seconds silent = std::max(Seconds(0.0), t - *silence_start_);
  if (!has_detected_audio_ && silent >= INITIAL_NO_AUDIO_LIMIT) {
    return {RecordingSafetyDecision::STOP_BECAUSE_NO_AUDIO};
  }
  if (has_detected_audio_ && silent >= SUSTAINED_SILENCE_LIMIT) {
    return {RecordingSafetyDecision::STOP_AFTER_SUSTAINED_SILENCE};
  }
  return {RecordingSafetyDecision::CONTINUE, silent >= SILENCE_WARNING_DELAY};
}

}  // namespace elvarin::audio
