// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "app/quit/accepted_quit_coordinator.h"

#include <atomic>
#include <thread>

#include "app/quit/process_termination.h"
#include "core/bounded_thread.h"
#include "core/thread_role.h"

namespace elvarin::app {
namespace {

// What a step thread hands back; read only once the thread has finished.
struct StepState {
  std::atomic<bool> succeeded{false};
};

// Position in kQuitStages, or -1 for a stage not listed there, which last_completed_stage reports
// as "none".
int stage_index(QuitStage stage) {
  for (std::size_t index = 0; index < kQuitStages.size(); ++index) {
    if (kQuitStages[index] == stage) return static_cast<int>(index);
  }
  return -1;
}

}  // namespace

// The constructor is private, which rules out make_shared. Shared ownership is required because
// start_watchdog calls shared_from_this.
std::shared_ptr<AcceptedQuitCoordinator> AcceptedQuitCoordinator::create(Options options) {
  return std::shared_ptr<AcceptedQuitCoordinator>(new AcceptedQuitCoordinator(std::move(options)));
}

// The clock, sleeper and log are kept as references, so any passed in must outlive the coordinator
// and its detached threads.
AcceptedQuitCoordinator::AcceptedQuitCoordinator(Options options)
    : clock_(options.clock ? *options.clock : core::system_monotonic_clock()),
      sleeper_(options.sleeper ? *options.sleeper : core::system_sleeper()),
      termination_(std::move(options.termination)),
      log_(options.log ? *options.log : process_quit_log()),
      watchdog_(options.watchdog) {}

AcceptedQuitCoordinator::Duration AcceptedQuitCoordinator::remaining() const {
  const auto end = deadline();
  // Unarmed counts as no time left, so run_step before arm() logs a timeout and does not run its
  // operation.
  if (!end) return Duration::zero();
  const Duration left = *end - clock_.now();
  return left > Duration::zero() ? left : Duration::zero();
}

std::optional<std::chrono::steady_clock::time_point> AcceptedQuitCoordinator::deadline() const {
  std::lock_guard lock(arming_mutex_);
  return deadline_;
}

bool AcceptedQuitCoordinator::armed() const { return deadline().has_value(); }

bool AcceptedQuitCoordinator::arm() {
  {
    std::lock_guard lock(arming_mutex_);
    // Check and set share one lock, so of several concurrent callers exactly one gets true.
    if (deadline_) return false;
    deadline_ = clock_.now() + kQuitTimeout;
    last_completed_.store(stage_index(QuitStage::kQuitAccepted));
  }
  // Started only after the deadline is set: with none, remaining() is zero and the watchdog would
  // end the process at once.
  if (watchdog_) start_watchdog();
  return true;
}

void AcceptedQuitCoordinator::stage(QuitStage stage, QuitOutcome outcome) {
  // A failed or timed-out stage leaves the earlier value, so the deadline record names the last
  // stage that succeeded.
  if (outcome == QuitOutcome::kCompleted) last_completed_.store(stage_index(stage));
  log_.write_stage(stage, outcome);
}

void AcceptedQuitCoordinator::stage(std::string_view stage_token, std::string_view outcome_token) {
  // Both tokens are parsed before anything is logged, so an unknown outcome token leaves no
  // record.
  const QuitStage parsed_stage = quit_stage_from_token(stage_token);
  const QuitOutcome parsed_outcome = quit_outcome_from_token(outcome_token);
  stage(parsed_stage, parsed_outcome);
}

bool AcceptedQuitCoordinator::run_step(QuitStage step, Operation operation) {
  // Steps share the one deadline: if earlier ones used 9 of the 12 seconds, this one is waited for
  // at most 3.
  const Duration budget = remaining();
  if (budget <= Duration::zero()) {
    stage(step, QuitOutcome::kTimedOut);
    return false;
  }
  // Shared with the step thread, which may still write its result after a timeout has ended this
  // call.
  auto state = std::make_shared<StepState>();
  std::string role = std::string(kQuitStepThreadPrefix) + std::string(to_token(step));
  core::BoundedThread thread(std::move(role), [state, operation = std::move(operation)] {
    bool succeeded = false;
    try {
      // An empty operation counts as success, so its stage is logged as completed.
      succeeded = operation ? operation() : true;
    } catch (...) {
      succeeded = false;
    }
    state->succeeded = succeeded;
  });
  if (!thread.wait_for(budget)) {
    // The step thread is left running; it holds what it needs.
    stage(step, QuitOutcome::kTimedOut);
    return false;
  }
  const bool succeeded = state->succeeded;
  stage(step, succeeded ? QuitOutcome::kCompleted : QuitOutcome::kFailed);
  return succeeded;
}

std::string AcceptedQuitCoordinator::last_completed_stage() const {
  const int index = last_completed_.load();
  // Covers the -1 held before arming as well as an index past the end.
  if (index < 0 || index >= static_cast<int>(kQuitStages.size())) return "none";
  return std::string(to_token(kQuitStages[static_cast<std::size_t>(index)]));
}

void AcceptedQuitCoordinator::terminate(int exit_code) const {
  // A supplied termination replaces ending the process, and control returns to the caller if it
  // returns.
  if (termination_) {
    termination_(exit_code);
    return;
  }
  terminate_process(exit_code);
}

void AcceptedQuitCoordinator::start_watchdog() {
  // Keeps the coordinator alive for the detached thread, even when all other owners have let go.
  std::shared_ptr<AcceptedQuitCoordinator> self = shared_from_this();
  std::thread([self] {
    core::ThreadRole::set_current(kQuitWatchdogThreadName);
    // The time left is read again after each sleep, so waking early with 2 s to go leads to
    // another 2 s sleep, not to termination.
    for (Duration left = self->remaining(); left > Duration::zero(); left = self->remaining()) {
      self->sleeper_.sleep_for(left);
    }
    // The line is best effort: a stuck file system may hold its thread, but
    // never the termination beyond a short grace.
    const std::string last = self->last_completed_stage();
    {
      // No role: the line's thread keeps the name it is born with.
      core::BoundedThread line("", [self, last] { self->log_.write_deadline(last); });
      // The result is ignored: written or not, the process is ended next.
      line.wait_for(kDeadlineLineGrace);
    }
    self->terminate(0);
  }).detach();
}

}  // namespace elvarin::app
