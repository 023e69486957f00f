// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
// The real window over the fake backend for the restore tests: scripted
// gate and pairing parts, a custody vault and a key fetch that can be held
// so work stays in the air while a test moves the boundary.
#pragma once

#include <QPushButton>
#include <QStackedWidget>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

#include "api/routes/key_routes.h"
#include "api/routes/key_routes_client.h"
#include "core/copy/copy.h"
#include "crypto/recovery_secret_codec.h"
#include "custody/custody_fixtures.h"
#include "custody/custody_store_fixtures.h"
#include "custody/rotation_fence_store.h"
#include "open_protection_gates.h"
#include "pairing/readiness.h"
#include "sealing/account_mode_latch.h"
#include "sealing/content_mode_provider.h"
#include "sign_in_fixture.h"
#include "support/fake_backend/key_store.h"
#include "ui/protection/custody_restore_view.h"
#include "ui/protection/secure_word_field.h"
#include "ui/window/protection/custody_restore_part.h"
#include "ui/window/protection/key_status_refresh.h"
#include "ui/window/protection/window_protection_host.h"
#include "ui/window/sync/sync_controller.h"
#include "window_fixture.h"

// Shared by the restore test files only.
namespace elvarin::ui::restore_test {

using custody::RestorationOutcome;
using custody::RestorationRefusal;
using custody::RestorationState;
using test_support::fake_backend::AccountStore;

// Stands in for the protection gate: open, and blocking the restore screen
// when the test says the account's gate is restore from words.
class ScriptedGatePart final : public OpenGatePart {
 public:
  void refresh() override { ++refreshes; }
  bool restore_gate_for(const ProtectionOwner&) override { return blocking; }

  bool blocking = false;
  int refreshes = 0;
};

// Stands in for pairing: counts the restore screen's switches to it.
class ScriptedPairingPart final : public PairingPart {
 public:
  void attach(MainWindow&, ProtectionParts&) override {}
  void detach() override {}
  void open_new_device_pairing() override { ++new_device_openings; }
  void open_add_device() override {}
  void revoke_for_cleanup() override {}
  bool compose() override {
    ++compositions;
    return composes;
  }
  // The reconcile worker's thread.
  void resume_after_reconcile(const std::string& account) override {
    std::lock_guard lock(mutex);
    resumed.push_back(account);
  }
  std::vector<std::string> resumed_accounts() {
    std::lock_guard lock(mutex);
    return resumed;
  }
  void release() override {}
  bool retry_install() override { return false; }
  bool restore_pairing_on_screen() const override { return false; }
  void session_locked() override {}
  ApproveDeviceEntry* make_approve_device_entry(QWidget&, QPushButton&, QWidget&, std::function<std::string()>, bool,
                                                std::function<bool()>) override {
    return nullptr;
  }

  // Readiness answers on the next turn, as the pairing worker would.
  void readiness(const std::optional<std::string>&,
                 std::function<void(const elvarin::pairing::PairingReadiness&)> done) override {
    ++readiness_requests;
    if (!answers) {
      held_answer = std::move(done);
      return;
    }
    const elvarin::pairing::PairingReadiness answer{elvarin::pairing::PairingEligibility::ELIGIBLE, busy};
    QTimer::singleShot(0, [done = std::move(done), answer] { done(answer); });
  }

  int new_device_openings = 0;
  int compositions = 0;
  bool composes = false;
  std::mutex mutex;
  std::vector<std::string> resumed;
  int readiness_requests = 0;
  // While answers is false, the last request waits here.
  std::function<void(const elvarin::pairing::PairingReadiness&)> held_answer;
  bool answers = true;
  bool busy = false;
};

// Holds a worker at a barrier until the test lets it go.
class Barrier {
 public:
  void hold() {
    std::lock_guard lock(mutex_);
    holding_ = true;
    waiting_ = 0;
  }
  void release() {
    std::lock_guard lock(mutex_);
    holding_ = false;
    changed_.notify_all();
  }
  void pass() {
    std::unique_lock lock(mutex_);
    if (!holding_) return;
    ++waiting_;
    changed_.wait(lock, [this] { return !holding_; });
  }
  bool one_waits() {
    std::lock_guard lock(mutex_);
    return waiting_ > 0;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool holding_ = false;
  int waiting_ = 0;
};

// The custody vault, whose reads can be held at a barrier so a restore
// flight stays in the air while the test moves the boundary.
class HoldingVault final : public security::KeyVault {
 public:
  std::optional<security::SecureBytes> get_secret(std::string_view name) override {
    {
      std::unique_lock lock(mutex_);
      if (holding_ && !(first_only_ && held_ > 0)) {
        ++held_;
        changed_.notify_all();
        changed_.wait(lock, [this] { return !holding_; });
      }
    }
    return inner.get_secret(name);
  }
  void set_secret(std::string_view name, std::string_view value) override { inner.set_secret(name, value); }
  void delete_secret(std::string_view name) override { inner.delete_secret(name); }
  bool drain(std::chrono::steady_clock::duration) override {
    drained = true;
    return true;
  }

  void hold() {
    std::lock_guard lock(mutex_);
    holding_ = true;
    first_only_ = false;
    held_ = 0;
  }
  // Only the next read waits; every other passes.
  void hold_first() {
    std::lock_guard lock(mutex_);
    holding_ = true;
    first_only_ = true;
    held_ = 0;
  }
  void release() {
    std::lock_guard lock(mutex_);
    holding_ = false;
    changed_.notify_all();
  }
  bool a_read_waits() {
    std::lock_guard lock(mutex_);
    return held_ > 0;
  }

  custody::ScriptedVault inner;
  std::atomic<bool> drained{false};

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool holding_ = false;
  bool first_only_ = false;
  int held_ = 0;
};

class WindowCustodyRestoreTest : public WindowFixture {
 protected:
  WindowCustodyRestoreTest() {
    backend_.start();
    config_.server_url = backend_.base_url();
    latch_ = std::make_unique<sealing::AccountModeLatch>(temp_.path() / "Elvarin.AccountMode");
    words_ = backend_.keys().seed_recovery_words(AccountStore::kZeroAccessId);
  }
  ~WindowCustodyRestoreTest() override {
    vault_hold_.release();
    key_hold_.release();
    window_.reset();
    backend_.stop();
  }

  // The window as make_main_window composes it, with a scripted gate part
  // in place of the protection gate (`real_gate`: the composition itself).
  MainWindow& build_window(bool real_gate = false) {
    MainWindowOptions window_options = options();
    if (real_gate) {
      host_ = make_window_protection_host();
    } else {
      auto gate = std::make_unique<ScriptedGatePart>();
      gate_ = gate.get();
      auto pairing = std::make_unique<ScriptedPairingPart>();
      pairing_ = pairing.get();
      host_ = std::make_shared<WindowProtectionHost>(std::move(gate), make_custody_restore_part(),
                                                     make_custody_status_part(), std::move(pairing));
    }
    window_options.gates = host_;
    window_options.sign_in_prompts = [this] {
      auto prompts = std::make_unique<ScriptedPrompts>();
      prompts_ = prompts.get();
      return std::unique_ptr<SignInPrompts>(std::move(prompts));
    };
    sealing::ContentModeProviderOptions provider;
    provider.account_provider = [this] { return config_.cache_owner_id; };
    provider.latch = latch_.get();
    provider.warn = [](std::string_view) {};
    window_options.content_mode_provider = std::make_shared<sealing::ContentModeProvider>(std::move(provider));
    window_options.protection_hosts.custody_vault = [this]() -> std::shared_ptr<security::KeyVault> {
      if (custody_vault_missing_) return nullptr;
      return custody_vault_;
    };
    window_options.protection_hosts.checkpoints_folder = temp_.path() / "checkpoints";
    window_options.protection_hosts.custody_crash_point = [this](std::string_view step) {
      std::lock_guard lock(crash_mutex_);
      // The process ends here: nothing after this step runs.
      if (crash_at_ && *crash_at_ == step) {
        ++crashes_;
        throw std::runtime_error("stopped");
      }
    };
    window_options.protection_hosts.rotation_fence_store =
        std::make_shared<custody::RotationFenceStore>(temp_.path() / "fences");
    window_options.protection_hosts.fetch_user_key = [this](api::ElvarinClient& session, std::uint64_t boundary) {
      key_hold_.pass();
      if (fetch_fails_) throw std::runtime_error("offline");
      auto clone = std::make_shared<api::ElvarinClient>(session.clone_for_thread());
      api::KeyClientPipeline pipeline(clone);
      core::json::Value body = api::KeyRoutes(pipeline).fetch_user_key(boundary);
      clone->close();
      return body;
    };
    MainWindow& window = build(std::move(window_options));
    window.show();
    return window;
  }
  void sign_in(MainWindow& window, const char* email = AccountStore::kZeroAccessEmail,
               const char* password = AccountStore::kZeroAccessPassword) {
    prompts_->dialog_script = [email, password](SignInDialog& dialog) {
      dialog.email_field->setText(QString::fromUtf8(email));
      dialog.password_field->setText(QString::fromUtf8(password));
      dialog.sign_in_button->click();
    };
    ASSERT_TRUE(window.show_login_dialog()) << ::testing::PrintToString(prompts_->boxes);
    ASSERT_TRUE(process_until([&] { return !restore().reconcile_running(); }));
  }
  static bool process_until(const std::function<bool()>& done) {
    for (int round = 0; round < 4000 && !done(); ++round) QTest::qWait(5);
    return done();
  }

  CustodyRestore& restore() { return static_cast<CustodyRestore&>(host_->parts().restore); }
  ProtectionOwner owner() const { return {config_.cache_owner_id.value_or(""), window_->protection_generation()}; }
  // A fresh key reading first, then the screen, open and waiting for words.
  CustodyRestoreView* open_screen() {
    window_->key_status_refresh().start_key_status_refresh();
    if (!process_until([&] { return !window_->key_status_refresh().in_flight(); })) return nullptr;
    host_->open_custody_restore();
    CustodyRestoreView* view = restore().restore_view();
    if (view == nullptr) return nullptr;
    if (!process_until([&] { return view->words_field()->isEnabled() && !restore().restore_in_flight(); })) {
      return nullptr;
    }
    return view;
  }
  void submit(CustodyRestoreView& view, const std::string& words) {
    view.words_field()->set_phrase(security::SecureBytes::copy_of(words));
    view.submit_button()->click();
  }
  bool custody_current() { return window_->restoration_host().local_custody_current(); }
  std::size_t syncs() { return backend_.requests_to("GET", "/v1/sync").size(); }
  // Signed in and held on the blocking screen with the baseline owed, the
  // words restore the key while the first baseline pass fails once; the
  // screen, once that pass ended and `settled` holds, or null.
  CustodyRestoreView* restore_while_the_first_baseline_fails(const std::function<bool(CustodyRestoreView&)>& settled,
                                                             bool boundary_pending = false) {
    using test_support::fake_backend::Fault;
    using test_support::fake_backend::Times;
    MainWindow& window = build_window();
    sign_in(window);
    if (!process_until([&] { return !window.sync().sync_running(); })) return nullptr;
    gate_->blocking = true;
    config_.sync_baseline_pending = true;
    if (boundary_pending) window.set_cache_boundary_pending(true);
    CustodyRestoreView* view = open_screen();
    if (view == nullptr) return nullptr;
    backend_.fail("GET", "/v1/sync", Fault::problem(500, "internal_error"), Times::kOnce);
    const std::size_t before = syncs();
    view->words_option_button()->click();
    submit(*view, words_);
    const bool ended = process_until([&] {
      return restore().restore_completed_for(owner()) && syncs() > before && !window.sync().sync_running() &&
             settled(*view);
    });
    return ended ? view : nullptr;
  }
  // A direct dispatch whose outcome the test keeps.
  void dispatch(std::optional<std::string> phrase, std::optional<RestorationOutcome>& into) {
    restore().dispatch_custody_restore(config_.cache_owner_id.value_or(""),
                                       phrase ? std::optional(security::SecureBytes::copy_of(*phrase)) : std::nullopt,
                                       [&into](RestorationOutcome outcome) { into = std::move(outcome); });
  }

  test_support::fake_backend::FakeBackend backend_;
  std::unique_ptr<sealing::AccountModeLatch> latch_;
  ScriptedPrompts* prompts_ = nullptr;
  std::shared_ptr<HoldingVault> custody_vault_ = std::make_shared<HoldingVault>();
  HoldingVault& vault_hold_ = *custody_vault_;
  std::shared_ptr<WindowProtectionHost> host_;
  ScriptedGatePart* gate_ = nullptr;
  ScriptedPairingPart* pairing_ = nullptr;
  std::string words_;
  std::atomic<bool> custody_vault_missing_{false};
  std::atomic<bool> fetch_fails_{false};
  // Holds the key-status fetch, so a reading stays in the air.
  Barrier key_hold_;
  std::mutex crash_mutex_;
  std::optional<std::string> crash_at_;
  int crashes_ = 0;
};

}  // namespace elvarin::ui::restore_test
