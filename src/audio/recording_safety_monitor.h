// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <optional>

#include "audio/recording_safety_decision.h"
#include "audio/samples.h"

namespace elvarin::audio {

// Decides from captured time (not wall time: an interrupted capture adds
// none) and the latest peak level when a recording must end by itself, and
// when to show the quiet no-audio warning. Pure: no clock, no I/O, no
// threads; the window owns one on its GUI thread and resets it at every
// start, Stop and discard.
class RecordingSafetyMonitor {
 public:
  // RMS level at or above which an evaluation counts as audio.
  static constexpr double AUDIO_LEVEL_FLOOR = 0.0005;
  static constexpr Seconds SILENCE_WARNING_DELAY{20.0};
  // Captured time without any audio after which the recording stops.
  static constexpr Seconds INITIAL_NO_AUDIO_LIMIT{120.0};
  // Silence after detected audio after which the recording stops.
  static constexpr Seconds SUSTAINED_SILENCE_LIMIT{600.0};

  explicit RecordingSafetyMonitor(double level_floor = AUDIO_LEVEL_FLOOR);

  // True once an evaluation since the last reset saw a level at the floor or above.
  bool has_detected_audio() const noexcept { return has_detected_audio_; }
  void reset() noexcept;

  // Every limit holds once reached (>=). A hard limit stops at once and
  // changes nothing; a level that is not finite counts as silence; a
  // negative captured time counts as zero.
  RecordingSafetyEvaluation evaluate(Seconds captured_elapsed, double level, bool reached_hard_limit);

 private:
  double level_floor_;
  bool has_detected_audio_ = false;
  std::optional<Seconds> silence_start_;
};

}  // namespace elvarin::audio
