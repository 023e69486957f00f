// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "ui_kit/mutation_queue_jobs.h"

#include <algorithm>
#include <utility>

namespace elvarin::ui {

bool MutationJobList::push(MutationJob job) {
  {
    std::lock_guard lock(mutex_);
    if (closed_) return false;
    jobs_.push_back(std::move(job));
  }
  changed_.notify_one();
  return true;
}

std::optional<MutationJob> MutationJobList::pop_for(std::chrono::steady_clock::duration timeout) {
  std::unique_lock lock(mutex_);
  changed_.wait_for(lock, timeout, [this] { return !jobs_.empty() || closed_; });
  if (jobs_.empty()) return std::nullopt;
  MutationJob job = std::move(jobs_.front());
  jobs_.pop_front();
  return job;
}

std::optional<MutationJob> MutationJobList::try_pop() {
  std::lock_guard lock(mutex_);
  if (jobs_.empty()) return std::nullopt;
  MutationJob job = std::move(jobs_.front());
  jobs_.pop_front();
  return job;
}

void MutationJobList::close() {
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
  }
  changed_.notify_all();
}

void MutationJobList::clear() noexcept {
  std::deque<MutationJob> dropped;
  {
    std::lock_guard lock(mutex_);
    dropped.swap(jobs_);
  }
  // The works' captures (client clones) are released outside the lock.
}

std::size_t MutationJobList::size() const {
  std::lock_guard lock(mutex_);
  return jobs_.size();
}

std::chrono::steady_clock::duration mutation_wait_after(int empty_polls,
                                                        std::chrono::steady_clock::duration poll_interval,
                                                        const MutationIdlePolling& idle) {
  const auto warm = std::max<std::chrono::steady_clock::duration>(poll_interval, std::chrono::milliseconds(1));
  if (empty_polls < idle.warm_polls) return warm;
  return std::max(warm, idle.idle_wait);
}

void drain_mutation_jobs(MutationJobList& jobs, const std::function<bool()>& stop_requested,
                         const MutationSuccessReport& report_success, const MutationFailureReport& report_failure,
                         std::chrono::steady_clock::duration poll_interval, const MutationIdlePolling& idle,
                         const MutationWait& wait) {
  // Nothing runs the list once the loop is left: closing it makes a later
  // push fail instead of returning an id whose callbacks never run.
  struct CloseOnExit {
    MutationJobList& jobs;
    ~CloseOnExit() {
      jobs.close();
      jobs.clear();
    }
  } close_on_exit{jobs};
  int empty_polls = 0;
  while (!stop_requested()) {
    const auto timeout = mutation_wait_after(empty_polls, poll_interval, idle);
    std::optional<MutationJob> job;
    if (wait) {
      job = jobs.try_pop();
      if (!job) {
        wait(timeout);
        job = jobs.try_pop();
      }
    } else {
      job = jobs.pop_for(timeout);
    }
    if (!job) {
      empty_polls = std::min(empty_polls + 1, idle.warm_polls);
      continue;
    }
    empty_polls = 0;
    if (stop_requested()) return;
    std::any result;
    bool succeeded = false;
    try {
      result = job->work();
      succeeded = true;
    } catch (...) {
      // Neither the error, its type nor its text may reach the caller.
    }
    if (stop_requested()) return;
    if (succeeded) {
      report_success(job->id, std::move(result));
    } else {
      report_failure(job->id, MUTATION_FAILURE_MESSAGE);
    }
  }
}

}  // namespace elvarin::ui
