// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QThread>
#include <any>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <utility>

#include "ui_kit/mutation_queue_jobs.h"

class QEventLoop;

namespace elvarin::ui {

// Runs a queue's jobs on its worker thread. Created without parent and
// handed back to the GUI thread by its terminal signal, finished().
// Between jobs it waits in an event loop of its thread, so a job, a stop
// and the thread's quit() each end the wait at once.
class MutationQueueWorker final : public QObject {
  Q_OBJECT

 public:
  explicit MutationQueueWorker(std::chrono::steady_clock::duration poll_interval = kMutationPollInterval,
                               MutationIdlePolling idle = {});

  // Any thread. Throws core::RuntimeError "Mutation worker is shutting down"
  // once a stop was requested.
  void submit(int job_id, MutationWork work);
  // Any thread: refuses later submissions and wakes the drain loop.
  void request_stop();
  bool stop_requested() const noexcept { return stop_requested_.load(); }

 public Q_SLOTS:
  // On the worker thread: drains until a stop, the thread's quit() or an
  // interruption request of the thread, then emits finished(), however the
  // loop ended.
  void run();

 Q_SIGNALS:
  void job_finished(int job_id, std::any result);
  void job_failed(int job_id, QString message);
  void finished();

 private:
  // Worker thread: waits at most `timeout` in an event loop for wake().
  void wait_for_work(std::chrono::steady_clock::duration timeout);
  // Posts wake() to the worker's thread.
  void post_wake();
  // Worker thread: ends the current wait, if any.
  void wake();

  MutationJobList jobs_;
  std::atomic<bool> stop_requested_{false};
  const std::chrono::steady_clock::duration poll_interval_;
  const MutationIdlePolling idle_;
  // Worker thread only.
  QEventLoop* idle_loop_ = nullptr;
  bool* idle_woken_ = nullptr;
  bool thread_quit_ = false;
};

class MutationQueue;

// Lives on the GUI thread, so worker results arrive through its slots
// there. A child of its queue.
class MutationResultBridge final : public QObject {
  Q_OBJECT

 public:
  explicit MutationResultBridge(MutationQueue* queue);

 public Q_SLOTS:
  void succeeded(int job_id, std::any result);
  void failed(int job_id, QString message);

 private:
  MutationQueue* queue_;
};

// Runs short server edits one at a time, in submission order, on one worker
// thread started on first use, and calls each caller's success or failure
// callback on the GUI thread. A failure callback only ever receives
// MUTATION_FAILURE_MESSAGE. One class for every owner (subclasses included),
// so an owner's quit finds all its queues with findChildren<MutationQueue*>().
//
// Thread: GUI thread only, callbacks included. Only the job list and the
// worker's stop flag are shared with the worker thread.
class MutationQueue : public QObject {
  Q_OBJECT

 public:
  using SuccessCallback = std::function<void(std::any result)>;
  using FailureCallback = std::function<void(const QString& message)>;

  explicit MutationQueue(QObject* parent = nullptr);
  // Shuts down; a worker thread still running then deletes itself when it ends.
  ~MutationQueue() override;

  // Queues `work` and returns its id (1, 2, 3, ... per queue). Throws
  // core::RuntimeError "Mutation queue is shutting down" after shutdown(),
  // and "Mutation worker is shutting down" while the running worker's thread
  // is interrupted or its loop has ended, until that thread has finished.
  int submit(MutationWork work, SuccessCallback on_success, FailureCallback on_failure);

  // The running worker thread, or null when none runs. The thread lives
  // until shutdown, so it says nothing of whether work is outstanding.
  QThread* thread_handle() const noexcept { return thread_handle_.data(); }
  // Jobs queued or running whose result has not been delivered yet.
  std::size_t jobs_in_flight() const noexcept { return callbacks_.size(); }
  bool shutting_down() const noexcept { return shutting_down_; }

 public Q_SLOTS:
  // Stops the worker cooperatively (the job in progress completes, queued
  // jobs never run) and drops every undelivered result. Idempotent; the
  // queue never restarts. Virtual, so a sweep over an owner's queues also
  // runs what a subclass hangs on it.
  virtual void shutdown();

  // Deliver one result; a result whose callbacks are gone is dropped.
  void dispatch_success(int job_id, std::any result);
  void dispatch_failure(int job_id, QString message);

 protected:
  // Starts the worker thread unless one runs. Subclasses may extend it.
  virtual void ensure_started();
  MutationQueueWorker* worker() const noexcept { return worker_.data(); }

 protected Q_SLOTS:
  // The worker thread ended: forgets it, its worker and every callback.
  virtual void thread_finished();

 private:
  int next_job_id_ = 0;
  std::map<int, std::pair<SuccessCallback, FailureCallback>> callbacks_;
  QPointer<QThread> thread_handle_;
  QPointer<MutationQueueWorker> worker_;
  MutationResultBridge* bridge_;
  bool shutting_down_ = false;
};

}  // namespace elvarin::ui
