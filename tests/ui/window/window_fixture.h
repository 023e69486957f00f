// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QThread>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/ui/message_boxes.h"
#include "core/error.h"
#include "open_protection_gates.h"
#include "storage/encrypted_meeting_store.h"
#include "support/fault_vault.h"
#include "support/temp_dir.h"
#include "ui/window/main_window.h"
#include "ui_kit/capture_check.h"
#include "ui_kit/ui_test_app.h"

namespace elvarin::ui {

// Timers the test fires by hand.
class ManualTimers {
 public:
  class Timer final : public WindowTimer {
   public:
    explicit Timer(TimerSpec spec) : spec(std::move(spec)) {}
    void start() override { running = true; }
    void stop() override { running = false; }
    bool active() const override { return running; }
    std::chrono::milliseconds interval() const override { return spec.interval; }
    void fire() {
      if (spec.single_shot) running = false;
      spec.slot();
    }
    TimerSpec spec;
    bool running = false;
  };

  TimerFactory factory() {
    return [this](TimerSpec spec, QObject*) -> std::unique_ptr<WindowTimer> {
      auto timer = std::make_unique<Timer>(std::move(spec));
      timers[timer->spec.name] = timer.get();
      return timer;
    };
  }

  std::map<std::string, Timer*> timers;
};

class SilentBoxes final : public app::MessageBoxes {
 public:
  void critical(const std::string&, const std::string&) override {}
  void information(const std::string&, const std::string&) override {}
  app::RecoveryChoice recovery_choice() override { return app::RecoveryChoice::kCancel; }
  bool confirm_busy_quit(QWidget*, const std::string&) override { return false; }
};

// A window over a real encrypted store in a temporary data folder, with
// manual timers, no tray and every configuration save recorded.
class WindowFixture : public ::testing::Test {
 protected:
  WindowFixture() {
    ui_app();
    config_.data_dir = (temp_.path() / "data").string();
    std::filesystem::create_directories(config_.data_dir);
    config_.server_url = "https://api.example.test";
  }

  storage::EncryptedMeetingStore& store() {
    // The store keeps the vault alive: a History read the window released
    // at its end may still be using both after the test.
    if (!store_) {
      store_ = std::shared_ptr<storage::EncryptedMeetingStore>(
          new storage::EncryptedMeetingStore(*vault_, config_.data_dir),
          [vault = vault_](storage::EncryptedMeetingStore* store) { delete store; });
    }
    return *store_;
  }

  MainWindowOptions options() {
    MainWindowOptions options;
    options.tray_available = false;
    options.timers = timers_.factory();
    options.save_config = [this](const core::AppConfig& config) { record_save(config); };
    options.session_lock_factory = [] { return std::make_unique<app::NullSessionLockSource>(); };
    // A window closed by a test must not end the test process 12 s later.
    options.quit.watchdog = false;
    options.quit.termination = [](int) {};
    // A quit of this test closes this test's checks, not the next test's.
    options.capture_checks = capture_checks_;
    options.gates = std::make_shared<OpenProtectionGates>();
    options.owner_verifier = std::make_shared<RefusingOwnerVerifier>();
    return options;
  }

  MainWindow& build(MainWindowOptions window_options) {
    (void)store();
    context_ =
        std::make_unique<app::WindowContext>(app::WindowContext{config_, vault_, store_, policy_, boxes_, QIcon()});
    window_ = std::make_unique<MainWindow>(*context_, std::move(window_options));
    return *window_;
  }
  MainWindow& build() { return build(options()); }

  void write_file(const std::string& name, const std::string& text) {
    std::ofstream(std::filesystem::path(config_.data_dir) / name) << text;
  }

  test_support::TempDir temp_;
  core::AppConfig config_;
  core::Policy policy_;
  std::shared_ptr<test_support::FaultVault> vault_ = std::make_shared<test_support::FaultVault>();
  std::shared_ptr<storage::EncryptedMeetingStore> store_;
  SilentBoxes boxes_;
  ManualTimers timers_;
  std::shared_ptr<CaptureCheckRegistry> capture_checks_ = std::make_shared<CaptureCheckRegistry>();
  // Sync passes save their copy on the pass thread, the window on its own.
  void record_save(const core::AppConfig& config) {
    std::lock_guard lock(saved_mutex_);
    if (const char* fault = save_fault_.load()) throw core::OSError(fault, 30);
    saved_.push_back(config);
    saved_on_gui_.push_back(QThread::currentThread() == QCoreApplication::instance()->thread());
  }
  std::mutex saved_mutex_;
  // Set: every save raises the operating system's error with this text.
  std::atomic<const char*> save_fault_{nullptr};
  std::vector<core::AppConfig> saved_;
  // Whether each of saved_ ran on the GUI thread.
  std::vector<bool> saved_on_gui_;
  std::unique_ptr<app::WindowContext> context_;
  std::unique_ptr<MainWindow> window_;
};

}  // namespace elvarin::ui
