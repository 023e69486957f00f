// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "ui/window/account/account_action_runner.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QProgressDialog>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <future>

#include "core/error.h"
#include "ui/window/account/account_action_busy.h"
#include "ui/window/shell/gui_callback_bridge.h"
#include "ui_kit/ui_test_app.h"

namespace elvarin::ui {
namespace {

constexpr auto kBound = std::chrono::seconds(10);

class AccountActionRunnerTest : public ::testing::Test {
 protected:
  AccountActionRunnerTest() {
    QObject::connect(&runner_, &AccountActionRunner::progress_shown, &window_, [this](QProgressDialog* dialog) {
      ++dialogs_;
      if (on_shown_) on_shown_(dialog);
    });
  }

  static bool process_until(const std::function<bool()>& done) {
    for (int round = 0; round < 2000 && !done(); ++round) QTest::qWait(5);
    return done();
  }

  bool app_ready_ = (ui_app(), true);
  QWidget window_;
  int revoked_ = 0;
  bool cleanup_pending_ = false;
  AccountActionRunner runner_{&window_, {[this] { return cleanup_pending_; }, [this] { ++revoked_; }}};
  std::function<void(QProgressDialog*)> on_shown_;
  int dialogs_ = 0;
};

TEST_F(AccountActionRunnerTest, AnActionRunsOffTheGuiThreadAndItsValueComesBack) {
  const QThread* gui = QThread::currentThread();
  QString title;
  on_shown_ = [&](QProgressDialog* dialog) {
    title = dialog->windowTitle();
    EXPECT_EQ(dialog->windowModality(), Qt::WindowModal);
    EXPECT_EQ(dialog->labelText(), "Signing In");
  };
  const AccountActionResult result = runner_.run("Signing In", [gui](const AccountStatusSink& status) {
    EXPECT_FALSE(status);
    return std::any(QThread::currentThread() != gui);
  });
  ASSERT_TRUE(result.completed);
  EXPECT_FALSE(result.outcome.error);
  EXPECT_TRUE(std::any_cast<bool>(result.outcome.value));
  EXPECT_EQ(title, "Signing In");
  EXPECT_FALSE(runner_.in_flight());
  EXPECT_EQ(revoked_, 0);
}

TEST_F(AccountActionRunnerTest, WhatTheActionRaisesIsItsOutcome) {
  cleanup_pending_ = true;
  const AccountActionResult result =
      runner_.run("Loading Account", [](const AccountStatusSink&) -> std::any { throw core::ValueError("bad"); });
  ASSERT_TRUE(result.completed);
  ASSERT_TRUE(result.outcome.error);
  EXPECT_THROW(std::rethrow_exception(result.outcome.error), core::ValueError);
  // Cleanup pending: sensitive dialogs go first.
  EXPECT_EQ(revoked_, 1);
}

TEST_F(AccountActionRunnerTest, StatusTextReplacesTheLabel) {
  std::promise<void> seen;
  QTimer watch;
  on_shown_ = [&](QProgressDialog* dialog) {
    QObject::connect(&watch, &QTimer::timeout, dialog, [&, dialog] {
      if (dialog->labelText() != "Opening the microphone") return;
      watch.stop();
      seen.set_value();
    });
    watch.start(1);
  };
  auto released = seen.get_future().share();
  const AccountActionResult result = runner_.run(
      "Starting Transcription…",
      [released](const AccountStatusSink& status) {
        status("Opening the microphone");
        return std::any(released.wait_for(kBound) == std::future_status::ready);
      },
      true);
  ASSERT_TRUE(result.completed);
  EXPECT_TRUE(std::any_cast<bool>(result.outcome.value));
}

TEST_F(AccountActionRunnerTest, OneFlightAtATimeEvenAfterACancel) {
  std::promise<void> release;
  auto released = release.get_future().share();
  AccountActionResult nested;
  on_shown_ = [&](QProgressDialog* dialog) {
    nested = runner_.run("Verifying Email", [](const AccountStatusSink&) { return std::any(1); });
    Q_EMIT dialog->canceled();
  };
  const AccountActionResult cancelled = runner_.run("Signing In", [released](const AccountStatusSink&) {
    released.wait_for(kBound);
    return std::any(2);
  });
  EXPECT_FALSE(cancelled.completed);
  EXPECT_FALSE(cancelled.outcome.value.has_value());
  EXPECT_FALSE(nested.completed);
  EXPECT_EQ(dialogs_, 1);

  // The abandoned request still runs: further actions are refused until it ends.
  on_shown_ = nullptr;
  EXPECT_TRUE(runner_.in_flight());
  EXPECT_FALSE(runner_.run("Loading Account", [](const AccountStatusSink&) { return std::any(3); }).completed);
  EXPECT_EQ(dialogs_, 1);
  release.set_value();
  ASSERT_TRUE(process_until([&] { return !runner_.in_flight(); }));
  const AccountActionResult after =
      runner_.run("Loading Account", [](const AccountStatusSink&) { return std::any(4); });
  ASSERT_TRUE(after.completed);
  EXPECT_EQ(std::any_cast<int>(after.outcome.value), 4);
}

class Emitter final : public QObject {
  Q_OBJECT
 Q_SIGNALS:
  void done(int value);
  void broke(QString message);
};

TEST(GuiCallbackBridgeTest, CallbacksRunOnTheBridgesThreadWhateverThreadEmitted) {
  ui_app();
  QObject owner;
  std::vector<std::pair<int, bool>> delivered;
  QString failure;
  auto* bridge = new GuiCallbackBridge(
      &owner,
      [&](const std::any& value) {
        delivered.emplace_back(std::any_cast<int>(value), QThread::currentThread() == owner.thread());
      },
      [&](const QString& message) { failure = message; });
  auto* silent = new GuiCallbackBridge(&owner, [](const std::any&) {});
  Emitter emitter;
  QObject::connect(&emitter, &Emitter::done, bridge, &GuiCallbackBridge::succeeded_int, Qt::QueuedConnection);
  QObject::connect(&emitter, &Emitter::broke, bridge, &GuiCallbackBridge::failed_str, Qt::QueuedConnection);
  QObject::connect(&emitter, &Emitter::broke, silent, &GuiCallbackBridge::failed_str, Qt::QueuedConnection);
  std::thread worker([&] {
    Q_EMIT emitter.done(7);
    Q_EMIT emitter.broke("gone");
  });
  worker.join();
  EXPECT_TRUE(delivered.empty());
  for (int round = 0; round < 100 && failure.isEmpty(); ++round) QCoreApplication::processEvents();
  EXPECT_EQ(delivered, (std::vector<std::pair<int, bool>>{{7, true}}));
  EXPECT_EQ(failure, "gone");
}

TEST(UiMutationInFlightTest, AnyPositiveCountIsBusyAndMissingOwnersCountAsZero) {
  EXPECT_FALSE(ui_mutation_in_flight({}));
  EXPECT_FALSE(ui_mutation_in_flight({nullptr, [] { return 0; }, [] { return -1; }}));
  EXPECT_TRUE(ui_mutation_in_flight({nullptr, [] { return 0; }, [] { return 2; }}));
}

}  // namespace
}  // namespace elvarin::ui

#include "account_action_runner_test.moc"
