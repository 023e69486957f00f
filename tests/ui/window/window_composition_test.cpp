// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
// The services the window owns, seen through the window: a sealing repair
// it holds stops at an account boundary and at the quit, and sends nothing
// afterwards.
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <QThread>
#include <QUrl>
#include <QWidget>
#include <algorithm>
#include <any>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <latch>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "api/session/device_credential.h"
#include "api/session/keyring_token_store.h"
#include "sealing/account_mode_latch.h"
#include "sealing/content_mode_provider.h"
#include "sealing/sealing_repair_owner.h"
#include "sealing/sealing_transition_fixture.h"
#include "security/key_vault_error.h"
#include "sign_in_fixture.h"
#include "storage/store_test_support.h"
#include "support/fake_backend/sync_routes.h"
#include "ui/dialogs/ask_dialog.h"
#include "ui/dialogs/ask_transcript.h"
#include "ui/history/history_view.h"
#include "ui/meeting/meeting_page.h"
#include "ui/record/record_page.h"
#include "ui/settings/settings_ports.h"
#include "ui/settings/settings_view.h"
#include "ui/window/shell/sensitive_dialogs.h"
#include "ui/window/shell/sidebar.h"
#include "ui/window/sync/sync_controller.h"
#include "ui_kit/mutation_queue.h"
#include "window_fixture.h"

namespace elvarin::ui {
namespace {

using namespace std::chrono_literals;

// A server the network never reaches: every request fails in transport.
class UnreachableServer final : public sealing::SealingRepairClient {
 public:
  void seal_account(std::optional<std::uint64_t>) override {
    ++requests;
    throw sealing::RepairTransportUnavailable();
  }
  api::SealObjectsResponse seal_objects(std::span<const api::SealingObject>, std::optional<std::uint64_t>) override {
    ++requests;
    throw sealing::RepairTransportUnavailable();
  }
  std::atomic<int> requests{0};
};

class Forward final : public sealing::SealingRepairClient {
 public:
  explicit Forward(std::shared_ptr<UnreachableServer> server) : server_(std::move(server)) {}
  void seal_account(std::optional<std::uint64_t> boundary) override { server_->seal_account(boundary); }
  api::SealObjectsResponse seal_objects(std::span<const api::SealingObject> objects,
                                        std::optional<std::uint64_t> boundary) override {
    return server_->seal_objects(objects, boundary);
  }

 private:
  std::shared_ptr<UnreachableServer> server_;
};

class WindowCompositionTest : public WindowFixture {
 protected:
  // A repair of user-1 waiting for the network, held by the window's registry.
  std::shared_ptr<sealing::SealingRepairOwner> waiting_repair(MainWindow& window) {
    const std::uint64_t generation = window.protection_generation();
    sealing::SealingRepairServices services;
    services.current_session = [generation]() -> std::optional<sealing::RepairSession> {
      return sealing::RepairSession{"user-1", generation};
    };
    services.credential_boundary = [] { return std::uint64_t{7}; };
    services.client_factory = [] {
      return std::static_pointer_cast<sealing::SealingTransitionClient>(std::make_shared<sealing::FakeSealingClient>());
    };
    services.transport_factory = [server = server_](std::shared_ptr<sealing::SealingTransitionClient>) {
      return std::unique_ptr<sealing::SealingRepairClient>(std::make_unique<Forward>(server));
    };
    services.wait = [this](api::Seconds, const std::function<bool()>& interrupted) {
      waiting_ = true;
      while (!interrupted()) std::this_thread::sleep_for(1ms);
    };
    auto owner = window.sealing_repair_owners().get(
        "user-1", generation, [&] { return sealing::SealingRepairOwner::create("user-1", generation, services); });
    EXPECT_TRUE(owner->start());
    for (int i = 0; i < 5000 && !waiting_.load(); ++i) std::this_thread::sleep_for(1ms);
    EXPECT_TRUE(waiting_.load());
    return owner;
  }

  std::shared_ptr<UnreachableServer> server_ = std::make_shared<UnreachableServer>();
  std::atomic<bool> waiting_{false};
};

TEST_F(WindowCompositionTest, ASignOutCancelsARunningRepairAndNoRequestLeavesAfterIt) {
  config_.cache_owner_id = "user-1";
  MainWindow& window = build();
  auto owner = waiting_repair(window);
  const int sent = server_->requests.load();
  EXPECT_GE(sent, 1);

  window.clear_account_content();
  EXPECT_TRUE(owner->cancelled());
  EXPECT_TRUE(owner->wait_for_threads(std::chrono::steady_clock::now() + 30s));
  // The network coming back after the boundary wakes nothing.
  window.network_available();
  EXPECT_TRUE(owner->wait_for_threads(std::chrono::steady_clock::now() + 30s));
  EXPECT_EQ(server_->requests.load(), sent);
}

TEST_F(WindowCompositionTest, TheAcceptedQuitCancelsARunningRepair) {
  config_.cache_owner_id = "user-1";
  MainWindow& window = build();
  auto owner = waiting_repair(window);
  window.quit_controller().begin_accepted_quit();
  EXPECT_TRUE(owner->cancelled());
  EXPECT_TRUE(owner->wait_for_threads(std::chrono::steady_clock::now() + 30s));
}

// Queues the window does not own itself (a page's, a dialog's) are shut
// down by the quit too, before the thread sweep, so each worker is woken at
// once instead of noticing the sweep's interruption at its next poll.
TEST_F(WindowCompositionTest, TheAcceptedQuitShutsDownEveryQueueAmongTheWindowsDescendants) {
  MainWindow& window = build();
  auto* page = new QWidget(&window);
  auto* nested = new MutationQueue(new QObject(page));
  nested->submit([] { return std::any(); }, [](std::any) {}, [](const QString&) {});
  std::vector<QPointer<MutationQueue>> queues;
  for (MutationQueue* queue : window.findChildren<MutationQueue*>()) queues.emplace_back(queue);
  ASSERT_GE(queues.size(), 2u);
  window.quit_controller().begin_accepted_quit();
  for (const QPointer<MutationQueue>& queue : queues) {
    ASSERT_FALSE(queue.isNull());
    EXPECT_TRUE(queue->shutting_down()) << queue->parent()->metaObject()->className();
  }
}

}  // namespace
}  // namespace elvarin::ui

namespace elvarin::ui {
namespace {

using test_support::fake_backend::AccountStore;

// A sign-in through the real window over the fake backend: the account is
// bound, the session client installed and the surfaces signed in; losing
// the stored pair turns everything back.
class WindowSignInTest : public WindowFixture {
 protected:
  WindowSignInTest() {
    backend_.start();
    config_.server_url = backend_.base_url();
  }
  ~WindowSignInTest() override {
    window_.reset();
    backend_.stop();
  }

  MainWindow& build_signed_out(std::shared_ptr<ProtectionGates> gates = nullptr,
                               std::shared_ptr<sealing::ContentModeProvider> content_mode = nullptr) {
    MainWindowOptions window_options = options();
    if (gates) window_options.gates = std::move(gates);
    window_options.content_mode_provider = std::move(content_mode);
    window_options.settings_prompts = settings_prompts_;
    window_options.save_config = [this](const core::AppConfig& config) {
      if (window_options_fail_saves_) {
        // Only a sign-out's marker save carries the pending clean-up.
        if (config.cache_cleanup_pending && during_marker_save_) during_marker_save_();
        throw core::OSError("Read-only file system", EROFS);
      }
      record_save(config);
      std::lock_guard lock(saved_mutex_);
      saves_on_gui_.push_back(QThread::currentThread() == qApp->thread());
    };
    window_options.sign_in_prompts = [this] {
      auto prompts = std::make_unique<ScriptedPrompts>();
      prompts_ = prompts.get();
      return std::unique_ptr<SignInPrompts>(std::move(prompts));
    };
    return build(std::move(window_options));
  }

  // Records the Settings page's boxes and toasts.
  class RecordedSettingsPrompts final : public settings::SettingsPrompts {
   public:
    void information(QWidget*, const QString& title, const QString&) override { shown.push_back(title.toStdString()); }
    void warning(QWidget*, const QString& title, const QString&) override { shown.push_back(title.toStdString()); }
    bool confirm(QWidget*, const QString& title, const QString&, const QString&, const QString&) override {
      shown.push_back(title.toStdString());
      return confirm_answer;
    }
    bool confirm_answer = false;
    void toast(QWidget*, const QString& text) override { shown.push_back(text.toStdString()); }
    bool open_url(const QUrl&) override { return false; }
    std::vector<std::string> shown;
  };

  void sign_in(MainWindow& window) {
    prompts_->dialog_script = [](SignInDialog& dialog) {
      dialog.email_field->setText(QString::fromStdString(AccountStore::kSeededEmail));
      dialog.password_field->setText(QString::fromStdString(AccountStore::kSeededPassword));
      dialog.sign_in_button->click();
    };
    ASSERT_TRUE(window.show_login_dialog()) << ::testing::PrintToString(prompts_->boxes);
  }

  // Runs the event loop until `done` holds; bounded.
  static bool process_until(const std::function<bool()>& done) {
    for (int round = 0; round < 2000 && !done(); ++round) QTest::qWait(5);
    return done();
  }

  std::vector<core::AppConfig> saves() {
    std::lock_guard lock(saved_mutex_);
    return saved_;
  }
  // Whether each recorded save ran on the GUI thread, in order.
  std::vector<bool> saves_on_gui() {
    std::lock_guard lock(saved_mutex_);
    return saves_on_gui_;
  }

  // A content-mode provider over a latch of this test's own, so a read that
  // fails here leaves nothing in the process's latch for the next test.
  std::shared_ptr<sealing::ContentModeProvider> private_content_mode() {
    if (!latch_) latch_ = std::make_unique<sealing::AccountModeLatch>(temp_.path() / "Elvarin.AccountMode");
    sealing::ContentModeProviderOptions provider;
    provider.account_provider = [this] { return config_.cache_owner_id; };
    provider.latch = latch_.get();
    provider.warn = [](std::string_view) {};
    provider.transport_confirmation_observer = [this](const std::optional<std::string>& id, bool confirmed) {
      if (!confirmed && window_) window_->transport_registry().clear(id);
    };
    return std::make_shared<sealing::ContentModeProvider>(std::move(provider));
  }

  std::unique_ptr<sealing::AccountModeLatch> latch_;
  test_support::fake_backend::FakeBackend backend_;
  ScriptedPrompts* prompts_ = nullptr;
  std::atomic<bool> window_options_fail_saves_{false};
  // Runs on the saving thread before a failing marker save throws.
  std::function<void()> during_marker_save_;
  std::shared_ptr<RecordedSettingsPrompts> settings_prompts_ = std::make_shared<RecordedSettingsPrompts>();
  std::vector<bool> saves_on_gui_;
};

TEST_F(WindowSignInTest, APasswordSignInBindsTheAccountAndALostSessionSignsOut) {
  MainWindow& window = build_signed_out();
  ASSERT_NE(prompts_, nullptr);
  EXPECT_FALSE(window.authenticated());
  prompts_->dialog_script = [](SignInDialog& dialog) {
    dialog.email_field->setText(QString::fromStdString(AccountStore::kSeededEmail));
    dialog.password_field->setText(QString::fromStdString(AccountStore::kSeededPassword));
    dialog.sign_in_button->click();
  };

  ASSERT_TRUE(window.show_login_dialog()) << ::testing::PrintToString(prompts_->boxes);
  EXPECT_TRUE(window.authenticated());
  ASSERT_TRUE(config_.cache_owner_id.has_value());
  EXPECT_EQ(config_.auth_email, AccountStore::kSeededEmail);
  EXPECT_FALSE(config_.authentication_transition_pending);
  EXPECT_TRUE(config_.sync_baseline_pending);
  // The first baseline is still to come: content stays hidden until it ends.
  EXPECT_TRUE(window.cache_boundary_pending());
  EXPECT_EQ(window.sidebar()->account_state->text(), "Signed in");
  EXPECT_EQ(window.sidebar()->account_email->property("fullText").toString().toStdString(), AccountStore::kSeededEmail);
  EXPECT_TRUE(api::KeyringTokenStore(vault_).load().has_value());
  ASSERT_NE(window.client_for_worker(), nullptr);

  // The stored pair goes (a sign-out elsewhere, a terminal 401): signed out.
  vault_->delete_secret(api::VAULT_NAME);
  window.sync_auth_state();
  EXPECT_FALSE(window.authenticated());
  EXPECT_FALSE(config_.auth_email.has_value());
  EXPECT_EQ(config_.cache_owner_email, AccountStore::kSeededEmail);
  EXPECT_TRUE(config_.cache_owner_id.has_value());
  EXPECT_EQ(window.sidebar()->account_state->text(), "Signed out");
}

TEST_F(WindowSignInTest, SigningOutLogsOutErasesTheCacheAndForgetsTheOwner) {
  MainWindow& window = build_signed_out();
  sign_in(window);
  store().save(storage::make_meeting("018f0000-0000-7000-8000-000000000003"));
  write_file("custom_vocabulary.json", R"(["Elvarin"])");

  ASSERT_TRUE(window.sign_out());
  EXPECT_EQ(settings_prompts_->shown, (std::vector<std::string>{"Signed out"}));
  EXPECT_FALSE(window.authenticated());
  EXPECT_FALSE(api::KeyringTokenStore(vault_).load().has_value());
  EXPECT_EQ(backend_.requests_to("POST", "/v1/auth/logout").size(), 1u);
  EXPECT_TRUE(store().list().empty());
  EXPECT_FALSE(config_.cache_owner_id.has_value());
  EXPECT_FALSE(config_.cache_cleanup_pending);
  EXPECT_EQ(window.sidebar()->account_state->text(), "Signed out");
  EXPECT_EQ(window.current_page(), MainWindow::kPageRecord);
}

// The window's own content-mode provider is also read on workers (sync
// passes, content-mode reads): one keeps reading through a sign-out, and
// sees the account before and none after.
TEST_F(WindowSignInTest, TheContentModeProviderReadsTheOwnerOnAWorkerThroughASignOut) {
  MainWindow& window = build_signed_out();
  sign_in(window);
  const auto reported = [&window] { return window.content_mode().transport_facts().reported_account_id; };
  std::optional<std::string> before;
  std::optional<std::string> after;
  std::latch started(1);
  std::latch signed_out(1);
  std::atomic<bool> signed_out_flag{false};
  std::thread worker([&] {
    before = reported();
    started.count_down();
    for (int i = 0; i < 100000 && !signed_out_flag.load(); ++i) (void)reported();
    signed_out.wait();
    after = reported();
  });
  started.wait();
  const bool done = window.sign_out();
  signed_out_flag.store(true);
  signed_out.count_down();
  worker.join();
  ASSERT_TRUE(done);
  EXPECT_EQ(before, std::optional<std::string>(AccountStore::kSeededId));
  EXPECT_EQ(after, std::nullopt);
}

TEST_F(WindowSignInTest, ASignOutThatCannotSaveItsMarkerChangesNothing) {
  MainWindow& window = build_signed_out();
  sign_in(window);
  const auto owner = config_.cache_owner_id;
  window_options_fail_saves_ = true;
  ASSERT_FALSE(window.sign_out());
  EXPECT_EQ(settings_prompts_->shown, (std::vector<std::string>{"Couldn't Begin Secure Sign-Out"}));
  EXPECT_TRUE(window.authenticated());
  EXPECT_TRUE(api::KeyringTokenStore(vault_).load().has_value());
  EXPECT_EQ(config_.cache_owner_id, owner);
  EXPECT_FALSE(config_.cache_cleanup_pending);
  EXPECT_TRUE(backend_.requests_to("POST", "/v1/auth/logout").empty());
}

// Work the window handles while the marker is being saved (a sync pass
// ending, a sign-in refresh) still finds the session of a sign-out that
// then never begins.
TEST_F(WindowSignInTest, WorkHandledWhileTheMarkerIsSavedKeepsTheSessionOfAFailedSignOut) {
  MainWindow& window = build_signed_out();
  sign_in(window);
  std::mutex mutex;
  std::condition_variable answered;
  bool ran = false;
  bool signed_in_meanwhile = false;
  during_marker_save_ = [&] {
    if (QThread::currentThread() == qApp->thread()) return;
    QMetaObject::invokeMethod(
        &window,
        [&] {
          window.sync_auth_state();
          std::lock_guard lock(mutex);
          signed_in_meanwhile = window.authenticated();
          ran = true;
          answered.notify_all();
        },
        Qt::QueuedConnection);
    std::unique_lock lock(mutex);
    answered.wait_for(lock, std::chrono::seconds(20), [&] { return ran; });
  };
  window_options_fail_saves_ = true;
  ASSERT_FALSE(window.sign_out());
  during_marker_save_ = nullptr;
  {
    std::lock_guard lock(mutex);
    ASSERT_TRUE(ran);
    EXPECT_TRUE(signed_in_meanwhile);
  }
  EXPECT_TRUE(window.authenticated());
  EXPECT_TRUE(api::KeyringTokenStore(vault_).load().has_value());
  EXPECT_FALSE(config_.cache_cleanup_pending);
}

// Every vault deletion of a sign-out (the token pair, the store's data key,
// the device credential, the policy marker) with the thread it ran on.
class DeletionLog {
 public:
  struct Entry {
    std::string name;
    bool on_gui_thread = false;
  };
  void record(std::string_view name) {
    std::lock_guard lock(mutex_);
    entries_.push_back({std::string(name), QThread::currentThread() == qApp->thread()});
  }
  std::vector<Entry> entries() {
    std::lock_guard lock(mutex_);
    return entries_;
  }

 private:
  std::mutex mutex_;
  std::vector<Entry> entries_;
};

TEST_F(WindowSignInTest, SigningOutErasesTheKeyringAndTheStoreOffTheGuiThreadWhileTheWindowAnswers) {
  MainWindow& window = build_signed_out();
  sign_in(window);
  // Sign-out refuses while the sign-in's first sync runs; a pass ending
  // during the erasure would also wait for the account lock it holds.
  ASSERT_TRUE(process_until([&] { return !window.account_boundary_busy(true); })) << window.busy_reason_text();
  store().save(storage::make_meeting("018f0000-0000-7000-8000-000000000004"));

  // The store's key deletion (only the erasure makes it) waits for an event
  // posted to the GUI thread; the event probes the window meanwhile.
  DeletionLog log;
  std::mutex mutex;
  std::condition_variable answered;
  bool event_ran = false;
  bool sign_in_refused = false;
  bool busy_while_erasing = false;
  vault_->on_delete([&](std::string_view name) {
    log.record(name);
    if (name != storage::EncryptedMeetingStore::kDbKeySecretName || QThread::currentThread() == qApp->thread()) return;
    QMetaObject::invokeMethod(
        &window,
        [&] {
          const bool refused = !window.show_login_dialog();
          const bool busy = window.account_boundary_busy(true);
          window.settings_view()->do_sign_out();
          std::lock_guard lock(mutex);
          sign_in_refused = refused;
          busy_while_erasing = busy;
          event_ran = true;
          answered.notify_all();
        },
        Qt::QueuedConnection);
    std::unique_lock lock(mutex);
    answered.wait_for(lock, std::chrono::seconds(20), [&] { return event_ran; });
  });

  ASSERT_TRUE(window.sign_out());
  vault_->on_delete(nullptr);
  {
    std::lock_guard lock(mutex);
    EXPECT_TRUE(event_ran);
    EXPECT_TRUE(sign_in_refused);
    EXPECT_TRUE(busy_while_erasing);
  }
  const std::vector<DeletionLog::Entry> entries = log.entries();
  ASSERT_FALSE(entries.empty());
  for (const std::string_view name : {api::VAULT_NAME, storage::EncryptedMeetingStore::kDbKeySecretName}) {
    EXPECT_TRUE(std::any_of(entries.begin(), entries.end(), [name](const DeletionLog::Entry& entry) {
      return entry.name == name;
    })) << name;
  }
  for (const DeletionLog::Entry& entry : entries) EXPECT_FALSE(entry.on_gui_thread) << entry.name;
  EXPECT_EQ(settings_prompts_->shown,
            (std::vector<std::string>{"Finish Current Work before Signing Out", "Signed out"}));
  EXPECT_FALSE(window.authenticated());
  EXPECT_TRUE(store().list().empty());
  EXPECT_FALSE(config_.cache_cleanup_pending);
  EXPECT_FALSE(window.cache_boundary_pending());
  EXPECT_EQ(window.sidebar()->account_state->text(), "Signed out");
  EXPECT_FALSE(window.account_boundary_busy(true));

  // The next account signs in over the erased cache.
  sign_in(window);
  EXPECT_TRUE(window.authenticated());
  EXPECT_TRUE(config_.cache_owner_id.has_value());
  EXPECT_TRUE(api::KeyringTokenStore(vault_).load().has_value());
  // Its baseline removes local meetings the server does not hold: the
  // meeting goes in once the baseline is done.
  ASSERT_TRUE(process_until([&] { return !window.account_boundary_busy(true); })) << window.busy_reason_text();
  store().save(storage::make_meeting("018f0000-0000-7000-8000-000000000005"));
  EXPECT_EQ(store().list().size(), 1u);
}

// Whatever its keyring answers, a sign-out asks nothing of the vault on the
// GUI thread: the clean-up's worker deletes, and reads the pair once it is
// cleared, so the window's next look at the session is answered.
TEST_F(WindowSignInTest, ASignOutMakesNoVaultCallOnTheGuiThread) {
  for (const bool keyring_fails : {false, true}) {
    SCOPED_TRACE(keyring_fails ? "keyring fails" : "keyring answers");
    settings_prompts_->shown.clear();
    MainWindow& window = build_signed_out();
    sign_in(window);
    ASSERT_TRUE(process_until([&] { return !window.account_boundary_busy(true); })) << window.busy_reason_text();
    DeletionLog gui_calls;
    const auto on_gui = [&gui_calls](std::string_view name) {
      if (QThread::currentThread() == qApp->thread()) gui_calls.record(name);
    };
    vault_->on_read(on_gui);
    vault_->on_delete(on_gui);
    if (keyring_fails) vault_->fail_deletes(std::make_exception_ptr(security::KeyVaultUnavailable(-1)));
    ASSERT_TRUE(window.sign_out());
    vault_->on_read(nullptr);
    vault_->on_delete(nullptr);
    vault_->fail_deletes(nullptr);

    std::vector<std::string> names;
    for (const DeletionLog::Entry& entry : gui_calls.entries()) names.push_back(entry.name);
    EXPECT_EQ(names, std::vector<std::string>{});
    EXPECT_EQ(settings_prompts_->shown,
              std::vector<std::string>{keyring_fails ? "Signed Out with a Cleanup Warning" : "Signed out"});
    EXPECT_FALSE(window.authenticated());
    EXPECT_EQ(window.sidebar()->account_state->text(), "Signed out");
    EXPECT_EQ(config_.cache_cleanup_pending, keyring_fails);
    EXPECT_EQ(window.cache_boundary_pending(), keyring_fails);
    // The next look at the session reads the vault again and agrees.
    window.sync_auth_state();
    EXPECT_FALSE(window.authenticated());
    window_.reset();
    vault_->delete_secret(api::VAULT_NAME);
    config_.cache_cleanup_pending = false;
    config_.cache_owner_id.reset();
  }
}

struct SwitchCase {
  const char* name;
  bool credential_delete_fails;
  bool signed_in;
  std::vector<std::string> boxes;
  friend void PrintTo(const SwitchCase& c, std::ostream* out) { *out << c.name; }
};

class AccountSwitchThreadTest : public WindowSignInTest, public ::testing::WithParamInterface<SwitchCase> {};

// Signing in as another account deletes the previous one's device-control
// credential on the clean-up's worker, as it erases the cache, and the
// GUI thread reads no pair after it; a deletion that fails still stops the
// switch.
TEST_P(AccountSwitchThreadTest, TheDeviceCredentialIsDeletedOffTheGuiThread) {
  const SwitchCase& c = GetParam();
  config_.cache_owner_id = "0190b5a8-7b1e-7c3d-9f00-0000000000ff";
  api::DeviceCredentialStore(vault_).save(api::DeviceCredential("previous-device", "previous-secret"));
  MainWindow& window = build_signed_out();
  DeletionLog log;
  std::atomic<bool> credential_deleted{false};
  vault_->on_delete([&, fails = c.credential_delete_fails](std::string_view name) {
    log.record(name);
    if (name != api::DEVICE_CONTROL_VAULT_NAME) return;
    if (fails) throw security::KeyVaultUnavailable(-1);
    credential_deleted = true;
  });
  // Once the credential is gone, the GUI thread reads no pair to sign in.
  DeletionLog gui_reads;
  vault_->on_read([&](std::string_view name) {
    if (credential_deleted.load() && QThread::currentThread() == qApp->thread()) gui_reads.record(name);
  });
  prompts_->dialog_script = [](SignInDialog& dialog) {
    dialog.email_field->setText(QString::fromStdString(AccountStore::kSeededEmail));
    dialog.password_field->setText(QString::fromStdString(AccountStore::kSeededPassword));
    dialog.sign_in_button->click();
  };
  EXPECT_EQ(window.show_login_dialog(), c.signed_in);
  vault_->on_delete(nullptr);
  vault_->on_read(nullptr);
  EXPECT_TRUE(gui_reads.entries().empty()) << gui_reads.entries().front().name;

  const std::vector<DeletionLog::Entry> entries = log.entries();
  EXPECT_TRUE(std::any_of(entries.begin(), entries.end(), [](const DeletionLog::Entry& entry) {
    return entry.name == api::DEVICE_CONTROL_VAULT_NAME;
  }));
  // The previous account's erasure; a failed switch also ends the new
  // session, which is no part of it.
  for (const DeletionLog::Entry& entry : entries) {
    if (entry.name == api::DEVICE_CONTROL_VAULT_NAME ||
        entry.name == storage::EncryptedMeetingStore::kDbKeySecretName) {
      EXPECT_FALSE(entry.on_gui_thread) << entry.name;
    }
  }
  std::vector<std::string> boxes;
  for (const auto& box : prompts_->boxes) boxes.push_back(box.title);
  EXPECT_EQ(boxes, c.boxes);
  EXPECT_EQ(window.authenticated(), c.signed_in);
  EXPECT_EQ(api::DeviceCredentialStore(vault_).load().has_value(), !c.signed_in);
  EXPECT_EQ(config_.cache_cleanup_pending, !c.signed_in);
  EXPECT_EQ(config_.cache_owner_id, c.signed_in ? std::optional<std::string>(AccountStore::kSeededId)
                                                : std::optional<std::string>("0190b5a8-7b1e-7c3d-9f00-0000000000ff"));
  // No clean-up is left running (the new account's first sync may be).
  EXPECT_TRUE(process_until([&] { return !window.account_boundary_busy(false); })) << window.busy_reason_text();
}

INSTANTIATE_TEST_SUITE_P(Cases, AccountSwitchThreadTest,
                         ::testing::Values(SwitchCase{"Switched", false, true, {}},
                                           SwitchCase{
                                               "CredentialKept", true, false, {"Couldn't Switch Accounts Safely"}}),
                         [](const ::testing::TestParamInfo<SwitchCase>& info) { return std::string(info.param.name); });

struct SignInThreadCase {
  const char* name;
  // The cache's owner before the sign-in.
  const char* cache_owner;
  const char* password;
  bool credential_delete_fails;
  bool signed_in;
  std::vector<std::string> boxes;
  bool cleanup_pending_after;
  friend void PrintTo(const SignInThreadCase& c, std::ostream* out) { *out << c.name; }
};

class SignInThreadTest : public WindowSignInTest, public ::testing::WithParamInterface<SignInThreadCase> {};

// A sign-in saves the configuration, reads the stored pair it binds and
// clears a session it could not bind on the clean-up's worker, never on
// the GUI thread, whether it binds the cache's owner, switches accounts or
// fails; and it ends as it did.
TEST_P(SignInThreadTest, ASignInMakesNoVaultCallOrSaveOnTheGuiThread) {
  const SignInThreadCase& c = GetParam();
  config_.cache_owner_id = c.cache_owner;
  api::DeviceCredentialStore(vault_).save(api::DeviceCredential("previous-device", "previous-secret"));
  MainWindow& window = build_signed_out();
  ASSERT_TRUE(process_until([&] { return !window.account_boundary_busy(true); })) << window.busy_reason_text();
  DeletionLog gui_calls;
  const auto on_gui = [&gui_calls](std::string_view name) {
    if (QThread::currentThread() == qApp->thread()) gui_calls.record(name);
  };
  vault_->on_read(on_gui);
  vault_->on_delete([&, fails = c.credential_delete_fails](std::string_view name) {
    on_gui(name);
    if (fails && name == api::DEVICE_CONTROL_VAULT_NAME) throw security::KeyVaultUnavailable(-1);
  });
  const std::size_t first_save = saves_on_gui().size();
  prompts_->dialog_script = [password = c.password](SignInDialog& dialog) {
    dialog.email_field->setText(QString::fromStdString(AccountStore::kSeededEmail));
    dialog.password_field->setText(QString::fromUtf8(password));
    dialog.sign_in_button->click();
  };
  EXPECT_EQ(window.show_login_dialog(), c.signed_in);
  vault_->on_read(nullptr);
  vault_->on_delete(nullptr);

  std::vector<std::string> names;
  for (const DeletionLog::Entry& entry : gui_calls.entries()) names.push_back(entry.name);
  EXPECT_EQ(names, std::vector<std::string>{});
  // The transition's marker at least, and every save off the GUI thread.
  const std::vector<bool> saved_on_gui = saves_on_gui();
  ASSERT_GT(saved_on_gui.size(), first_save);
  for (std::size_t i = first_save; i < saved_on_gui.size(); ++i) EXPECT_FALSE(saved_on_gui[i]) << "save " << i;
  std::vector<std::string> boxes;
  for (const auto& box : prompts_->boxes) boxes.push_back(box.title);
  EXPECT_EQ(boxes, c.boxes);
  EXPECT_EQ(window.authenticated(), c.signed_in);
  EXPECT_EQ(api::KeyringTokenStore(vault_).load().has_value(), c.signed_in);
  EXPECT_FALSE(config_.authentication_transition_pending);
  EXPECT_EQ(config_.cache_cleanup_pending, c.cleanup_pending_after);
  EXPECT_EQ(saves().back().authentication_transition_pending, false);
  EXPECT_EQ(saves().back().cache_cleanup_pending, c.cleanup_pending_after);
  EXPECT_EQ(config_.cache_owner_id, std::optional<std::string>(c.signed_in ? AccountStore::kSeededId : c.cache_owner));
  // The next look at the session reads the vault again and agrees.
  window.sync_auth_state();
  EXPECT_EQ(window.authenticated(), c.signed_in);
  EXPECT_TRUE(process_until([&] { return !window.account_boundary_busy(false); })) << window.busy_reason_text();
  // A bound account's content shows once its first sync is in.
  EXPECT_TRUE(process_until([&] { return window.cache_boundary_pending() == c.cleanup_pending_after; }));
}

constexpr const char* kOtherOwner = "0190b5a8-7b1e-7c3d-9f00-0000000000ff";

INSTANTIATE_TEST_SUITE_P(
    Cases, SignInThreadTest,
    ::testing::Values(
        SignInThreadCase{"CacheOwner", AccountStore::kSeededId, AccountStore::kSeededPassword, false, true, {}, false},
        SignInThreadCase{"Switched", kOtherOwner, AccountStore::kSeededPassword, false, true, {}, false},
        SignInThreadCase{"PasswordRefused", kOtherOwner, "not the password", false, false, {"Couldn't Sign In"}, false},
        SignInThreadCase{"ErasureFails",
                         kOtherOwner,
                         AccountStore::kSeededPassword,
                         true,
                         false,
                         {"Couldn't Switch Accounts Safely"},
                         true}),
    [](const ::testing::TestParamInfo<SignInThreadCase>& info) { return std::string(info.param.name); });

TEST_F(WindowSignInTest, AFailedKeyringStepKeepsTheCleanupMarkerAndWarns) {
  MainWindow& window = build_signed_out();
  sign_in(window);
  vault_->fail_deletes(std::make_exception_ptr(security::KeyVaultUnavailable(-1)));

  ASSERT_TRUE(window.sign_out());
  EXPECT_EQ(settings_prompts_->shown, (std::vector<std::string>{"Signed Out with a Cleanup Warning"}));
  EXPECT_FALSE(window.authenticated());
  EXPECT_TRUE(config_.cache_cleanup_pending);
  EXPECT_TRUE(window.cache_boundary_pending());
  {
    std::lock_guard lock(saved_mutex_);
    ASSERT_FALSE(saved_.empty());
    EXPECT_TRUE(saved_.back().cache_cleanup_pending);
  }

  // Once the keyring answers again, a sign-in finds the marker and erases
  // what is left before it binds the account.
  vault_->fail_deletes(nullptr);
  sign_in(window);
  EXPECT_TRUE(window.authenticated());
  EXPECT_FALSE(config_.cache_cleanup_pending);
}

TEST_F(WindowSignInTest, AfterSignInTheFirstSyncOpensTheAccountsMeetingsInHistory) {
  ASSERT_TRUE(backend_.state().meetings().insert(AccountStore::kSeededId,
                                                 test_support::fake_backend::wire_meeting("m-1", "Kickoff")));
  MainWindow& window = build_signed_out();
  sign_in(window);
  // The sign-in asked for the baseline pass (it follows the content-mode
  // read); wait for it and its release.
  const auto idle = [&window] { return !window.sync().sync_running() && !window.cache_boundary_pending(); };
  ASSERT_TRUE(process_until(idle));
  EXPECT_FALSE(config_.sync_baseline_pending);
  EXPECT_FALSE(window.cache_boundary_pending());
  ASSERT_TRUE(window.snapshot_account_binding().has_value());
  ASSERT_TRUE(store().get("m-1").has_value());
  EXPECT_EQ(store().get("m-1")->title, "Kickoff");

  window.show_page(MainWindow::kPageHistory);
  const auto listed = [&window] {
    for (const QLabel* label : window.history_view()->findChildren<QLabel*>()) {
      if (label->text() == "Kickoff" && label->isVisibleTo(window.history_view())) return true;
    }
    return false;
  };
  EXPECT_TRUE(process_until(listed));
}

TEST_F(WindowSignInTest, AnAskCitationOpensItsMeetingFromTheCache) {
  ASSERT_TRUE(backend_.state().meetings().insert(AccountStore::kSeededId,
                                                 test_support::fake_backend::wire_meeting("m-1", "Kickoff")));
  MainWindow& window = build_signed_out();
  sign_in(window);
  ASSERT_TRUE(process_until([&window] { return !window.sync().sync_running() && !window.cache_boundary_pending(); }))
      << "after the first pass: running=" << window.sync().sync_running()
      << " baseline=" << config_.sync_baseline_pending << " syncs=" << backend_.requests_to("GET", "/v1/sync").size()
      << " mode=" << backend_.requests_to("GET", "/v1/me/content-mode").size()
      << " status tip=" << window.record_page()->status_label()->toolTip().toStdString();

  window.show_ask_dialog("all", std::nullopt);
  QPointer<AskDialog> dialog = window.sensitive_dialogs().active_ask();
  ASSERT_FALSE(dialog.isNull());
  dialog->open_citation(QUrl(QString::fromStdString(citation_link("m-1"))));
  const auto opened = [&window] {
    return window.current_page() == MainWindow::kPageMeeting && window.meeting_page()->current_meeting() != nullptr;
  };
  ASSERT_TRUE(process_until(opened));
  EXPECT_EQ(window.meeting_page()->title_edit()->text(), "Kickoff");

  // A citation of a meeting the cache does not hold opens nothing.
  window.show_page(MainWindow::kPageHistory);
  window.show_ask_dialog("all", std::nullopt);
  dialog = window.sensitive_dialogs().active_ask();
  ASSERT_FALSE(dialog.isNull());
  dialog->open_citation(QUrl(QString::fromStdString(citation_link("m-unknown"))));
  // The queue runs in order: once a later job answers, the read has too.
  bool drained = false;
  window.mutation_queue().submit([] { return std::any(); }, [&drained](std::any) { drained = true; }, {});
  ASSERT_TRUE(process_until([&drained] { return drained; }));
  EXPECT_EQ(window.current_page(), MainWindow::kPageHistory);
}

// The server's citation names the transcribed label; the dialog the window
// composes names the speaker as renamed in the cached meeting.
TEST_F(WindowSignInTest, AnAskCitationNamesTheRenamedSpeaker) {
  core::json::Value meeting =
      test_support::fake_backend::wire_meeting("m-1", "Kickoff", "2025-01-02T03:04:05+00:00", "final");
  meeting["speaker_renames"] = core::json::Value{{"S1", "Ada"}};
  ASSERT_TRUE(backend_.state().meetings().insert(AccountStore::kSeededId, meeting));
  backend_.state().content().put_transcript(
      AccountStore::kSeededId, "m-1",
      core::json::Value{
          {"segments", core::json::Value::array({core::json::Value{
                           {"start", 2.0}, {"end", 4.0}, {"text", "The budget is settled"}, {"speaker", "S1"}}})}});
  MainWindow& window = build_signed_out();
  sign_in(window);
  ASSERT_TRUE(process_until([&window] { return !window.sync().sync_running() && !window.cache_boundary_pending(); }));
  ASSERT_TRUE(store().get("m-1").has_value());
  ASSERT_EQ(store().get("m-1")->speaker_renames, (std::map<std::string, std::string>{{"S1", "Ada"}}));

  window.show_ask_dialog("all", std::nullopt);
  QPointer<AskDialog> dialog = window.sensitive_dialogs().active_ask();
  ASSERT_FALSE(dialog.isNull());
  ASSERT_TRUE(process_until([&dialog] { return dialog->send_button()->isEnabled(); }));
  dialog->input()->setText(QStringLiteral("What about the budget?"));
  dialog->send_question();
  ASSERT_TRUE(process_until([&dialog] { return dialog->messages().size() == 2 && !dialog->worker_thread_running(); }));
  ASSERT_EQ(dialog->messages()[1].citations.size(), 1u);
  EXPECT_EQ(dialog->messages()[1].citations[0].speaker, std::optional<std::string>("Ada"));
}

TEST_F(WindowSignInTest, DeletingAllMeetingsEmptiesTheCacheThenTheServer) {
  ASSERT_TRUE(backend_.state().meetings().insert(AccountStore::kSeededId,
                                                 test_support::fake_backend::wire_meeting("m-1", "Kickoff")));
  MainWindow& window = build_signed_out();
  sign_in(window);
  ASSERT_TRUE(process_until([&window] { return !window.sync().sync_running() && !window.cache_boundary_pending(); }));
  ASSERT_FALSE(store().list().empty());

  // Cancel changes nothing and sends nothing.
  window.delete_all_meetings();
  EXPECT_EQ(settings_prompts_->shown, (std::vector<std::string>{"Delete Every Meeting?"}));
  EXPECT_FALSE(store().list().empty());
  EXPECT_TRUE(backend_.requests_to("DELETE", "/v1/meetings").empty());

  settings_prompts_->shown.clear();
  settings_prompts_->confirm_answer = true;
  window.delete_all_meetings();
  EXPECT_EQ(settings_prompts_->shown,
            (std::vector<std::string>{"Delete Every Meeting?", "All meetings permanently deleted"}));
  EXPECT_TRUE(store().list().empty());
  EXPECT_EQ(backend_.requests_to("DELETE", "/v1/meetings").size(), 1u);
  EXPECT_FALSE(config_.sync_cursor.has_value());
  ASSERT_TRUE(process_until([&window] { return !window.sync().sync_running(); }));
}

TEST_F(WindowSignInTest, ARejectedDialogChangesNothing) {
  MainWindow& window = build_signed_out();
  EXPECT_FALSE(window.show_login_dialog());
  EXPECT_FALSE(window.authenticated());
  EXPECT_FALSE(config_.authentication_transition_pending);
  EXPECT_FALSE(config_.cache_owner_id.has_value());
  EXPECT_EQ(backend_.request_count(), 0u);
}

// A wrong password is the server's unauthorised answer: the person reads
// that it was not accepted (not the catch-all), the attempt is undone and
// the form has closed, as after every refused method.
TEST_F(WindowSignInTest, AWrongPasswordIsRefusedInItsOwnWordsAndUndoesTheAttempt) {
  MainWindow& window = build_signed_out();
  QPointer<SignInDialog> opened;
  QObject::connect(&window.sign_in(), &SignInController::dialog_opened, &window,
                   [&opened](SignInDialog* dialog) { opened = dialog; });
  prompts_->dialog_script = [](SignInDialog& dialog) {
    dialog.email_field->setText(QString::fromStdString(AccountStore::kSeededEmail));
    dialog.password_field->setText(QStringLiteral("not the password"));
    dialog.sign_in_button->click();
  };

  EXPECT_FALSE(window.show_login_dialog());
  EXPECT_EQ(
      prompts_->boxes,
      (std::vector<ScriptedPrompts::Box>{
          {"warning", "Couldn't Sign In", "That email, password, or verification code wasn't accepted. Try again."}}));
  EXPECT_EQ(backend_.requests_to("POST", "/v1/auth/login").size(), 1u);
  EXPECT_TRUE(opened.isNull());
  EXPECT_FALSE(window.authenticated());
  EXPECT_FALSE(api::KeyringTokenStore(vault_).load().has_value());
  EXPECT_FALSE(config_.authentication_transition_pending);
  EXPECT_FALSE(config_.cache_owner_id.has_value());
  EXPECT_EQ(window.sidebar()->account_state->text(), "Signed out");
}

// Each opening of the form, wherever the window is: typing starts in the
// e-mail field (Sign In stays the default button), and the form sits on
// the window's centre once its own size has settled.
TEST_F(WindowSignInTest, TheFormOpensOnTheWindowsCentreWithTheEmailFieldFocused) {
  MainWindow& window = build_signed_out();
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  const QRect screen = window.screen()->availableGeometry();
  struct Seen {
    QPoint centre;
    QRect frame;
    bool email_focused = false;
  };
  for (int open = 0; open < 6; ++open) {
    // Alternate sides, but keep the whole window on the screen.
    window.move(screen.topLeft() + QPoint(open % 2 == 0 ? 0 : 40, open % 3 == 0 ? 0 : 20));
    QTest::qWait(0);
    Seen seen;
    SignInDialog* shown = nullptr;
    prompts_->dialog_script = [&](SignInDialog& dialog) {
      shown = &dialog;
      dialog.show();
      ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
      QApplication::setActiveWindow(&dialog);
      QTest::qWait(20);
      seen.frame = dialog.frameGeometry();
      seen.centre = seen.frame.center();
      seen.email_focused = dialog.focusWidget() == dialog.email_field;
      dialog.reject();
    };
    EXPECT_FALSE(window.show_login_dialog());
    ASSERT_NE(shown, nullptr);
    EXPECT_TRUE(seen.email_focused) << "open " << open;
    const QPoint expected = window.frameGeometry().center();
    // Centred, or as near as the screen allows with the frame on it.
    EXPECT_TRUE(screen.contains(seen.frame) || seen.frame.height() > screen.height()) << "open " << open;
    if (seen.frame.width() <= screen.width()) {
      const bool fits = expected.x() - seen.frame.width() / 2 >= screen.left() &&
                        expected.x() + seen.frame.width() / 2 <= screen.right();
      if (fits) {
        EXPECT_NEAR(seen.centre.x(), expected.x(), 1) << "open " << open;
      }
    }
  }
}

// The server ends the session: the window turns signed out and scrubs what
// it showed (the open meeting, the page), while the cache and its owner
// stay for that account's return, so History, rebuilt after the pass, still
// lists the owner's cached meetings; only a sign-out erases them.
TEST_F(WindowSignInTest, AServerEndedSessionSignsOutScrubsThePagesAndKeepsTheOwnersCache) {
  ASSERT_TRUE(backend_.state().meetings().insert(AccountStore::kSeededId,
                                                 test_support::fake_backend::wire_meeting("m-1", "Kickoff")));
  MainWindow& window = build_signed_out();
  sign_in(window);
  ASSERT_TRUE(process_until([&window] { return !window.sync().sync_running() && !window.cache_boundary_pending(); }));
  const std::optional<core::Meeting> meeting = store().get("m-1");
  ASSERT_TRUE(meeting.has_value());
  window.open_meeting(*meeting);
  ASSERT_EQ(window.current_page(), MainWindow::kPageMeeting);

  const std::optional<api::TokenPair> pair = api::KeyringTokenStore(vault_).load();
  ASSERT_TRUE(pair.has_value());
  ASSERT_TRUE(backend_.accounts().revoke(pair->refresh_token));
  timers_.timers.at("sync")->fire();
  ASSERT_TRUE(window.sync().sync_running());
  ASSERT_TRUE(process_until([&window] { return !window.sync().sync_running(); }));

  EXPECT_FALSE(window.authenticated());
  EXPECT_EQ(window.sidebar()->account_state->text(), "Signed out");
  EXPECT_EQ(window.current_page(), MainWindow::kPageRecord);
  EXPECT_EQ(window.meeting_page()->current_meeting(), nullptr);
  EXPECT_FALSE(config_.auth_email.has_value());
  EXPECT_EQ(config_.cache_owner_id, std::optional<std::string>(AccountStore::kSeededId));
  EXPECT_TRUE(store().get("m-1").has_value());

  window.show_page(MainWindow::kPageHistory);
  const auto listed = [&window] {
    for (const QLabel* label : window.history_view()->findChildren<QLabel*>()) {
      if (label->text() == "Kickoff" && label->isVisibleTo(window.history_view())) return true;
    }
    return false;
  };
  EXPECT_TRUE(process_until(listed));
}

// Started with the service out of reach: the stored session keeps the
// window signed in; the first pass's failure reaches the status caption's
// tool tip and the access gate as a failed pass.
TEST_F(WindowSignInTest, StartedWithTheServiceOutOfReachTheFailedFirstPassShows) {
  MainWindow& first = build_signed_out(nullptr, private_content_mode());
  sign_in(first);
  ASSERT_TRUE(process_until([&first] { return !first.sync().sync_running() && !first.cache_boundary_pending(); }));
  window_.reset();
  backend_.stop();

  // The open access gate hands over on every repaint; the failed pass's
  // sentence on the offline page is driven in the access gate's tests.
  class FailureGates final : public OpenProtectionGates {
   public:
    void refresh_protection_gate() override { ++refreshes; }
    int refreshes = 0;
  };
  auto gates = std::make_shared<FailureGates>();
  MainWindow& window = build_signed_out(gates, private_content_mode());
  EXPECT_EQ(window.sidebar()->account_state->text(), "Signed in");
  const int before = gates->refreshes;
  timers_.timers.at("first_sync")->fire();
  ASSERT_TRUE(window.sync().sync_running());
  ASSERT_TRUE(process_until([&window] { return !window.sync().sync_running(); }));

  EXPECT_GT(gates->refreshes, before);
  EXPECT_NE(window.current_page(), MainWindow::kPageAccess);
  const QString tool_tip = window.record_page()->status_label()->toolTip();
  EXPECT_EQ(tool_tip.toStdString(), "The connection to the service could not be opened.");
  EXPECT_TRUE(window.authenticated());
  EXPECT_EQ(window.sidebar()->account_state->text(), "Signed in");
}

}  // namespace
}  // namespace elvarin::ui

namespace elvarin::ui {
namespace {

// A pass reads the pair on its own thread as it ends, and the window
// answers from that: the GUI thread reads nothing for a pass whose pair is
// still there, and a pair deleted elsewhere (a sign-out on another
// program) is still noticed at the pass's end.
TEST_F(WindowSignInTest, ASyncPassLeavesThePairReadToItsThreadAndStillSeesItGo) {
  MainWindow& window = build_signed_out();
  sign_in(window);
  ASSERT_FALSE(HasFatalFailure());
  const auto pass = [&] {
    window.start_sync(false);
    return process_until([&] { return !window.sync().sync_running(); });
  };
  ASSERT_TRUE(process_until([&] { return !window.sync().sync_running(); }));
  std::atomic<int> gui_reads{0};
  const std::thread::id gui = std::this_thread::get_id();
  vault_->on_read([&](std::string_view name) {
    if (name == api::VAULT_NAME && std::this_thread::get_id() == gui) ++gui_reads;
  });
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(pass());
  EXPECT_EQ(gui_reads.load(), 0);
  EXPECT_TRUE(window.authenticated());

  vault_->delete_secret(api::VAULT_NAME);
  ASSERT_TRUE(pass());
  EXPECT_FALSE(window.authenticated()) << "the pass's end reads the pair again";
  vault_->on_read(nullptr);
}

}  // namespace
}  // namespace elvarin::ui
