// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "app/quit/accepted_quit_controller.h"
#include "app/quit/busy_quit_text.h"
#include "app/ui/message_boxes.h"
#include "qt_test_app.h"

namespace elvarin::app {
namespace {

// Drives the quit controller through fakes and checks what an accepted quit logs, which effects
// reach the window and when the user is asked first. The fakes for the log, message boxes and
// window record each effect as a short string, so a scenario is checked by comparing lists.
// Completion arrives as the controller's ready signal, so a test starts the quit, pumps events
// until that signal is seen and only then reads the log. A quit that was turned down is recognised
// by the absence of a coordinator.
class RecordingQuitLog final : public QuitLogSink {
 public:
  // Each stage becomes one `stage/outcome` line, for example `socket_closed/failed`. The lock lets
  // a stage be written on one thread while the test reads on another.
  void write_stage(QuitStage stage, QuitOutcome outcome) noexcept override {
    std::lock_guard lock(mutex_);
    lines_.push_back(std::string(to_token(stage)) + "/" + std::string(to_token(outcome)));
  }
  // Dropped so that lines() holds stages only and can be compared with a fixed list.
  void write_deadline(std::string_view) noexcept override {}
  std::vector<std::string> lines() const {
    std::lock_guard lock(mutex_);
    return lines_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> lines_;
};

class FakeBoxes final : public MessageBoxes {
 public:
  void critical(const std::string&, const std::string&) override {}
  void information(const std::string&, const std::string&) override {}
  RecoveryChoice recovery_choice() override { return RecoveryChoice::kCancel; }
  // Returns the scripted answer: true stands for quitting now, false for keeping the work running.
  // The text is kept so that the wording can be checked.
  bool confirm_busy_quit(QWidget*, const std::string& text) override {
    asked.push_back(text);
    return answer;
  }
  bool answer = false;
  std::vector<std::string> asked;
};

// A window whose every effect is recorded; closing routes to the controller.
class FakeWindow final : public QuitWindow {
 public:
  QWidget* quit_dialog_parent() override { return nullptr; }
  void show_main_window() override { events.push_back("show"); }
  void hide_main_window() override { events.push_back("hide"); }
  // Calls back into the controller, as closing a real window would, so `controller` must be set
  // before anything can close the window. The fixture does that in SetUp.
  void close_main_window() override { controller->handle_close(); }
  bool account_boundary_busy() override { return busy; }
  std::string busy_reason_text() override { return "sync is running"; }
  bool recording() override { return is_recording; }
  void show_toast(const std::string& text) override { toasts.push_back(text); }
  bool has_tray_icon() override { return tray; }
  void hide_tray_icon() override { events.push_back("hide_tray"); }
  // The body text is left out; title and duration are joined, as in `Elvarin is still
  // running/8000`.
  void show_tray_message(const std::string& title, const std::string&, int milliseconds) override {
    tray_messages.push_back(title + "/" + std::to_string(milliseconds));
  }

  AcceptedQuitController* controller = nullptr;
  bool busy = false;
  bool is_recording = false;
  bool tray = false;
  std::vector<std::string> events;
  std::vector<std::string> toasts;
  std::vector<std::string> tray_messages;
};

// The full log of a quit in which no step failed, in the order the stages must run.
const std::vector<std::string> kCompletedQuit = {"quit_accepted/completed",       "producers_stopped/completed",
                                                 "socket_closed/completed",       "journal_finalized/completed",
                                                 "credentials_drained/completed", "exiting/completed"};

class QuitControllerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    qt_app();
    QuitCoordinatorOptions options;
    options.log = &log_;
    options.watchdog = false;
    controller_ = std::make_unique<AcceptedQuitController>(window_, boxes_, options);
    window_.controller = controller_.get();
    connect_ready();
  }

  void connect_ready() {
    // With the controller as context object the lambda runs in the controller's thread, even if
    // the signal is emitted from another one. `ready_` is then set while the test pumps events and
    // needs no lock.
    QObject::connect(controller_.get(), &AcceptedQuitController::accepted_quit_ready, controller_.get(),
                     [this] { ready_ = true; });
  }

  bool teardown_finished() {
    return pump_until([this] { return ready_; });
  }

  RecordingQuitLog log_;
  FakeBoxes boxes_;
  FakeWindow window_;
  // Declared after the log, boxes and window it is given, so it is destroyed before them.
  std::unique_ptr<AcceptedQuitController> controller_;
  bool ready_ = false;
};

TEST_F(QuitControllerTest, AnIdleQuitRunsTheSixStagesAndActionsInOrder) {
  std::mutex mutex;
  std::vector<std::string> ran;
  auto note = [&](const char* name) {
    // `name` is captured by value because the parameter is gone once note() returns, while the
    // action runs much later. The mutex and the list belong to the test body and can be held by
    // reference.
    return [&, name](const AcceptedQuitCoordinator& coordinator) {
      EXPECT_GT(coordinator.remaining(), AcceptedQuitCoordinator::Duration::zero());
      std::lock_guard lock(mutex);
      ran.emplace_back(name);
      return true;
    };
  };
  controller_->add_teardown_action(QuitStage::kCredentialsDrained, note("vault"));
  controller_->add_teardown_action(QuitStage::kProducersStopped, note("capture"));
  controller_->add_teardown_action(QuitStage::kCredentialsDrained, note("custody"));
  // The steps are added in the opposite order to the one they must run in: "timers" belongs after
  // the hide, "fence" before it. The exception thrown by "fence" must not keep the later steps
  // from running.
  controller_->add_shutdown_step(AcceptedQuitController::ShutdownPhase::kAfterHide,
                                 [&] { ran.emplace_back("timers"); });
  controller_->add_shutdown_step(AcceptedQuitController::ShutdownPhase::kBeforeHide, [&] {
    ran.emplace_back("fence");
    throw std::runtime_error("ignored");
  });

  EXPECT_TRUE(controller_->request_quit());
  ASSERT_TRUE(teardown_finished());
  EXPECT_EQ(log_.lines(), kCompletedQuit);
  // "capture" was added after "vault" but runs first because its stage comes earlier. "vault" and
  // "custody" share a stage and keep the order in which they were added.
  EXPECT_EQ(ran, (std::vector<std::string>{"fence", "timers", "capture", "vault", "custody"}));
  EXPECT_EQ(window_.events, (std::vector<std::string>{"hide", "hide_tray"}));
  EXPECT_TRUE(controller_->shutdown_in_progress());
  ASSERT_NE(controller_->quit_coordinator(), nullptr);

  // Accepted is one-way: later requests change nothing.
  EXPECT_TRUE(controller_->request_quit());
  controller_->request_session_end();
  controller_->handle_close();
  // Still the six lines of the first quit, after another request, a session end and a close.
  EXPECT_EQ(log_.lines().size(), 6u);
}

TEST_F(QuitControllerTest, AFailingStepIsLoggedAndTheNextStepsStillRun) {
  // An action can fail by returning false or by throwing. Both are logged as failed for their own
  // stage only, and the stages after them still complete.
  controller_->add_teardown_action(QuitStage::kSocketClosed, [](const AcceptedQuitCoordinator&) { return false; });
  controller_->add_teardown_action(QuitStage::kJournalFinalized,
                                   [](const AcceptedQuitCoordinator&) -> bool { throw std::runtime_error("x"); });
  controller_->begin_accepted_quit();
  ASSERT_TRUE(teardown_finished());
  EXPECT_EQ(log_.lines(), (std::vector<std::string>{"quit_accepted/completed", "producers_stopped/completed",
                                                    "socket_closed/failed", "journal_finalized/failed",
                                                    "credentials_drained/completed", "exiting/completed"}));
}

TEST_F(QuitControllerTest, BusyQuitAsksAndKeepWorkingLeavesEverythingRunning) {
  window_.busy = true;
  window_.is_recording = true;
  boxes_.answer = false;
  EXPECT_FALSE(controller_->request_quit());
  ASSERT_EQ(boxes_.asked.size(), 1u);
  // The second paragraph of the question is there because a recording is running; the busy reason
  // alone gives just the first sentence.
  EXPECT_EQ(boxes_.asked[0],
            "Elvarin is busy because sync is running.\n\nNext time Elvarin opens, choose \"Recover interrupted "
            "transcription\" to recover the saved part. The tail after the last authenticated block is lost.");
  EXPECT_EQ(window_.events, std::vector<std::string>{"show"});
  // No coordinator means that the quit never began, so nothing has been torn down.
  EXPECT_EQ(controller_->quit_coordinator(), nullptr);
  EXPECT_FALSE(controller_->quitting());
}

TEST_F(QuitControllerTest, BusyQuitNowForcesTheQuit) {
  window_.busy = true;
  boxes_.answer = true;
  EXPECT_TRUE(controller_->quit_from_tray());
  EXPECT_EQ(boxes_.asked, std::vector<std::string>{"Elvarin is busy because sync is running."});
  EXPECT_TRUE(controller_->force_quit());
  ASSERT_TRUE(teardown_finished());
  EXPECT_EQ(log_.lines(), kCompletedQuit);
}

// Without a tray or a forced quit, closing while busy is turned down: the window is shown again
// and a toast gives the reason.
TEST_F(QuitControllerTest, ClosingWhileBusyWithoutForceShowsTheToast) {
  window_.busy = true;
  controller_->handle_close();
  EXPECT_EQ(window_.toasts, std::vector<std::string>{"Can't quit while sync is running."});
  EXPECT_EQ(window_.events, std::vector<std::string>{"show"});
  EXPECT_EQ(controller_->quit_coordinator(), nullptr);
}

TEST_F(QuitControllerTest, OsSessionEndWhileBusyAcceptsWithoutAsking) {
  window_.busy = true;
  controller_->request_session_end();
  // The answer is still false here, so a question would have stopped the quit. The end of the
  // session has to get through without one.
  EXPECT_TRUE(boxes_.asked.empty());
  ASSERT_TRUE(teardown_finished());
  EXPECT_EQ(log_.lines(), kCompletedQuit);
}

TEST_F(QuitControllerTest, ClosingWithATrayHidesAndShowsTheNoticeOnce) {
  window_.tray = true;
  // Closing twice hides the window twice, but the notice about still running is shown only the
  // first time.
  controller_->handle_close();
  controller_->handle_close();
  EXPECT_EQ(window_.events, (std::vector<std::string>{"hide", "hide"}));
  EXPECT_EQ(window_.tray_messages, std::vector<std::string>{"Elvarin is still running/8000"});
  EXPECT_EQ(controller_->quit_coordinator(), nullptr);
  // The tray's Quit still ends in the accepted quit.
  EXPECT_TRUE(controller_->quit_from_tray());
  ASSERT_TRUE(teardown_finished());
  EXPECT_EQ(log_.lines(), kCompletedQuit);
}

TEST_F(QuitControllerTest, WorkerThreadsAreAskedToStopAndJoinedBeforeTheVaultDrains) {
  QThread worker;
  worker.start();
  controller_->set_worker_thread_source([&worker] { return std::vector<ThreadGrace>{{&worker, {}}}; });
  bool stopped_before_drain = false;
  controller_->add_teardown_action(QuitStage::kCredentialsDrained, [&](const AcceptedQuitCoordinator&) {
    // Sampled inside the drain action, since a check after the teardown couldn't tell whether the
    // thread had ended before the credentials were drained or later.
    stopped_before_drain = worker.isFinished();
    return true;
  });
  controller_->begin_accepted_quit();
  ASSERT_TRUE(teardown_finished());
  EXPECT_TRUE(stopped_before_drain);
  // Returns at once for a thread that has finished. `worker` is a local object, and a QThread must
  // not be destroyed while it is still running.
  EXPECT_TRUE(worker.wait(1000));
}

TEST(BusyQuitText, Texts) {
  EXPECT_EQ(busy_quit_text("an upload is running", false), "Elvarin is busy because an upload is running.");
  EXPECT_EQ(busy_quit_toast("an upload is running"), "Can't quit while an upload is running.");
}

}  // namespace
}  // namespace elvarin::app
