// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <QPointer>
#include <QThread>
#include <chrono>
#include <vector>

#include "core/clock.h"

namespace elvarin::app {

// One worker thread to stop with the time it may take to finish. A thread
// object that is already destroyed reads as null and counts as stopped.
struct ThreadGrace {
  QPointer<QThread> thread;
  std::chrono::milliseconds grace{0};
};

// Asks a worker thread to stop cooperatively: an interruption request, then
// the end of its event loop. A destroyed thread is ignored.
void request_worker_thread_stop(const QPointer<QThread>& thread);

// Waits at most `wait` (negative counts as zero) for the thread to finish.
bool worker_thread_stopped(const QPointer<QThread>& thread, std::chrono::milliseconds wait);

// With `use_grace`, joins each thread for its grace minus the time spent
// since the call began (never below zero); without it, only polls each one.
// True when all stopped.
bool wait_for_worker_threads(const std::vector<ThreadGrace>& threads, bool use_grace,
                             const core::MonotonicClock& clock = core::system_monotonic_clock());

// The distinct threads to stop: the explicit ones first (null entries
// skipped) with their grace, then the others with `other_grace`; each
// thread once, excluded threads never.
std::vector<ThreadGrace> worker_threads_for_shutdown(const std::vector<ThreadGrace>& explicit_threads,
                                                     const std::vector<QPointer<QThread>>& other_threads,
                                                     const std::vector<QThread*>& excluded,
                                                     std::chrono::milliseconds other_grace);

}  // namespace elvarin::app
