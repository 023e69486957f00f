// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <type_traits>
#include <utility>

#include "core/bounded_thread.h"
#include "security/key_vault_error.h"

namespace elvarin::security {

// One bounded call lane: at most one store call in flight, each on its own
// detached thread, each caller waiting at most its own time-out.
//
// A caller that gives up latches the lane: every later call fails at once
// with KeyVaultUnavailable(timeout_status) until the stuck call returns, so a
// wedged store never piles up threads. A late result is never handed to
// anyone; it is passed to the caller's late-result hook (to wipe it) and
// destroyed.
//
// Each call runs on a core::BoundedThread. Everything a lane thread touches
// (the lane state, its call record, the work callable and what that
// captures) is owned by the thread through shared_ptr or by value, so a
// thread that outlives the lane or its caller touches nothing freed. Works
// must therefore capture by value (shared_ptr for backends), never
// references to the caller's data.
//
// Thread: any thread may call run() and drain(); callers queue on the lane's
// one lock and condition.
class BoundedLane {
 public:
  using Clock = std::chrono::steady_clock;

  explicit BoundedLane(int timeout_status);
  BoundedLane(const BoundedLane&) = delete;
  BoundedLane& operator=(const BoundedLane&) = delete;

  int timeout_status() const noexcept { return timeout_status_; }

  // Runs `work` on a new thread named `thread_name` and returns its result,
  // or raises its failure unchanged. Time spent waiting for the lane counts
  // against `timeout`. When the call cannot be submitted (latched lane,
  // deadline passed while waiting, thread did not start) `on_unsubmitted`
  // runs before KeyVaultUnavailable is raised; when the result arrives after
  // the caller gave up, `on_late` runs on it, on the lane thread.
  template <class Work, class OnLate, class OnUnsubmitted>
  std::invoke_result_t<Work&> run(std::string thread_name, Clock::duration timeout, Work work, OnLate on_late,
                                  OnUnsubmitted on_unsubmitted);

  template <class Work>
  std::invoke_result_t<Work&> run(std::string thread_name, Clock::duration timeout, Work work) {
    return run(
        std::move(thread_name), timeout, std::move(work), [](auto&) {}, [] {});
  }

  // Waits until no call is in flight (a negative time-out counts as 0);
  // true when the lane is free. Never cancels the call and never fails.
  bool drain(Clock::duration timeout) noexcept;

 private:
  struct State {
    std::mutex mutex;
    std::condition_variable changed;
    bool busy = false;
    bool latched = false;
    std::uint64_t call_id = 0;
  };

  template <class R>
  struct Call {
    bool delivery_open = true;
    bool finished = false;
    std::optional<R> result;
    std::exception_ptr failure;
  };

  int timeout_status_;
  std::shared_ptr<State> state_;
};

template <class Work, class OnLate, class OnUnsubmitted>
std::invoke_result_t<Work&> BoundedLane::run(std::string thread_name, Clock::duration timeout, Work work,
                                             OnLate on_late, OnUnsubmitted on_unsubmitted) {
  using R = std::invoke_result_t<Work&>;
  static_assert(!std::is_void_v<R>, "lane work returns a value");
  const auto deadline = Clock::now() + timeout;
  const auto call = std::make_shared<Call<R>>();
  std::unique_lock lock(state_->mutex);
  while (state_->busy) {
    if (state_->latched || Clock::now() >= deadline) {
      lock.unlock();
      on_unsubmitted();
      throw KeyVaultUnavailable(timeout_status_);
    }
    state_->changed.wait_until(lock, deadline);
  }
  const std::uint64_t id = ++state_->call_id;
  state_->busy = true;
  core::BoundedThread thread;
  try {
    thread = core::BoundedThread(std::move(thread_name), [state = state_, call, id, work = std::move(work),
                                                          on_late = std::move(on_late)]() mutable {
      std::optional<R> result;
      std::exception_ptr failure;
      try {
        result.emplace(work());
      } catch (...) {
        failure = std::current_exception();
      }
      std::optional<R> late;
      {
        std::lock_guard guard(state->mutex);
        if (call->delivery_open) {
          call->result = std::move(result);
          call->failure = failure;
        } else {
          late = std::move(result);
        }
        call->finished = true;
        if (state->call_id == id) {
          state->busy = false;
          state->latched = false;
        }
      }
      state->changed.notify_all();
      if (late) {
        on_late(*late);
      }
    });
  } catch (const std::system_error&) {
    state_->busy = false;
    lock.unlock();
    state_->changed.notify_all();
    on_unsubmitted();
    throw KeyVaultUnavailable(timeout_status_);
  }
  lock.unlock();
  thread.wait_until(deadline);
  lock.lock();
  // Delivered by the deadline counts, even when the thread has not ended yet.
  const bool in_time = call->finished;
  call->delivery_open = false;
  if (!in_time) {
    if (state_->busy && state_->call_id == id) {
      state_->latched = true;
    }
    throw KeyVaultUnavailable(timeout_status_);
  }
  std::optional<R> result = std::move(call->result);
  const std::exception_ptr failure = call->failure;
  lock.unlock();
  if (failure) {
    std::rethrow_exception(failure);
  }
  return std::move(*result);
}

}  // namespace elvarin::security
