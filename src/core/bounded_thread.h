// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <type_traits>
#include <utility>

namespace elvarin::core {

// A thread its starter waits for with a bound, and leaves behind once the
// bound has passed.
//
// The body, and everything it captures, belongs to the thread: it must
// capture by value or by std::shared_ptr, never a reference to the
// starter's data, so a thread left behind touches nothing its starter
// frees and finishes on its own within its own bounds. The body is
// destroyed on the thread before the thread counts as finished, and
// whatever it throws is swallowed: bodies report through the state they
// share with their starter.
//
// Thread: the starting thread owns the object; a completion may be read
// from any thread.
class BoundedThread {
 public:
  using Clock = std::chrono::steady_clock;

  // Set once, when the body has returned and been destroyed.
  class Completion {
   public:
    Completion() = default;
    Completion(const Completion&) = delete;
    Completion& operator=(const Completion&) = delete;

    bool finished() const;
    // Wait at most until `deadline` (real time); answer finished().
    bool wait_until(Clock::time_point deadline) const;
    bool wait_for(Clock::duration timeout) const;

   private:
    friend class BoundedThread;
    void finish();

    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    bool finished_ = false;
  };

  BoundedThread() = default;
  // Starts `body` on a new thread named `role` (core::ThreadRole); with an
  // empty role the thread keeps the name it was born with. Fails with
  // std::system_error when no thread can be started (the body is then
  // destroyed on the calling thread).
  template <class Body, class = std::enable_if_t<std::is_invocable_v<Body&>>>
  BoundedThread(std::string role, Body body) {
    start(std::move(role), std::make_unique<Task<Body>>(std::move(body)));
  }
  // Releases the thread: joined when finished, else left to end on its own.
  ~BoundedThread();
  BoundedThread(BoundedThread&&) noexcept = default;
  // Releases the thread held before, as the destructor does.
  BoundedThread& operator=(BoundedThread&& other) noexcept;
  BoundedThread(const BoundedThread&) = delete;
  BoundedThread& operator=(const BoundedThread&) = delete;

  bool started() const noexcept { return completion_ != nullptr; }
  // True once the body has finished, and when none was started.
  bool finished() const;
  // Waits at most until `deadline` (real time; a past one does not wait).
  // True once the body has finished (the thread is then joined) or when
  // none was started; false leaves the thread running.
  bool wait_until(Clock::time_point deadline);
  // As wait_until(now + timeout); a negative time-out counts as zero.
  bool wait_for(Clock::duration timeout);
  // Shared with whoever watches this thread; null before start.
  std::shared_ptr<const Completion> completion() const noexcept { return completion_; }

 private:
  struct Runnable {
    virtual ~Runnable() = default;
    virtual void run() = 0;
  };
  template <class Body>
  struct Task final : Runnable {
    explicit Task(Body b) : body(std::move(b)) {}
    void run() override { body(); }
    Body body;
  };

  void start(std::string role, std::unique_ptr<Runnable> task);
  void release() noexcept;

  std::shared_ptr<Completion> completion_;
  std::thread thread_;
};

}  // namespace elvarin::core
