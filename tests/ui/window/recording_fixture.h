// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <gtest/gtest.h>

#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "audio/capture/audio_capturer.h"
#include "audio/journal/recording_journal_manager.h"
#include "audio/journal/recording_journal_session.h"
#include "core/error.h"
#include "security/in_memory_vault.h"
#include "support/temp_dir.h"
#include "ui/record/record_page.h"
#include "ui/window/recording/recording_controller.h"
#include "ui/window/recording/recording_host.h"
#include "ui_kit/ui_test_app.h"

namespace elvarin::ui {

// A gate a fake's thread waits at until the test opens it.
class DeviceGate {
 public:
  void open() {
    {
      std::lock_guard lock(mutex_);
      open_ = true;
    }
    changed_.notify_all();
  }
  // False when the bound passed first.
  bool wait() {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(30), [this] { return open_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool open_ = false;
};

// A capturer that appends what the test scripts when it starts, and whose
// start can block, fail, and whose levels and interruption the test sets.
// Calls are recorded under a lock: the start and stop run on workers.
class FakeCapturer final : public audio::AudioCapturer {
 public:
  FakeCapturer() : AudioCapturer(audio::TARGET_RATE, audio::MAX_RECORDING_SECONDS) {}

  std::string_view source_kind() const override { return kind; }
  void start() override {
    record("start");
    if (start_gate) start_gate->wait();
    if (fail_start) throw core::RuntimeError("The input device is gone.");
    running_.store(true);
    if (!start_samples.empty()) mic()->append(start_samples);
    record("started");
  }
  void stop() override {
    record("stop");
    running_.store(false);
  }
  void restart() override {
    record("restart");
    if (restart_gate) restart_gate->wait();
    if (fail_restart) throw core::RuntimeError("The device is held exclusively.");
    running_.store(true);
  }
  audio::CaptureLevels levels() const override {
    if (fail_levels) throw core::RuntimeError("levels unavailable");
    return current_levels;
  }
  std::optional<std::string> interruption_reason() override {
    if (auto storage = storage_interruption()) return storage;
    return interruption;
  }
  std::vector<std::string> calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
  }

  std::string kind = "dual";
  std::shared_ptr<DeviceGate> start_gate;
  std::shared_ptr<DeviceGate> restart_gate;
  bool fail_start = false;
  bool fail_restart = false;
  bool fail_levels = false;
  audio::Samples start_samples;
  audio::CaptureLevels current_levels;
  std::optional<std::string> interruption;

 private:
  void record(const std::string& call) {
    std::lock_guard lock(mutex_);
    calls_.push_back(call);
  }
  mutable std::mutex mutex_;
  std::vector<std::string> calls_;
};

class FakeTimer final : public WindowTimer {
 public:
  void start() override { active_ = true; }
  void stop() override { active_ = false; }
  bool active() const override { return active_; }
  std::chrono::milliseconds interval() const override { return std::chrono::milliseconds(100); }

 private:
  bool active_ = false;
};

// The window as the controller sees it, answering open by default.
class FakeRecordingHost : public RecordingHost {
 public:
  bool protection_gate_open() override { return gate_open; }
  bool protection_read_only() override { return read_only; }
  bool shutdown_in_progress() override { return shutdown; }
  bool account_action_in_flight() override { return action_in_flight; }
  std::string busy_reason_text() override { return "a sign-in is running"; }
  bool content_blocked() override { return blocked; }
  bool authenticated() override { return signed_in; }
  bool show_login_dialog() override {
    ++counts["login"];
    if (during_login) during_login();
    signed_in = login_succeeds;
    return login_succeeds;
  }
  bool participant_notification_forced() override { return notification_forced; }
  bool confirm_participants_notified() override {
    ++counts["notify"];
    return notification_confirmed;
  }
  std::optional<window_logic::AccountBinding> snapshot_account_binding() override { return binding; }
  std::function<std::optional<api::BillingState>()> billing_reader() override { return billing; }
  std::uint64_t protection_generation() override { return generation ? generation() : 0; }
  AccountActionResult run_account_action(const QString& title, AccountAction action, bool) override {
    ++counts["action"];
    titles.push_back(title.toStdString());
    if (cancel_action_number == counts["action"]) {
      // Cancel pressed: the work runs on and its outcome is dropped.
      cancelled_work = std::thread([action = std::move(action)] {
        try {
          action({});
        } catch (...) {
        }
      });
      return {};
    }
    AccountActionResult result;
    std::thread worker([&] {
      try {
        result.outcome.value = action({});
      } catch (...) {
        result.outcome.error = std::current_exception();
      }
    });
    worker.join();
    result.completed = true;
    return result;
  }
  std::optional<std::string> cache_owner_id() override {
    return binding ? std::optional(binding->account_id) : std::nullopt;
  }
  std::string server_url() override { return binding ? binding->service_url : std::string(); }
  bool begin_processing(RecordingHandOff hand_off) override {
    ++counts["processing"];
    handed_meeting = hand_off.meeting_id;
    handed_journal = hand_off.journal;
    return processing_begins;
  }
  void start_live_transcription(audio::AudioCapturer&, const std::string&) override { ++counts["live_start"]; }
  void stop_live_transcription() override { ++counts["live_stop"]; }
  void mark_live_clock_unreliable() override { ++counts["live_unreliable"]; }
  void retain_busy_recording(std::shared_ptr<audio::RecordingJournalSession>) override { ++counts["retain_busy"]; }
  void schedule_recovery_offer(int delay_ms) override { recovery_offer_ms = delay_ms; }
  void show_toast(const std::string& text, int duration_ms) override { toasts.emplace_back(text, duration_ms); }
  void set_tray_record_text(const std::string& text) override { tray_text = text; }
  void schedule_sync() override { ++counts["sync"]; }
  void reconcile_error_card_actions() override { ++counts["reconcile"]; }
  void show_record_page() override { ++counts["record_page"]; }
  RecordingOverlay* overlay() override { return shown_overlay; }
  // The rest answer as a quiet window would.
  bool update_launch_in_progress() override { return false; }
  void refresh_access_gate() override {}
  void sync_auth_state() override {}
  bool cache_boundary_pending() override { return false; }
  const void* client_identity() override { return nullptr; }
  bool processing_in_flight() override { return false; }
  bool steps_bound() override { return false; }
  void unbind_steps() override {}
  void render_live_dialog() override {}

  ~FakeRecordingHost() override {
    if (cancelled_work.joinable()) cancelled_work.join();
  }

  bool gate_open = true;
  bool read_only = false;
  bool shutdown = false;
  bool action_in_flight = false;
  bool blocked = false;
  bool signed_in = true;
  bool login_succeeds = false;
  bool notification_forced = false;
  bool notification_confirmed = false;
  bool processing_begins = true;
  int cancel_action_number = 0;
  std::optional<window_logic::AccountBinding> binding = window_logic::AccountBinding{"acct-1", "https://svc.example"};
  std::function<std::optional<api::BillingState>()> billing;
  std::function<std::uint64_t()> generation;
  // Runs inside the sign-in dialog's nested loop.
  std::function<void()> during_login;
  std::map<std::string, int> counts;
  std::vector<std::string> titles;
  std::vector<std::pair<std::string, int>> toasts;
  std::string tray_text;
  std::optional<int> recovery_offer_ms;
  std::string handed_meeting;
  std::shared_ptr<audio::RecordingJournalSession> handed_journal;
  std::thread cancelled_work;
  RecordingOverlay* shown_overlay = nullptr;
};

// The controller over a real record page and a real journal manager in a
// temporary data folder; the captured time is the test's.
class RecordingControllerTest : public ::testing::Test {
 protected:
  void make_controller(audio::JournalManagerOptions options = {}, audio::JournalManagerPorts ports = {}) {
    journals_ = std::make_shared<audio::RecordingJournalManager>(dir_.path(), vault_, options, ports);
    RecordingServices services;
    services.page = &page_;
    services.journals = journals_;
    services.data_folder = dir_.path();
    services.make_capturer = [this] {
      auto made = std::make_unique<FakeCapturer>();
      capturer_ = made.get();
      configure(*made);
      return made;
    };
    services.level_timer = &level_;
    services.clock_timer = &clock_;
    services.support_email = "help@example.com";
    services.captured_seconds = [this](audio::AudioCapturer&) { return captured_; };
    services.limit_reached = [this](audio::AudioCapturer&) { return limit_; };
    services.dropped_gap_samples = [this](audio::AudioCapturer&) { return dropped_; };
    // The process's registry is closed by any quit test that ran before.
    services.check_options.registry = &checks_;
    services.check_options.clock = check_clock_;
    controller_ = std::make_unique<RecordingController>(host_, std::move(services));
  }

  // The recordings on disk.
  std::size_t journal_count() const {
    const std::filesystem::path root = dir_.path() / "recording-recovery";
    std::size_t count = 0;
    std::error_code ignored;
    for (const auto& entry : std::filesystem::directory_iterator(root, ignored)) {
      if (entry.is_directory()) ++count;
    }
    return count;
  }
  std::string queue_text() const {
    std::ifstream in(dir_.path() / "pending-remote-meeting-cleanup.json");
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  template <class Done>
  static bool wait_until(Done done) {
    for (int i = 0; i < 6000 && !done(); ++i) QTest::qWait(5);
    return done();
  }
  // Stops and waits for the outcome.
  void stop_and_settle() {
    bool settled = false;
    // Disconnected before `settled` goes: a later stop must not write to it.
    const QMetaObject::Connection connection = QObject::connect(controller_.get(), &RecordingController::stop_settled,
                                                                controller_.get(), [&settled] { settled = true; });
    controller_->stop_capture();
    const bool done = wait_until([&] { return settled; });
    QObject::disconnect(connection);
    ASSERT_TRUE(done);
  }
  static audio::Samples constant(double seconds, float value) {
    return audio::Samples(static_cast<std::size_t>(seconds * audio::TARGET_RATE), value);
  }
  QString status() const { return page_.status_label()->text(); }
  QString error_text() const { return page_.error_label() ? page_.error_label()->text() : QString(); }

  bool app_ready_ = (ui_app(), true);
  std::function<void(FakeCapturer&)> configure = [](FakeCapturer&) {};
  test_support::TempDir dir_;
  CaptureCheckRegistry checks_;
  // The stop-time check's clock; null: the system's.
  std::shared_ptr<const core::MonotonicClock> check_clock_;
  security::InMemoryVault vault_;
  RecordPage page_;
  FakeRecordingHost host_;
  FakeTimer level_;
  FakeTimer clock_;
  double captured_ = 0.0;
  bool limit_ = false;
  std::int64_t dropped_ = 0;
  // What the manager's ports point at; outlives the manager.
  std::shared_ptr<void> ports_owner_;
  std::shared_ptr<audio::RecordingJournalManager> journals_;
  FakeCapturer* capturer_ = nullptr;
  std::unique_ptr<RecordingController> controller_;
};

}  // namespace elvarin::ui
