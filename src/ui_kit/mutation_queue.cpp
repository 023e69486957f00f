// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "ui_kit/mutation_queue.h"

#include <QEventLoop>
#include <QMetaObject>
#include <QTimer>
#include <QtGlobal>
#include <exception>

#include "core/error.h"
#include "ui_kit/worker_thread.h"

namespace elvarin::ui {

MutationQueueWorker::MutationQueueWorker(std::chrono::steady_clock::duration poll_interval, MutationIdlePolling idle)
    : poll_interval_(poll_interval), idle_(idle) {}

void MutationQueueWorker::submit(int job_id, MutationWork work) {
  if (stop_requested_.load() || !jobs_.push(MutationJob{job_id, std::move(work)})) {
    throw core::RuntimeError("Mutation worker is shutting down");
  }
  post_wake();
}

void MutationQueueWorker::request_stop() {
  stop_requested_.store(true);
  jobs_.close();
  post_wake();
}

void MutationQueueWorker::post_wake() {
  // A posted event waits in the thread's queue, so a wake-up sent just
  // before the loop starts waiting is not lost.
  QMetaObject::invokeMethod(
      this, [this] { wake(); }, Qt::QueuedConnection);
}

void MutationQueueWorker::wake() {
  if (idle_loop_ == nullptr) return;
  *idle_woken_ = true;
  idle_loop_->quit();
}

void MutationQueueWorker::wait_for_work(std::chrono::steady_clock::duration timeout) {
  QEventLoop loop;
  bool woken = false;
  QTimer timer;
  timer.setSingleShot(true);
  QObject::connect(&timer, &QTimer::timeout, &loop, [&] {
    woken = true;
    loop.quit();
  });
  timer.start(std::chrono::ceil<std::chrono::milliseconds>(timeout));
  idle_loop_ = &loop;
  idle_woken_ = &woken;
  // Returns at once, and for good, once the thread's quit() was called.
  loop.exec();
  idle_loop_ = nullptr;
  idle_woken_ = nullptr;
  if (!woken) thread_quit_ = true;
}

void MutationQueueWorker::run() {
  try {
    drain_mutation_jobs(
        jobs_,
        [this] {
          return stop_requested_.load() || thread_quit_ || QThread::currentThread()->isInterruptionRequested();
        },
        [this](int job_id, std::any result) { Q_EMIT job_finished(job_id, std::move(result)); },
        [this](int job_id, std::string_view message) {
          Q_EMIT job_failed(job_id, QString::fromUtf8(message.data(), static_cast<qsizetype>(message.size())));
        },
        poll_interval_, idle_, [this](std::chrono::steady_clock::duration timeout) { wait_for_work(timeout); });
  } catch (...) {
    // The loop already dropped what was waiting; finished() must still come.
  }
  Q_EMIT finished();
}

MutationResultBridge::MutationResultBridge(MutationQueue* queue) : QObject(queue), queue_(queue) {}

void MutationResultBridge::succeeded(int job_id, std::any result) {
  queue_->dispatch_success(job_id, std::move(result));
}

void MutationResultBridge::failed(int job_id, QString message) { queue_->dispatch_failure(job_id, std::move(message)); }

MutationQueue::MutationQueue(QObject* parent) : QObject(parent), bridge_(new MutationResultBridge(this)) {}

MutationQueue::~MutationQueue() {
  shutdown();
  // A thread still inside a job must not die with its parent: it deletes
  // itself (finished -> deleteLater) once the job returns.
  if (QThread* thread = thread_handle_.data(); thread != nullptr && thread->isRunning()) thread->setParent(nullptr);
}

int MutationQueue::submit(MutationWork work, SuccessCallback on_success, FailureCallback on_failure) {
  if (shutting_down_) throw core::RuntimeError("Mutation queue is shutting down");
  ensure_started();
  MutationQueueWorker* worker = worker_.data();
  QThread* thread = thread_handle_.data();
  if (worker == nullptr || thread == nullptr) throw core::RuntimeError("Mutation worker is shutting down");
  const int job_id = ++next_job_id_;
  callbacks_.emplace(job_id, std::make_pair(std::move(on_success), std::move(on_failure)));
  try {
    // An interrupted worker leaves its loop without running what is queued,
    // so it refuses the job as a stopped one does.
    if (thread->isInterruptionRequested()) throw core::RuntimeError("Mutation worker is shutting down");
    worker->submit(job_id, std::move(work));
  } catch (...) {
    callbacks_.erase(job_id);
    throw;
  }
  return job_id;
}

void MutationQueue::shutdown() {
  if (shutting_down_) return;
  shutting_down_ = true;
  callbacks_.clear();
  if (MutationQueueWorker* worker = worker_.data(); worker != nullptr) worker->request_stop();
  if (QThread* thread = thread_handle_.data(); thread != nullptr) {
    thread->requestInterruption();
    thread->quit();
  }
}

void MutationQueue::dispatch_success(int job_id, std::any result) {
  const auto found = callbacks_.find(job_id);
  if (found == callbacks_.end()) return;
  SuccessCallback on_success = std::move(found->second.first);
  callbacks_.erase(found);
  if (shutting_down_ || !on_success) return;
  on_success(std::move(result));
}

void MutationQueue::dispatch_failure(int job_id, QString message) {
  const auto found = callbacks_.find(job_id);
  if (found == callbacks_.end()) return;
  FailureCallback on_failure = std::move(found->second.second);
  callbacks_.erase(found);
  if (shutting_down_ || !on_failure) return;
  on_failure(message);
}

void MutationQueue::ensure_started() {
  if (!thread_handle_.isNull()) return;
  auto* thread = new QThread(parent() != nullptr ? parent() : this);
  auto* worker = new MutationQueueWorker();
  worker->moveToThread(thread);
  connect(thread, &QThread::started, worker, &MutationQueueWorker::run);
  try {
    handoff_worker_on_completion(worker, &MutationQueueWorker::finished);
  } catch (...) {
    delete worker;
    delete thread;
    throw;
  }
  connect(worker, &MutationQueueWorker::job_finished, bridge_, &MutationResultBridge::succeeded, Qt::QueuedConnection);
  connect(worker, &MutationQueueWorker::job_failed, bridge_, &MutationResultBridge::failed, Qt::QueuedConnection);
  connect(worker, &MutationQueueWorker::finished, thread, &QThread::quit, Qt::DirectConnection);
  // Emitted on the worker thread; the worker is back on the GUI thread by
  // then, so every one of these runs there.
  connect(thread, &QThread::finished, worker, &QObject::deleteLater);
  connect(thread, &QThread::finished, thread, &QObject::deleteLater);
  connect(thread, &QThread::finished, this, &MutationQueue::thread_finished);
  thread_handle_ = thread;
  worker_ = worker;
  thread->start();
}

void MutationQueue::thread_finished() {
  callbacks_.clear();
  thread_handle_ = nullptr;
  worker_ = nullptr;
}

}  // namespace elvarin::ui
