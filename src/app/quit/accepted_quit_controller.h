// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <QObject>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "app/quit/accepted_quit_coordinator.h"
#include "app/quit/quit_window.h"
#include "app/quit/worker_threads.h"

namespace elvarin::app {

class MessageBoxes;

// The window's side of quitting: every quit request ends in one accepted
// quit, refused only while account work is busy (unless confirmed or forced
// by the OS). Accepting hides the window, runs the registered GUI-thread
// shutdown steps, asks the worker threads to stop and starts the teardown
// thread, whose logged stages run the registered teardown actions against
// the one deadline. The teardown ends by handing back to the GUI thread,
// where the event loop exits with code 0; the toolkit's quit operation is
// never used.
//
// Thread: GUI thread, except the teardown actions (teardown step threads)
// and the accepted_quit_ready signal (emitted from the teardown thread,
// delivered queued). The window and the message boxes must outlive it.
class AcceptedQuitController : public QObject {
  Q_OBJECT

 public:
  // Run on a step thread, given the coordinator for the time left; false or
  // an exception counts as a failed step.
  using TeardownAction = std::function<bool(const AcceptedQuitCoordinator&)>;
  using ShutdownStep = std::function<void()>;
  enum class ShutdownPhase {
    kBeforeHide,  // fences and revocations that come before the window hides
    kAfterHide,   // timers, views, queues and surfaces
  };

  AcceptedQuitController(QuitWindow& window, MessageBoxes& boxes, AcceptedQuitCoordinator::Options options = {},
                         QObject* parent = nullptr);
  ~AcceptedQuitController() override;

  // Registration, before a quit is accepted. Actions of one stage run in
  // order inside that stage's one bounded step; a stage without actions
  // completes at once. Only kProducersStopped, kSocketClosed,
  // kJournalFinalized and kCredentialsDrained take actions.
  void add_teardown_action(QuitStage stage, TeardownAction action);
  // A failure in a step is ignored and the next step runs.
  void add_shutdown_step(ShutdownPhase phase, ShutdownStep step);
  // The worker threads to stop at acceptance (collected then, grace 0).
  void set_worker_thread_source(std::function<std::vector<ThreadGrace>()> source);

  // Tray Quit and native application Quit.
  bool request_quit();
  bool quit_from_tray() { return request_quit(); }
  // OS logoff or shutdown: accepted without asking.
  void request_session_end();
  bool confirm_busy_quit();
  // The window's close event (always ignored by the window itself).
  void handle_close();
  void begin_accepted_quit();
  // The application is about to quit: the tray icon is hidden.
  void about_to_quit();

  std::shared_ptr<AcceptedQuitCoordinator> quit_coordinator() const { return coordinator_; }
  bool quitting() const { return quitting_; }
  bool force_quit() const { return force_quit_; }
  bool shutdown_in_progress() const { return shutdown_in_progress_; }
  bool tray_hint_shown() const { return tray_hint_shown_; }

 Q_SIGNALS:
  void accepted_quit_ready();

 private Q_SLOTS:
  void finish_accepted_quit();

 private:
  struct Liveness {
    std::mutex mutex;
    AcceptedQuitController* controller = nullptr;  // guarded by mutex; null once destroyed
  };
  struct StageActions {
    QuitStage stage;
    std::vector<TeardownAction> actions;
  };

  void run_shutdown_steps(ShutdownPhase phase);
  static void teardown(std::shared_ptr<AcceptedQuitCoordinator> coordinator, std::vector<StageActions> actions,
                       std::vector<ThreadGrace> threads, std::shared_ptr<Liveness> liveness);

  QuitWindow& window_;
  MessageBoxes& boxes_;
  AcceptedQuitCoordinator::Options options_;
  std::vector<StageActions> teardown_actions_;
  std::vector<std::pair<ShutdownPhase, ShutdownStep>> shutdown_steps_;
  std::function<std::vector<ThreadGrace>()> worker_thread_source_;
  std::shared_ptr<Liveness> liveness_ = std::make_shared<Liveness>();

  std::shared_ptr<AcceptedQuitCoordinator> coordinator_;
  bool quitting_ = false;
  bool force_quit_ = false;
  bool shutdown_in_progress_ = false;
  bool quit_confirmation_open_ = false;
  bool tray_hint_shown_ = false;
};

}  // namespace elvarin::app
