// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "core/bounded_thread.h"

#include <algorithm>

#include "core/thread_role.h"

namespace elvarin::core {

// Runs a body on its own thread and reports its end through a Completion that the thread and its
// starter both own. Because of that sharing, a detached thread can still mark itself finished
// after the BoundedThread is gone. Waiting watches the Completion, not the thread, which is what
// lets a wait time out; the join follows only once the flag is set.
bool BoundedThread::Completion::finished() const {
  std::lock_guard lock(mutex_);
  return finished_;
}

bool BoundedThread::Completion::wait_until(Clock::time_point deadline) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_until(lock, deadline, [this] { return finished_; });
}

bool BoundedThread::Completion::wait_for(Clock::duration timeout) const {
  return wait_until(Clock::now() + std::max(timeout, Clock::duration::zero()));
}

void BoundedThread::Completion::finish() {
  {
    std::lock_guard lock(mutex_);
    finished_ = true;
  }
  changed_.notify_all();
}

void BoundedThread::start(std::string role, std::unique_ptr<Runnable> task) {
  auto completion = std::make_shared<Completion>();
  thread_ = std::thread([role = std::move(role), task = std::move(task), completion]() mutable {
    if (!role.empty()) ThreadRole::set_current(role);
    try {
      task->run();
    } catch (...) {
      // An escaping exception would end the process; the body reports its own failures.
    }
    // What the body holds goes before anyone hears that it finished.
    task.reset();
    completion->finish();
  });
  completion_ = std::move(completion);
}

BoundedThread::~BoundedThread() { release(); }

BoundedThread& BoundedThread::operator=(BoundedThread&& other) noexcept {
  if (this != &other) {
    // The old thread must be let go first: assigning over a joinable std::thread ends the process.
    release();
    completion_ = std::move(other.completion_);
    thread_ = std::move(other.thread_);
  }
  return *this;
}

bool BoundedThread::finished() const { return completion_ == nullptr || completion_->finished(); }

bool BoundedThread::wait_until(Clock::time_point deadline) {
  if (completion_ == nullptr) return true;
  if (!completion_->wait_until(deadline)) return false;
  // The flag is set as the thread's last step, so this join is brief; a repeated wait finds
  // nothing left to join.
  if (thread_.joinable()) thread_.join();
  return true;
}

bool BoundedThread::wait_for(Clock::duration timeout) {
  return wait_until(Clock::now() + std::max(timeout, Clock::duration::zero()));
}

void BoundedThread::release() noexcept {
  // Nothing to release when no thread was started, or it was already joined or moved away.
  if (!thread_.joinable()) return;
  if (finished()) {
    thread_.join();
  } else {
    thread_.detach();
  }
}

}  // namespace elvarin::core
