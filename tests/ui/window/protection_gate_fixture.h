// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <QPushButton>
#include <QStackedWidget>
#include <QTest>
#include <algorithm>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "custody/rotation_fence_store.h"
#include "sealing/account_mode_latch.h"
#include "sealing/content_mode_provider.h"
#include "sign_in_fixture.h"
#include "support/fake_backend/fake_backend.h"
#include "ui/protection/first_run_protection_view.h"
#include "ui/window/protection/content_mode_refresh.h"
#include "ui/window/protection/protection_gate.h"
#include "ui/window/protection/window_protection_host.h"
#include "ui/window/sync/sync_controller.h"
#include "window_fixture.h"

namespace elvarin::ui {

// The protection gate's clock and single-shot timers, moved by the test.
class GateClock {
 public:
  double now = 1000.0;

  ProtectionGateOptions options() {
    ProtectionGateOptions options;
    options.clock = [this] { return now; };
    options.single_shot = [this](int ms, std::function<void()> slot) {
      due_.push_back({now + ms / 1000.0, std::move(slot)});
    };
    return options;
  }
  // Runs every slot that is due, also those the slots arm on the way.
  void fire_due() {
    for (int round = 0; round < 1000; ++round) {
      auto next = std::find_if(due_.begin(), due_.end(), [this](const Due& due) { return due.at <= now + 1e-9; });
      if (next == due_.end()) return;
      std::function<void()> slot = std::move(next->slot);
      due_.erase(next);
      slot();
    }
  }
  // Moves the clock in steps of at most `step`, firing what falls due.
  void advance(double seconds, double step = 0.25) {
    const double end = now + seconds;
    while (now < end) {
      now = std::min(end, now + step);
      fire_due();
    }
  }
  void forget() { due_.clear(); }

 private:
  struct Due {
    double at;
    std::function<void()> slot;
  };
  std::vector<Due> due_;
};

// The real window with the real protection gate over the fake backend; the
// gate's budget runs on a clock the test moves.
class ProtectionGateFixture : public WindowFixture {
 protected:
  ProtectionGateFixture() {
    backend_.start();
    config_.server_url = backend_.base_url();
    latch_ = std::make_unique<sealing::AccountModeLatch>(device_root_ / "Elvarin.AccountMode");
  }
  ~ProtectionGateFixture() override {
    if (window_) window_->hide();
    window_.reset();
    clock_.forget();
    backend_.stop();
  }

  MainWindow& build_window(ProtectionGateOptions gate_options) {
    if (composed_gate_) {
      host_ = make_window_protection_host();
    } else {
      auto gate = std::make_unique<ProtectionGate>(std::move(gate_options));
      gate_ = gate.get();
      host_ = std::make_shared<WindowProtectionHost>(std::move(gate), make_custody_restore_part(),
                                                     make_custody_status_part(), make_pairing_part());
    }
    MainWindowOptions window_options = options();
    window_options.gates = host_;
    window_options.sign_in_prompts = [this] {
      auto prompts = std::make_unique<ScriptedPrompts>();
      prompts_ = prompts.get();
      return std::unique_ptr<SignInPrompts>(std::move(prompts));
    };
    sealing::ContentModeProviderOptions provider;
    provider.account_provider = [this] { return config_.cache_owner_id; };
    provider.latch = provider_latch_ != nullptr ? provider_latch_ : latch_.get();
    provider.warn = [](std::string_view) {};
    provider.transport_confirmation_observer = [this](const std::optional<std::string>& id, bool confirmed) {
      if (!confirmed && window_) window_->transport_registry().clear(id);
    };
    window_options.content_mode_provider = std::make_shared<sealing::ContentModeProvider>(std::move(provider));
    window_options.protection_hosts.custody_vault = [this] { return custody_vault_; };
    window_options.protection_hosts.checkpoints_folder = device_root_ / "checkpoints";
    window_options.protection_hosts.rotation_fence_store =
        std::make_shared<custody::RotationFenceStore>(device_root_ / "fences");
    if (extra_options_) extra_options_(window_options);
    return build(std::move(window_options));
  }
  MainWindow& build_window() { return build_window(clock_.options()); }

  // This device's window goes (as at a quit); the next build_window is
  // another device of the same person over the same service: its own data
  // folder, keyring, store, custody and latch, signed out.
  void start_another_device(const std::string& name) {
    if (window_) window_->hide();
    window_.reset();
    context_.reset();
    store_.reset();
    clock_.forget();
    gate_ = nullptr;
    host_.reset();
    prompts_ = nullptr;
    device_root_ = temp_.path() / name;
    const std::string server = config_.server_url;
    config_ = core::AppConfig();
    config_.data_dir = (device_root_ / "data").string();
    std::filesystem::create_directories(config_.data_dir);
    config_.server_url = server;
    vault_ = std::make_shared<test_support::FaultVault>();
    custody_vault_ = std::make_shared<test_support::FaultVault>();
    latch_ = std::make_unique<sealing::AccountModeLatch>(device_root_ / "Elvarin.AccountMode");
  }

  void sign_in(MainWindow& window, const std::string& email = test_support::fake_backend::AccountStore::kSeededEmail,
               const std::string& password = test_support::fake_backend::AccountStore::kSeededPassword) {
    prompts_->dialog_script = [email, password](SignInDialog& dialog) {
      dialog.email_field->setText(QString::fromStdString(email));
      dialog.password_field->setText(QString::fromStdString(password));
      dialog.sign_in_button->click();
    };
    ASSERT_TRUE(window.show_login_dialog()) << ::testing::PrintToString(prompts_->boxes);
  }

  void seed_mode(const std::string& mode) {
    backend_.keys().with([&](auto& data) {
      data.accounts[test_support::fake_backend::AccountStore::kSeededId].sealing.content_mode = mode;
    });
  }

  // Runs the event loop and the gate's due slots until `done` holds; bounded.
  bool pump_until(const std::function<bool()>& done) {
    for (int round = 0; round < 3000 && !done(); ++round) {
      clock_.fire_due();
      QTest::qWait(5);
    }
    clock_.fire_due();
    return done();
  }
  // Lets queued reports arrive when there is nothing to wait for.
  void drain_events() {
    for (int round = 0; round < 20; ++round) {
      clock_.fire_due();
      QTest::qWait(5);
    }
  }
  bool settled(MainWindow& window) {
    return !window.sync().sync_running() && !window.content_mode_refresh().in_flight() &&
           !window.cache_boundary_pending();
  }
  // Signed in, the read in and the first check of the attempt accepted.
  bool checked(MainWindow& window) {
    return settled(window) && gate_->model() != nullptr && gate_->protection_view() != nullptr &&
           !gate_->protection_view()->busy();
  }
  FirstRunProtectionView& page() { return *gate_->protection_view(); }
  void click(std::string_view action) {
    QPushButton* button = page().action(action);
    ASSERT_NE(button, nullptr) << action;
    ASSERT_TRUE(button->isVisible() && button->isEnabled()) << action;
    button->click();
  }

  test_support::fake_backend::FakeBackend backend_;
  // Where this device keeps its custody, fences and latch.
  std::filesystem::path device_root_ = temp_.path();
  std::unique_ptr<sealing::AccountModeLatch> latch_;
  // The provider's latch when set (else latch_): the process's own, for a
  // test whose sync passes and pipeline runs must read the same floor.
  sealing::AccountModeLatch* provider_latch_ = nullptr;
  // The program's own gate, on its own clock and timers (gate_ stays null).
  bool composed_gate_ = false;
  // Applied last to the window's options.
  std::function<void(MainWindowOptions&)> extra_options_;
  std::shared_ptr<test_support::FaultVault> custody_vault_ = std::make_shared<test_support::FaultVault>();
  ScriptedPrompts* prompts_ = nullptr;
  GateClock clock_;
  ProtectionGate* gate_ = nullptr;
  std::shared_ptr<WindowProtectionHost> host_;
};

}  // namespace elvarin::ui
