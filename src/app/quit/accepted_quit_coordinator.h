// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "app/quit/quit_log.h"
#include "app/quit/quit_stage.h"
#include "core/clock.h"

namespace elvarin::app {

inline constexpr std::chrono::seconds kQuitTimeout{12};
inline constexpr std::string_view kQuitWatchdogThreadName = "elvarin-quit-watchdog";
inline constexpr std::string_view kQuitTeardownThreadName = "elvarin-quit-teardown";
inline constexpr std::string_view kQuitStepThreadPrefix = "elvarin-quit-";
// How long the watchdog lets its deadline line be written before it ends
// the process anyway.
inline constexpr std::chrono::milliseconds kDeadlineLineGrace{1000};

using QuitTermination = std::function<void(int exit_code)>;

// The collaborators of an AcceptedQuitCoordinator.
struct QuitCoordinatorOptions {
  const core::MonotonicClock* clock = nullptr;  // not owned; null: the system clock
  core::Sleeper* sleeper = nullptr;             // the watchdog's waits; null: the system sleeper
  QuitTermination termination;                  // null: terminate_process
  QuitLogSink* log = nullptr;                   // not owned; null: the process's quit log
  bool watchdog = true;
};

// The one deadline of an accepted quit and its logged, bounded steps.
// Arming is irreversible: the deadline is set once and never moves. Once
// armed, a watchdog thread ends the process with exit code 0 when the
// deadline passes, whatever still runs, after noting the last completed
// stage in the deadline record.
//
// Thread: arm() from any thread (serialised by the arming lock); stage()
// and run_step() from the teardown thread; remaining() and
// last_completed_stage() from any thread. Steps and the watchdog run on
// detached threads holding the coordinator by shared_ptr, so one that
// outlives its caller touches nothing freed.
class AcceptedQuitCoordinator : public std::enable_shared_from_this<AcceptedQuitCoordinator> {
 public:
  using Duration = std::chrono::steady_clock::duration;
  using Termination = QuitTermination;
  // The operation of one step: false or an exception counts as failed.
  using Operation = std::function<bool()>;

  using Options = QuitCoordinatorOptions;

  static std::shared_ptr<AcceptedQuitCoordinator> create(Options options = {});

  // Time left before the deadline, never below zero; zero when not armed.
  Duration remaining() const;
  std::optional<std::chrono::steady_clock::time_point> deadline() const;
  bool armed() const;

  // True for the first call only: sets the deadline to now + 12 s, records
  // "quit_accepted" as the last completed stage and starts the watchdog.
  bool arm();

  // Logs one stage line; a completed stage becomes the last completed one.
  void stage(QuitStage stage, QuitOutcome outcome = QuitOutcome::kCompleted);
  // The same by tokens; raises core::ValueError(kUnknownQuitToken) for a
  // token outside the closed sets.
  void stage(std::string_view stage_token, std::string_view outcome_token = "completed");

  // Runs `operation` on its own thread "elvarin-quit-<stage>" and waits for
  // it at most the remaining time. Logs "timed_out" (without running it
  // when no time is left, or leaving its thread running), "failed" or
  // "completed"; true only for completed.
  bool run_step(QuitStage stage, Operation operation);

  // "none" before arming, then a stage token.
  std::string last_completed_stage() const;

 private:
  explicit AcceptedQuitCoordinator(Options options);
  void start_watchdog();
  void terminate(int exit_code) const;

  const core::MonotonicClock& clock_;
  core::Sleeper& sleeper_;
  Termination termination_;
  QuitLogSink& log_;
  bool watchdog_;

  mutable std::mutex arming_mutex_;
  std::optional<std::chrono::steady_clock::time_point> deadline_;  // guarded by arming_mutex_; set once
  std::atomic<int> last_completed_{-1};                            // index into kQuitStages; -1: none
};

}  // namespace elvarin::app
