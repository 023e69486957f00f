// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <QObject>
#include <QString>
#include <functional>

class QWidget;

namespace elvarin::ui {

// Runs the blocking steps of an account boundary (keyring deletions, the
// store's wipe, cache and journal erasure, configuration saves) on a thread
// of its own while the GUI thread keeps serving events in a nested loop, so
// the caller still gets its answer in line and the window keeps answering.
//
// Unlike an account action, a run cannot be cancelled: the clean-up marker
// is cleared only once every step ran, so the steps are never abandoned.
// With a title, a window-modal busy dialog without a cancel button keeps
// input away from the window meanwhile.
//
// Thread: GUI thread.
class AccountCleanupRunner final : public QObject {
  Q_OBJECT

 public:
  explicit AccountCleanupRunner(QWidget* window);

  // Runs `steps` to their end and rethrows what they raised. Raises
  // core::RuntimeError without running anything while another run is in
  // flight (an event served by the nested loop asked for a second one).
  void run(const QString& title, std::function<void()> steps);

  bool in_flight() const noexcept { return in_flight_; }

 Q_SIGNALS:
  // The worker started; the nested loop is about to run.
  void running();

 private:
  QWidget* window_;
  bool in_flight_ = false;
};

}  // namespace elvarin::ui
