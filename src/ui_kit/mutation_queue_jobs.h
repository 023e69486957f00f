// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <any>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string_view>

namespace elvarin::ui {

// The one text a failure callback of a mutation queue ever receives.
inline constexpr std::string_view MUTATION_FAILURE_MESSAGE =
    "The request couldn't be completed. Try again in a moment.";

// How long the drain loop waits for a job before it looks at its stop
// predicate again, while the queue was busy lately: bounds the time to
// notice a stop it is not woken for.
inline constexpr std::chrono::milliseconds kMutationPollInterval{50};

// An idle queue's worker would wake 20 times a second for as long as the
// program runs. After this many empty polls in a row (2 s at the 50 ms
// interval) the loop waits kMutationIdleWait instead. Every stop this
// program asks for (request_stop, the queue's shutdown, the quit sweep's
// interruption with the thread's quit()) wakes the wait at once; only an
// interruption request with no quit() is noticed at the next poll, within
// kMutationIdleWait once idle.
inline constexpr int kMutationWarmPolls = 40;
inline constexpr std::chrono::milliseconds kMutationIdleWait{1000};

struct MutationIdlePolling {
  int warm_polls = kMutationWarmPolls;
  std::chrono::steady_clock::duration idle_wait = kMutationIdleWait;
};

// How long the drain loop waits for a job after `empty_polls` empty polls
// in a row: `poll_interval` (at least 1 ms) while warm, then the idle wait
// (never less than the poll interval).
std::chrono::steady_clock::duration mutation_wait_after(int empty_polls,
                                                        std::chrono::steady_clock::duration poll_interval,
                                                        const MutationIdlePolling& idle = {});

// A short server edit: returns any value, or fails by throwing.
using MutationWork = std::function<std::any()>;

struct MutationJob {
  int id = 0;
  MutationWork work;
};

// The queue's unbounded first-in-first-out list of jobs. Thread-safe; free
// of toolkit types so the drain loop runs without Qt.
class MutationJobList {
 public:
  // Appends; false once closed (the job is then not kept).
  bool push(MutationJob job);
  // The oldest job, waiting at most `timeout` for one; none on time-out or
  // when close() wakes the wait.
  std::optional<MutationJob> pop_for(std::chrono::steady_clock::duration timeout);
  // The oldest job, without waiting.
  std::optional<MutationJob> try_pop();
  // Refuses every later push and wakes a waiting pop_for.
  void close();
  // Drops every waiting job unrun.
  void clear() noexcept;
  std::size_t size() const;

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<MutationJob> jobs_;
  bool closed_ = false;
};

// Waits at most the given time for the loop's list to change; may return
// earlier (a stale wake-up is harmless: the loop looks again and waits again).
using MutationWait = std::function<void(std::chrono::steady_clock::duration timeout)>;

using MutationSuccessReport = std::function<void(int job_id, std::any result)>;
using MutationFailureReport = std::function<void(int job_id, std::string_view message)>;

// The serial job loop of a queue's worker thread: runs jobs one at a time,
// in order, until `stop_requested` holds. A job that throws is reported with
// MUTATION_FAILURE_MESSAGE only (its error never travels on); a job that
// ends after a stop was requested reports nothing. However the loop is left,
// the list is closed and the jobs still waiting are dropped unrun and
// unreported. Waits as mutation_wait_after says: on the list's own
// condition, or through `wait` when one is given (a waiter that also wakes
// for what the list cannot see, such as the thread's quit()).
void drain_mutation_jobs(MutationJobList& jobs, const std::function<bool()>& stop_requested,
                         const MutationSuccessReport& report_success, const MutationFailureReport& report_failure,
                         std::chrono::steady_clock::duration poll_interval = kMutationPollInterval,
                         const MutationIdlePolling& idle = {}, const MutationWait& wait = {});

}  // namespace elvarin::ui
