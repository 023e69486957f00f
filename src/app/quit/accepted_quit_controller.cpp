// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "app/quit/accepted_quit_controller.h"

#include <QCoreApplication>
#include <thread>

#include "app/quit/busy_quit_text.h"
#include "app/ui/message_boxes.h"
#include "core/thread_role.h"

namespace elvarin::app {

// Takes a quit from the first request to the exit of the event loop. Requests set the quitting and
// force flags and close the window; handle_close then reads those flags to hide to the tray,
// refuse while busy or begin the accepted quit. Beginning it arms the coordinator, runs the
// GUI-thread steps and starts a detached teardown thread with its own copy of the actions. That
// thread reports back by a queued signal, and the shared Liveness record keeps it from reaching a
// destroyed controller.
QuitWindow::~QuitWindow() = default;

AcceptedQuitController::AcceptedQuitController(QuitWindow& window, MessageBoxes& boxes,
                                               AcceptedQuitCoordinator::Options options, QObject* parent)
    : QObject(parent), window_(window), boxes_(boxes), options_(std::move(options)) {
  // teardown walks this vector from front to back, so the order of this list is the order in which
  // the stages run.
  for (QuitStage stage : {QuitStage::kProducersStopped, QuitStage::kSocketClosed, QuitStage::kJournalFinalized,
                          QuitStage::kCredentialsDrained}) {
    teardown_actions_.push_back({stage, {}});
  }
  liveness_->controller = this;
}

// Taking the mutex waits for a teardown thread that is just emitting; after that it finds null and
// emits nothing.
AcceptedQuitController::~AcceptedQuitController() {
  std::lock_guard lock(liveness_->mutex);
  liveness_->controller = nullptr;
}

void AcceptedQuitController::add_teardown_action(QuitStage stage, TeardownAction action) {
  for (StageActions& entry : teardown_actions_) {
    if (entry.stage == stage) {
      entry.actions.push_back(std::move(action));
      return;
    }
  }
}

void AcceptedQuitController::add_shutdown_step(ShutdownPhase phase, ShutdownStep step) {
  shutdown_steps_.emplace_back(phase, std::move(step));
}

void AcceptedQuitController::set_worker_thread_source(std::function<std::vector<ThreadGrace>()> source) {
  worker_thread_source_ = std::move(source);
}

// True means a quit is under way, false that busy work held it back and the user did not confirm.
bool AcceptedQuitController::request_quit() {
  if (shutdown_in_progress_ && quitting_) return true;
  if (window_.account_boundary_busy()) {
    window_.show_main_window();
    return confirm_busy_quit();
  }
  quitting_ = true;
  window_.close_main_window();
  return true;
}

void AcceptedQuitController::request_session_end() {
  // Once a coordinator exists the quit has been accepted, and closing again would add nothing.
  if (shutdown_in_progress_ || coordinator_) return;
  force_quit_ = true;
  quitting_ = true;
  window_.close_main_window();
}

bool AcceptedQuitController::confirm_busy_quit() {
  // A second request while the dialog is open is answered with false instead of opening another
  // dialog.
  if (quit_confirmation_open_) return false;
  quit_confirmation_open_ = true;
  bool confirmed = false;
  try {
    confirmed = boxes_.confirm_busy_quit(window_.quit_dialog_parent(),
                                         busy_quit_text(window_.busy_reason_text(), window_.recording()));
  } catch (...) {
    // Without this reset, every later busy quit would be refused as if the dialog were still open.
    quit_confirmation_open_ = false;
    throw;
  }
  quit_confirmation_open_ = false;
  if (!confirmed) return false;
  // Lets handle_close pass its busy check, since the work may still be running when the window
  // closes.
  force_quit_ = true;
  quitting_ = true;
  window_.close_main_window();
  return true;
}

void AcceptedQuitController::handle_close() {
  if (coordinator_) return;
  // Without a quit request, closing only hides the window to the tray; with no tray icon, a close
  // counts as a quit.
  if (window_.has_tray_icon() && !quitting_ && !QCoreApplication::closingDown()) {
    window_.hide_sensitive_for_tray();
    window_.hide_main_window();
    if (!tray_hint_shown_) {
      window_.show_tray_message(std::string(kTrayHintTitle), std::string(kTrayHintText), kTrayHintMilliseconds);
      tray_hint_shown_ = true;
    }
    return;
  }
  if (!force_quit_ && window_.account_boundary_busy()) {
    // Withdraws the request, so that the next plain close hides to the tray again.
    quitting_ = false;
    window_.show_main_window();
    window_.show_toast(busy_quit_toast(window_.busy_reason_text()));
    return;
  }
  begin_accepted_quit();
}

void AcceptedQuitController::run_shutdown_steps(ShutdownPhase phase) {
  for (auto& [step_phase, step] : shutdown_steps_) {
    if (step_phase != phase || !step) continue;
    try {
      step();
    } catch (...) {
      // One failing step must not stop the quit; the later steps still run.
    }
  }
}

void AcceptedQuitController::begin_accepted_quit() {
  if (!coordinator_) coordinator_ = AcceptedQuitCoordinator::create(options_);
  // Arming succeeds once, so a repeated call stops here and neither the steps nor the teardown run
  // twice.
  if (!coordinator_->arm()) return;
  run_shutdown_steps(ShutdownPhase::kBeforeHide);
  window_.hide_main_window();
  window_.hide_tray_icon();
  quitting_ = true;
  shutdown_in_progress_ = true;
  // Queued, so that the slot runs on the GUI thread although the signal is emitted from the
  // teardown thread.
  connect(this, &AcceptedQuitController::accepted_quit_ready, this, &AcceptedQuitController::finish_accepted_quit,
          static_cast<Qt::ConnectionType>(Qt::QueuedConnection | Qt::UniqueConnection));
  run_shutdown_steps(ShutdownPhase::kAfterHide);

  std::vector<ThreadGrace> threads;
  if (worker_thread_source_) {
    try {
      threads = worker_thread_source_();
    } catch (...) {
      // Without the worker list the quit goes on without waiting for workers.
    }
  }
  // All workers are asked to stop before teardown waits for the first, so they wind down side by
  // side within the shared deadline.
  for (const ThreadGrace& entry : threads) request_worker_thread_stop(entry.thread);

  std::thread(&AcceptedQuitController::teardown, coordinator_, teardown_actions_, std::move(threads), liveness_)
      .detach();
}

void AcceptedQuitController::teardown(std::shared_ptr<AcceptedQuitCoordinator> coordinator,
                                      std::vector<StageActions> actions, std::vector<ThreadGrace> threads,
                                      std::shared_ptr<Liveness> liveness) {
  core::ThreadRole::set_current(kQuitTeardownThreadName);
  coordinator->stage(QuitStage::kQuitAccepted);
  for (StageActions& entry : actions) {
    if (entry.stage == QuitStage::kCredentialsDrained) {
      // Workers are waited for before the credentials stage. Each wait gets the time left at that
      // moment: if 7 s remain and the first worker takes 3 s, the second gets at most 4 s.
      for (const ThreadGrace& thread : threads) {
        worker_thread_stopped(thread.thread,
                              std::chrono::duration_cast<std::chrono::milliseconds>(coordinator->remaining()));
      }
    }
    // The step thread may outlive this one when it times out.
    coordinator->run_step(entry.stage, [steps = std::move(entry.actions), coordinator] {
      bool all_succeeded = true;
      for (const TeardownAction& action : steps) {
        // An action that returns false does not stop the later ones, but one that throws ends the
        // step as failed.
        if (action && !action(*coordinator)) all_succeeded = false;
      }
      return all_succeeded;
    });
  }
  coordinator->stage(QuitStage::kExiting);
  // Held while emitting, so the destructor cannot complete between the null check and the signal.
  // The queued slot does not run under this lock.
  std::lock_guard lock(liveness->mutex);
  if (liveness->controller != nullptr) Q_EMIT liveness->controller->accepted_quit_ready();
}

void AcceptedQuitController::finish_accepted_quit() { QCoreApplication::exit(0); }

void AcceptedQuitController::about_to_quit() { window_.hide_tray_icon(); }

}  // namespace elvarin::app
