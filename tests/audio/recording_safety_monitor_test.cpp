// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "audio/recording_safety_monitor.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

namespace elvarin::audio {
namespace {

using Decision = RecordingSafetyDecision;

// Well above the default floor of 0.0005, so it counts as audio.
constexpr double kLoud = 0.01;
constexpr double kSilent = 0.0;

// One evaluation with its expected result. Steps are not independent: each builds on the state the
// earlier ones left in the monitor.
struct Step {
  double captured;
  double level;
  bool hard_limit;
  Decision decision;
  bool warning;
};

// Does not reset the monitor, so a test can call it again to continue the same recording.
void run(RecordingSafetyMonitor& monitor, const std::vector<Step>& steps) {
  for (const Step& s : steps) {
    SCOPED_TRACE("at " + std::to_string(s.captured) + " s");
    const RecordingSafetyEvaluation got = monitor.evaluate(Seconds(s.captured), s.level, s.hard_limit);
    // Compared as tokens, so a mismatch prints a readable name.
    EXPECT_EQ(to_token(got.decision), to_token(s.decision));
    EXPECT_EQ(got.show_silence_warning, s.warning);
  }
}

// Before any audio is heard, silence is measured from time zero, not from the first evaluation at
// 19.9. The warning is dropped once the decision is to stop.
TEST(RecordingSafetyMonitorTest, WithoutAnyAudioWarnsAt20AndStopsAt120) {
  RecordingSafetyMonitor monitor;
  run(monitor, {{19.9, kSilent, false, Decision::CONTINUE, false},
                {20.0, kSilent, false, Decision::CONTINUE, true},
                {119.75, kSilent, false, Decision::CONTINUE, true},
                {120.0, kSilent, false, Decision::STOP_BECAUSE_NO_AUDIO, false}});
  EXPECT_FALSE(monitor.has_detected_audio());
}

TEST(RecordingSafetyMonitorTest, SilenceAfterAudioCountsFromTheFirstSilentEvaluation) {
  RecordingSafetyMonitor monitor;
  // 0.25 is exact in binary, so the loop reaches 30.0 without drift.
  for (double t = 0.0; t <= 30.0; t += 0.25) {
    ASSERT_EQ(monitor.evaluate(Seconds(t), kLoud, false), RecordingSafetyEvaluation{});
  }
  EXPECT_TRUE(monitor.has_detected_audio());
  // The clock starts at 30.25, the first silent evaluation, not at the last loud one. So 50.0 is
  // only 19.75 s of silence, 50.25 is 20 s and warns, and 630.25 is 600 s and stops.
  run(monitor, {{30.25, kSilent, false, Decision::CONTINUE, false},
                {50.0, kSilent, false, Decision::CONTINUE, false},
                {50.25, kSilent, false, Decision::CONTINUE, true},
                {630.0, kSilent, false, Decision::CONTINUE, true},
                {630.25, kSilent, false, Decision::STOP_AFTER_SUSTAINED_SILENCE, false}});
}

// The first silence runs from 10.0 and reaches 599.75 s, just under the limit. The loud step at
// 609.9 clears it, so the next one runs from 610.0 and stops at 1210.0.
TEST(RecordingSafetyMonitorTest, OneLoudEvaluationRestartsTheSilenceClock) {
  RecordingSafetyMonitor monitor;
  run(monitor, {{0.0, kLoud, false, Decision::CONTINUE, false},
                {10.0, kSilent, false, Decision::CONTINUE, false},
                {609.75, kSilent, false, Decision::CONTINUE, true},
                {609.9, kLoud, false, Decision::CONTINUE, false},
                {610.0, kSilent, false, Decision::CONTINUE, false},
                {1209.75, kSilent, false, Decision::CONTINUE, true},
                {1210.0, kSilent, false, Decision::STOP_AFTER_SUSTAINED_SILENCE, false}});
}

TEST(RecordingSafetyMonitorTest, LevelFloorIsInclusiveAndNonFiniteLevelsAreSilence) {
  struct Case {
    std::string name;
    double level;
    bool audio;
  };
  const std::vector<Case> cases = {
      {"exactly the floor", 0.0005, true},
      {"just below the floor", 0.00049, false},
      {"NaN", std::numeric_limits<double>::quiet_NaN(), false},
      {"infinity", std::numeric_limits<double>::infinity(), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new monitor for each case, because detected audio is remembered until reset().
    RecordingSafetyMonitor monitor;
    monitor.evaluate(Seconds(1.0), c.level, false);
    EXPECT_EQ(monitor.has_detected_audio(), c.audio);
  }
  // The constructor argument replaces the floor: 0.05 would pass the default but is below 0.1.
  RecordingSafetyMonitor strict(0.1);
  strict.evaluate(Seconds(1.0), 0.05, false);
  EXPECT_FALSE(strict.has_detected_audio());
}

// The limit is decided before the level is looked at, so the loud step at 50.0 is not remembered
// as audio and the 120 s limit still applies.
TEST(RecordingSafetyMonitorTest, HardLimitStopsEvenWhenLoudAndChangesNoState) {
  RecordingSafetyMonitor monitor;
  run(monitor,
      {{10.0, kSilent, false, Decision::CONTINUE, false}, {50.0, kLoud, true, Decision::STOP_AT_HARD_LIMIT, false}});
  EXPECT_FALSE(monitor.has_detected_audio());
  // The silence clock still runs from the start of the recording.
  run(monitor, {{120.0, kSilent, false, Decision::STOP_BECAUSE_NO_AUDIO, false}});

  // The same with a silence clock already running: it starts at 5.0, the hard limit at 100.0
  // leaves it alone, and 605.0 completes 600 s.
  RecordingSafetyMonitor heard;
  run(heard, {{0.0, kLoud, false, Decision::CONTINUE, false},
              {5.0, kSilent, false, Decision::CONTINUE, false},
              {100.0, kSilent, true, Decision::STOP_AT_HARD_LIMIT, false},
              {605.0, kSilent, false, Decision::STOP_AFTER_SUSTAINED_SILENCE, false}});
}

// The silence clock starts at 0, not -10, so 19.9 is still below the 20 s warning. The loud step
// at -5 still counts as audio, which is why the 600 s limit applies and not the 120 s one.
TEST(RecordingSafetyMonitorTest, NegativeCapturedTimeCountsAsZero) {
  RecordingSafetyMonitor monitor;
  run(monitor, {{-5.0, kLoud, false, Decision::CONTINUE, false},
                {-10.0, kSilent, false, Decision::CONTINUE, false},
                {19.9, kSilent, false, Decision::CONTINUE, false},
                {600.0, kSilent, false, Decision::STOP_AFTER_SUSTAINED_SILENCE, false}});
}

// Without the reset, silence would run from 100.0 and 119.75 would be too early to warn.
// Afterwards it is measured from zero again, so 119.75 warns and 120.0 stops.
TEST(RecordingSafetyMonitorTest, ResetForgetsAudioAndRestartsTheNoAudioLimit) {
  RecordingSafetyMonitor monitor;
  run(monitor, {{0.0, kLoud, false, Decision::CONTINUE, false}, {100.0, kSilent, false, Decision::CONTINUE, false}});
  monitor.reset();
  EXPECT_FALSE(monitor.has_detected_audio());
  run(monitor, {{119.75, kSilent, false, Decision::CONTINUE, true},
                {120.0, kSilent, false, Decision::STOP_BECAUSE_NO_AUDIO, false}});
}

// Spelled out in full, so renaming a token fails here.
TEST(RecordingSafetyDecisionTest, TokensAreTheLoggedValues) {
  EXPECT_EQ(to_token(Decision::CONTINUE), "continue");
  EXPECT_EQ(to_token(Decision::STOP_BECAUSE_NO_AUDIO), "stop-because-no-audio");
  EXPECT_EQ(to_token(Decision::STOP_AFTER_SUSTAINED_SILENCE), "stop-after-sustained-silence");
  EXPECT_EQ(to_token(Decision::STOP_AT_HARD_LIMIT), "stop-at-hard-limit");
}

}  // namespace
}  // namespace elvarin::audio
