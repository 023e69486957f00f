// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "ui/window/account/account_cleanup_runner.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QProgressDialog>
#include <QThread>
#include <QTimer>
#include <QWidget>
#include <chrono>
#include <condition_variable>
#include <mutex>

#include "core/error.h"
#include "ui_kit/ui_test_app.h"

namespace elvarin::ui {
namespace {

constexpr auto kBound = std::chrono::seconds(20);

class AccountCleanupRunnerTest : public ::testing::Test {
 protected:
  bool app_ready_ = (ui_app(), true);
  QWidget window_;
  AccountCleanupRunner runner_{&window_};
};

TEST_F(AccountCleanupRunnerTest, StepsRunOffTheGuiThreadUnderABusyDialogWithoutCancel) {
  const QThread* gui = QThread::currentThread();
  bool off_gui = false;
  bool in_flight = false;
  QProgressDialog* shown = nullptr;
  QObject::connect(&runner_, &AccountCleanupRunner::running, &window_, [&] {
    in_flight = runner_.in_flight();
    shown = window_.findChild<QProgressDialog*>();
  });
  runner_.run("Signing out\u2026", [&] { off_gui = QThread::currentThread() != gui; });
  EXPECT_TRUE(off_gui);
  EXPECT_TRUE(in_flight);
  ASSERT_NE(shown, nullptr);
  EXPECT_EQ(shown->windowModality(), Qt::WindowModal);
  EXPECT_EQ(shown->labelText(), "Signing out\u2026");
  EXPECT_FALSE(runner_.in_flight());
}

// A short clean-up never flashes its dialog; one that lasts shows it.
TEST_F(AccountCleanupRunnerTest, TheDialogShowsOnlyForACleanupThatLasts) {
  window_.show();
  bool visible_at_start = true;
  QObject::connect(&runner_, &AccountCleanupRunner::running, &window_, [&] {
    auto* dialog = window_.findChild<QProgressDialog*>();
    visible_at_start = dialog != nullptr && dialog->isVisible();
  });
  runner_.run("Signing out\u2026", [] {});
  EXPECT_FALSE(visible_at_start);

  // The step waits until the GUI thread has seen the dialog shown.
  std::mutex mutex;
  std::condition_variable changed;
  bool seen = false;
  QTimer watch;
  QObject::connect(&watch, &QTimer::timeout, &window_, [&] {
    auto* dialog = window_.findChild<QProgressDialog*>();
    if (dialog == nullptr || !dialog->isVisible()) return;
    {
      std::lock_guard lock(mutex);
      seen = true;
    }
    changed.notify_all();
  });
  watch.start(5);
  runner_.run("Signing out\u2026", [&] {
    std::unique_lock lock(mutex);
    changed.wait_for(lock, kBound, [&] { return seen; });
  });
  watch.stop();
  EXPECT_TRUE(seen);
}

TEST_F(AccountCleanupRunnerTest, WithoutATitleNoDialogIsShown) {
  bool dialog = true;
  QObject::connect(&runner_, &AccountCleanupRunner::running, &window_,
                   [&] { dialog = window_.findChild<QProgressDialog*>() != nullptr; });
  bool ran = false;
  runner_.run(QString(), [&] { ran = true; });
  EXPECT_TRUE(ran);
  EXPECT_FALSE(dialog);
}

TEST_F(AccountCleanupRunnerTest, WhatAStepRaisesReachesTheCallerAndTheRunnerIsFreeAgain) {
  try {
    runner_.run(QString(), [] { throw core::OSError("Read-only file system", 30); });
    FAIL() << "no error";
  } catch (const core::OSError& error) {
    EXPECT_STREQ(error.what(), "Read-only file system");
  }
  EXPECT_FALSE(runner_.in_flight());
  bool ran = false;
  runner_.run(QString(), [&] { ran = true; });
  EXPECT_TRUE(ran);
}

// A held step: it ends only once an event posted during it has run on the
// GUI thread, which also asks for a second run.
TEST_F(AccountCleanupRunnerTest, TheGuiThreadServesEventsWhileAStepIsHeldAndRefusesASecondRun) {
  std::mutex mutex;
  std::condition_variable served;
  bool event_ran = false;
  bool second_refused = false;
  bool second_ran = false;
  bool step_saw_event = false;
  runner_.run(QString(), [&] {
    QMetaObject::invokeMethod(
        &window_,
        [&] {
          try {
            runner_.run(QString(), [&] { second_ran = true; });
          } catch (const core::RuntimeError&) {
            second_refused = true;
          }
          std::lock_guard lock(mutex);
          event_ran = true;
          served.notify_all();
        },
        Qt::QueuedConnection);
    std::unique_lock lock(mutex);
    step_saw_event = served.wait_for(lock, kBound, [&] { return event_ran; });
  });
  EXPECT_TRUE(step_saw_event);
  EXPECT_TRUE(second_refused);
  EXPECT_FALSE(second_ran);
}

}  // namespace
}  // namespace elvarin::ui
