// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "app/quit/worker_threads.h"

#include <QDeadlineTimer>
#include <algorithm>

namespace elvarin::app {

void request_worker_thread_stop(const QPointer<QThread>& thread) {
  if (thread.isNull()) return;
  thread->requestInterruption();
  thread->quit();
}

bool worker_thread_stopped(const QPointer<QThread>& thread, std::chrono::milliseconds wait) {
  if (thread.isNull()) return true;
  if (thread->isFinished() || !thread->isRunning()) return true;
  return thread->wait(QDeadlineTimer(std::max<qint64>(0, wait.count())));
}

bool wait_for_worker_threads(const std::vector<ThreadGrace>& threads, bool use_grace,
                             const core::MonotonicClock& clock) {
  const auto start = clock.now();
  bool all_stopped = true;
  for (const ThreadGrace& entry : threads) {
    std::chrono::milliseconds wait{0};
    if (use_grace) {
      const auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(clock.now() - start);
      wait = std::max(std::chrono::milliseconds{0}, entry.grace - spent);
    }
    if (!worker_thread_stopped(entry.thread, wait)) all_stopped = false;
  }
  return all_stopped;
}

std::vector<ThreadGrace> worker_threads_for_shutdown(const std::vector<ThreadGrace>& explicit_threads,
                                                     const std::vector<QPointer<QThread>>& other_threads,
                                                     const std::vector<QThread*>& excluded,
                                                     std::chrono::milliseconds other_grace) {
  std::vector<ThreadGrace> result;
  auto take = [&](QThread* thread, std::chrono::milliseconds grace) {
    if (thread == nullptr) return;
    if (std::find(excluded.begin(), excluded.end(), thread) != excluded.end()) return;
    const bool seen = std::any_of(result.begin(), result.end(),
                                  [thread](const ThreadGrace& entry) { return entry.thread.data() == thread; });
    if (!seen) result.push_back({QPointer<QThread>(thread), grace});
  };
  for (const ThreadGrace& entry : explicit_threads) take(entry.thread.data(), entry.grace);
  for (const QPointer<QThread>& thread : other_threads) take(thread.data(), other_grace);
  return result;
}

}  // namespace elvarin::app
