// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <QCoreApplication>
#include <QObject>
#include <QThread>

#include "core/error.h"

namespace elvarin::ui {

// Workers run on a QThread of their own and come back to the GUI thread the
// moment they emit a terminal signal, still inside the emission and on their
// own thread (the only thread Qt lets move them). Queued result handlers and
// the deferred deletion hung on the thread's finished() then run on the GUI
// thread, so a worker is never destroyed on its worker thread.
//
// The wiring every owner performs, in this order:
//   1. the QThread with the owner as parent; the worker without parent,
//      moved to the thread;
//   2. thread started -> worker run;
//   3. handoff_worker_on_completion(worker, every terminal signal);
//   4. each terminal signal -> thread quit; results to GUI-thread receivers
//      (queued, or automatic to a GUI-thread object);
//   5. thread finished -> worker deleteLater, any per-run bridge's
//      deleteLater, thread deleteLater, the owner's forget slot;
//   6. keep the references, start the thread.

// The hand-off step: moves `worker` to the application thread when it is not
// already on `application_thread` (the thread captured at wiring time).
// Throws core::RuntimeError when there is no application any more, when its
// thread is no longer the captured one, or when Qt refuses the move (called
// from a thread other than the worker's); the worker then stays where it is.
void move_worker_to_application_thread(QObject* worker, const QThread* application_thread);

namespace detail {
// Checks the two preconditions of the wiring; returns the application thread.
const QThread* handoff_application_thread(const QObject* worker);
// The hand-off step as a slot: failures are programming errors, reported on
// the developer log (a slot must not throw into the event loop).
void handoff_slot(QObject* worker, const QThread* application_thread) noexcept;
}  // namespace detail

// Connects each terminal signal of `worker`, directly and before anything
// else the caller connects to it, to the hand-off step. Throws
// core::RuntimeError before connecting anything when no QCoreApplication
// exists or the worker has a parent.
template <class Worker, class... Signals>
void handoff_worker_on_completion(Worker* worker, Signals... terminal_signals) {
  static_assert(sizeof...(Signals) > 0, "name at least one terminal signal");
  const QThread* application_thread = detail::handoff_application_thread(worker);
  // The worker as context: its own thread at emission time, so with a direct
  // connection the step runs synchronously inside the emission.
  (QObject::connect(
       worker, terminal_signals, worker,
       [worker, application_thread] { detail::handoff_slot(worker, application_thread); }, Qt::DirectConnection),
   ...);
}

}  // namespace elvarin::ui
