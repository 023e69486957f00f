// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "ui_kit/worker_thread.h"

#include <QtGlobal>

namespace elvarin::ui {

void move_worker_to_application_thread(QObject* worker, const QThread* application_thread) {
  // A second terminal signal, or a worker that never left: nothing to do.
  if (worker->thread() == application_thread) return;
  QCoreApplication* application = QCoreApplication::instance();
  if (application == nullptr) throw core::RuntimeError("The application ended before worker completion");
  QThread* target = application->thread();
  if (target != application_thread) {
    throw core::RuntimeError("The application thread changed before worker completion");
  }
  worker->moveToThread(target);
  if (worker->thread() != target) {
    throw core::RuntimeError("Could not return the completed worker to the application thread");
  }
}

namespace detail {

const QThread* handoff_application_thread(const QObject* worker) {
  QCoreApplication* application = QCoreApplication::instance();
  if (application == nullptr) throw core::RuntimeError("A QCoreApplication is required before starting worker threads");
  if (worker->parent() != nullptr) {
    throw core::RuntimeError("A worker must not have a parent before moving between threads");
  }
  return application->thread();
}

void handoff_slot(QObject* worker, const QThread* application_thread) noexcept {
  try {
    move_worker_to_application_thread(worker, application_thread);
  } catch (const core::Error& error) {
    // Fixed texts only: no content can reach the developer log here.
    qCritical("worker hand-off failed: %s", error.what());
  }
}

}  // namespace detail
}  // namespace elvarin::ui
