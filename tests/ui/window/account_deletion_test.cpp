// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
// Settings' Delete Account through the real window over the fake backend,
// the encrypted store and the journal manager: what the server, the vault
// and the data folder hold afterwards, and what stays when a step fails.
#include <QApplication>
#include <QLabel>
#include <QProgressDialog>
#include <QPushButton>
#include <QTest>
#include <QThread>
#include <QUrl>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "api/session/device_credential.h"
#include "api/session/keyring_token_store.h"
#include "audio/journal/recording_journal_manager.h"
#include "audio/journal/recording_journal_session.h"
#include "security/key_vault_error.h"
#include "sign_in_fixture.h"
#include "storage/note_style_cache.h"
#include "storage/store_test_support.h"
#include "storage/vocabulary_cache.h"
#include "support/fake_backend/fake_backend.h"
#include "ui/settings/settings_ports.h"
#include "ui/settings/settings_view.h"
#include "ui/window/account/account_action_runner.h"
#include "ui/window/protection/access_page.h"
#include "ui/window/shell/sidebar.h"
#include "ui/window/sign_in/sign_in_controller.h"
#include "ui/window/sync/sync_controller.h"
#include "window_fixture.h"

namespace elvarin::ui {
namespace {

namespace fb = test_support::fake_backend;
using fb::AccountStore;

// Presses the real Delete Account button in a real window and then reads back what the fake
// server, the vault, the data folder and the saved records hold. signed_in_with_content() creates
// the state to be erased, press_delete_account() starts the deletion, and the tests assert right
// after the click without waiting for it. The window's save callback feeds lists shared between
// threads, which show both what was saved and on which thread. Two parameterised groups at the end
// use those lists and the vault's hooks to check that slow work stays off the GUI thread.
constexpr const char* kMeetingId = "018f0000-0000-7000-8000-000000000007";

class AccountDeletionTest : public WindowFixture {
 protected:
  // The server address goes into the configuration here, before a test body builds its window from
  // it.
  AccountDeletionTest() {
    backend_.start();
    config_.server_url = backend_.base_url();
  }
  ~AccountDeletionTest() override {
    // The window belongs to the base class and would otherwise outlive the members declared here,
    // which its save callback uses through this. It also goes before the backend stops, so it is
    // not left running against a dead server.
    window_.reset();
    backend_.stop();
  }

  // Records the Settings page's boxes and toasts, with the question's text.
  class RecordedPrompts final : public settings::SettingsPrompts {
   public:
    void information(QWidget*, const QString& title, const QString&) override { shown.push_back(title.toStdString()); }
    void warning(QWidget*, const QString& title, const QString& text) override {
      // Only warnings add to texts, so its positions do not match those in shown: a confirmed
      // question followed by one warning gives two titles and one text.
      shown.push_back(title.toStdString());
      texts.push_back(text.toStdString());
    }
    bool confirm(QWidget*, const QString& title, const QString&, const QString&, const QString&) override {
      // The question's title is logged whatever the answer, which is why the expected lists below
      // begin with it. The answer comes from a flag, so no modal dialog blocks the test.
      shown.push_back(title.toStdString());
      return confirm_answer;
    }
    void toast(QWidget*, const QString& text) override { shown.push_back(text.toStdString()); }
    bool open_url(const QUrl&) override { return false; }
    bool confirm_answer = true;
    std::vector<std::string> shown;
    std::vector<std::string> texts;
  };

  MainWindow& start_window() {
    MainWindowOptions window_options = options();
    window_options.settings_prompts = prompts_;
    window_options.save_config = [this](const core::AppConfig& config) {
      {
        // The attempt is noted before the scripted failure, so a failing save is counted as well.
        // The inner scope releases the lock before record_save() runs.
        std::lock_guard lock(saved_mutex_);
        save_attempts_on_gui_.push_back(QThread::currentThread() == qApp->thread());
      }
      if (fail_saves_) throw core::OSError("Read-only file system", EROFS);
      record_save(config);
      std::lock_guard lock(saved_mutex_);
      // Reached only after a save that succeeded. The erasure test uses the number of saved
      // records as an index into this list, so the two must grow together.
      saves_on_gui_.push_back(QThread::currentThread() == qApp->thread());
    };
    window_options.sign_in_prompts = [this] {
      auto prompts = std::make_unique<ScriptedPrompts>();
      // The window owns the prompts, and this raw pointer is kept so a test can script the dialog.
      // It is replaced when a later window calls the factory, and must not be used once its window
      // is gone.
      sign_in_prompts_ = prompts.get();
      return std::unique_ptr<SignInPrompts>(std::move(prompts));
    };
    return build(std::move(window_options));
  }

  // A signed-in window whose account has a meeting, a note style, a
  // vocabulary term and a sealed recording journal on this device.
  MainWindow& signed_in_with_content() {
    MainWindow& window = start_window();
    // The script has to be in place before show_login_dialog() opens the dialog, since it is what
    // fills in the seeded account and presses the button.
    sign_in_prompts_->dialog_script = [](SignInDialog& dialog) {
      dialog.email_field->setText(QString::fromStdString(AccountStore::kSeededEmail));
      dialog.password_field->setText(QString::fromStdString(AccountStore::kSeededPassword));
      dialog.sign_in_button->click();
    };
    // The ASSERT macros return without a value and cannot be used in a function that returns a
    // reference, so a failed sign-in is reported here and the set-up goes on.
    EXPECT_TRUE(window.show_login_dialog());
    // Waits for the sync that follows the sign-in, so the content added below does not appear in
    // the middle of it.
    EXPECT_TRUE(process_until([&window] { return !window.sync().sync_running(); }));
    store().save(storage::make_meeting(kMeetingId));
    storage::NoteStyleStore(config_.data_dir).add("Brief", "Keep it short.");
    storage::VocabularyStore(config_.data_dir).add("Northwind");
    // The journal carries the owner that the sign-in wrote into the configuration. Without a
    // successful sign-in the optional would be empty and must not be dereferenced.
    auto journal = window.journal_manager()->create_session(audio::NewRecording{
        "rec-1", kMeetingId, *config_.cache_owner_id, config_.server_url, "2026-03-05T14:07:00Z", "mic-only", true});
    journal->seal();
    EXPECT_EQ(journals_on_disk(window), 1u);
    return window;
  }

  // Settings is built on first use and reads the plan then; that read ends
  // first, or its 401 after the deletion could end the session while the
  // deletion's answer is on its way (a race of its own, tested apart).
  void press_delete_account(MainWindow& window) {
    settings::SettingsView* settings = window.settings_view();
    // A failed ASSERT leaves only this helper, not the test that called it, so the caller's later
    // expectations still run and may fail as a consequence.
    ASSERT_TRUE(process_until([settings] { return settings->plan_usage()->billing().has_value(); }));
    QPushButton* button = window.settings_view()->controls().delete_account;
    // Qt ignores click() on a disabled button, and without this check the test would fail later
    // with nothing to explain why no deletion took place.
    ASSERT_TRUE(button->isEnabled());
    button->click();
  }

  std::size_t journals_on_disk(MainWindow& window) const {
    const std::filesystem::path root = window.journal_manager()->root();
    // The erasure may remove the root itself, and directory_iterator throws on a missing path, so
    // a missing root counts as no journals.
    if (!std::filesystem::exists(root)) return 0;
    std::size_t count = 0;
    for (const auto& entry : std::filesystem::directory_iterator(root)) count += entry.is_directory() ? 1 : 0;
    return count;
  }
  // What a fresh open of the data folder finds.
  std::size_t meetings_on_disk() { return storage::EncryptedMeetingStore(*vault_, config_.data_dir).list().size(); }
  std::vector<std::string> deleted_accounts() {
    // The lambda returns by value, so the caller gets a copy of the list and not a reference into
    // data that the server's thread may change.
    return backend_.accounts().auth().with([](fb::AuthLedger::Data& data) { return data.deleted_accounts; });
  }

  std::vector<core::AppConfig> saves() {
    // Saves arrive from worker threads, so callers get a snapshot taken under the lock and can
    // index it while more saves come in.
    std::lock_guard lock(saved_mutex_);
    return saved_;
  }

  static bool process_until(const std::function<bool()>& done) {
    // Up to 2000 rounds of 5 ms give a limit of about ten seconds. qWait() keeps the event loop
    // running, so queued signals and results from workers can arrive. The condition is tested once
    // more after the loop, so success in the last round counts.
    for (int round = 0; round < 2000 && !done(); ++round) QTest::qWait(5);
    return done();
  }

  // Whether each recorded save ran on the GUI thread, in order.
  std::vector<bool> saves_on_gui() {
    std::lock_guard lock(saved_mutex_);
    return saves_on_gui_;
  }

  // Every save asked for, a failing one included.
  std::vector<bool> save_attempts_on_gui() {
    std::lock_guard lock(saved_mutex_);
    return save_attempts_on_gui_;
  }

  fb::FakeBackend backend_;
  std::vector<bool> saves_on_gui_;
  std::vector<bool> save_attempts_on_gui_;
  ScriptedPrompts* sign_in_prompts_ = nullptr;
  // Atomic because the test sets it on the GUI thread while saves read it on a worker.
  std::atomic<bool> fail_saves_{false};
  // Shared with the window and kept by the fixture, so a second window built in the same test
  // writes to the same log.
  std::shared_ptr<RecordedPrompts> prompts_ = std::make_shared<RecordedPrompts>();
};

TEST_F(AccountDeletionTest, ACancelAtTheQuestionSendsAndErasesNothing) {
  MainWindow& window = signed_in_with_content();
  // The window holds the same prompts object, so the answer can be changed after it was built. The
  // one meeting and one journal checked below are those the set-up created.
  prompts_->confirm_answer = false;
  press_delete_account(window);
  EXPECT_EQ(prompts_->shown, std::vector<std::string>{"Delete Your Elvarin Account?"});
  EXPECT_TRUE(backend_.requests_to("DELETE", "/v1/account").empty());
  EXPECT_TRUE(window.authenticated());
  EXPECT_FALSE(config_.cache_cleanup_pending);
  EXPECT_EQ(store().list().size(), 1u);
  EXPECT_EQ(journals_on_disk(window), 1u);
}

TEST_F(AccountDeletionTest, DeletingTheAccountErasesTheServerTheVaultAndTheDataFolder) {
  MainWindow& window = signed_in_with_content();
  // Copied before the click, because the deletion clears the owner from the configuration and the
  // server's list must be compared with the old value.
  const std::string account = *config_.cache_owner_id;
  const std::uint64_t generation = window.protection_generation();
  const std::uint64_t epoch = window.settings_view()->account_content_epoch();
  const std::size_t saves_before = saves().size();
  press_delete_account(window);

  EXPECT_EQ(prompts_->shown, (std::vector<std::string>{"Delete Your Elvarin Account?", "Account deleted"}));
  EXPECT_EQ(deleted_accounts(), std::vector<std::string>{account});
  // New store objects are built over the vault here, so the check reads what the vault holds and
  // not what the window remembers.
  EXPECT_FALSE(api::KeyringTokenStore(vault_).load().has_value());
  EXPECT_FALSE(api::DeviceCredentialStore(vault_).load().has_value());
  EXPECT_EQ(meetings_on_disk(), 0u);
  EXPECT_TRUE(storage::NoteStyleStore(config_.data_dir).list().empty());
  EXPECT_TRUE(storage::VocabularyStore(config_.data_dir).list().empty());
  EXPECT_EQ(journals_on_disk(window), 0u);
  EXPECT_FALSE(config_.cache_owner_id.has_value());
  EXPECT_FALSE(config_.auth_email.has_value());
  EXPECT_FALSE(config_.cache_cleanup_pending);
  // The durable mark went to disk before the request left.
  const std::vector<core::AppConfig> saved = saves();
  // The deletion must add at least two records, the mark and the cleared one. If sign-in left 3
  // saves, index 3 is the mark and the list must hold at least 5. The assertion also keeps the
  // index below within range.
  ASSERT_GE(saved.size(), saves_before + 2);
  EXPECT_TRUE(saved[saves_before].cache_cleanup_pending);
  EXPECT_FALSE(saved.back().cache_cleanup_pending);
  // The scrub ran and the window shows the signed-out record page.
  EXPECT_GT(window.protection_generation(), generation);
  EXPECT_GT(window.settings_view()->account_content_epoch(), epoch);
  EXPECT_FALSE(window.authenticated());
  EXPECT_EQ(window.sidebar()->account_state->text(), "Signed out");
  EXPECT_EQ(window.current_page(), MainWindow::kPageRecord);
  EXPECT_FALSE(window.settings_view()->controls().delete_account->isEnabled());
}

TEST_F(AccountDeletionTest, AServerRefusalKeepsTheAccountAndEverythingOnThisDevice) {
  MainWindow& window = signed_in_with_content();
  const auto owner = config_.cache_owner_id;
  // The server answers 403 without touching the account, so a plain refusal is the one case here
  // in which the device must stay as it was although a request went out.
  backend_.fail("DELETE", "/v1/account", fb::Fault::problem(403, "forbidden"));
  press_delete_account(window);

  EXPECT_EQ(prompts_->shown,
            (std::vector<std::string>{"Delete Your Elvarin Account?", "Couldn't Delete Your Account"}));
  EXPECT_EQ(backend_.requests_to("DELETE", "/v1/account").size(), 1u);
  EXPECT_TRUE(deleted_accounts().empty());
  EXPECT_TRUE(window.authenticated());
  EXPECT_TRUE(api::KeyringTokenStore(vault_).load().has_value());
  EXPECT_EQ(store().list().size(), 1u);
  EXPECT_EQ(storage::VocabularyStore(config_.data_dir).list().size(), 1u);
  EXPECT_EQ(journals_on_disk(window), 1u);
  EXPECT_EQ(config_.cache_owner_id, owner);
  EXPECT_FALSE(config_.cache_cleanup_pending);
  // The mark was saved before the request, so the refusal has to write another record without it.
  // Otherwise the next start would find a clean-up due for an account that still exists.
  EXPECT_FALSE(saves().back().cache_cleanup_pending);
}

TEST_F(AccountDeletionTest, AnUnansweredRequestStillErasesThisDeviceAndSaysSo) {
  MainWindow& window = signed_in_with_content();
  // The fault applies to every attempt, so a repeated request cannot get through and turn this
  // into a confirmed deletion.
  backend_.fail("DELETE", "/v1/account", fb::Fault::dropped_connection(), fb::Times::kAlways);
  press_delete_account(window);

  EXPECT_EQ(prompts_->shown,
            (std::vector<std::string>{"Delete Your Elvarin Account?", "Local Data Removed; Deletion Unconfirmed"}));
  EXPECT_FALSE(api::KeyringTokenStore(vault_).load().has_value());
  EXPECT_EQ(meetings_on_disk(), 0u);
  EXPECT_EQ(journals_on_disk(window), 0u);
  EXPECT_FALSE(config_.cache_cleanup_pending);
  EXPECT_FALSE(window.authenticated());
}

// Another read saw the account gone and ended the session while the
// deletion's answer was on its way: the answer is dropped, which is no
// refusal, so the device is erased and told the deletion is unconfirmed.
TEST_F(AccountDeletionTest, ASessionEndedWhileTheAnswerTravelsErasesThisDeviceUnconfirmed) {
  MainWindow& window = signed_in_with_content();
  const std::shared_ptr<api::ElvarinClient> client = window.ensure_client();
  ASSERT_NE(client, nullptr);
  // The handler holds its own shared pointer to the client, so the client stays alive while the
  // handler uses it, even if the window drops its own.
  backend_.route("DELETE", "/v1/account", [&, client](const fb::RouteRequest& request) {
    // The account is looked up from the bearer token before it is removed, since the id is still
    // needed for both steps that follow.
    const std::string account = request.state.require_bearer(request);
    request.state.accounts().remove_account(account);
    request.state.accounts().auth().with([&](fb::AuthLedger::Data& data) { data.deleted_accounts.push_back(account); });
    // The session ends before the 204 is returned, so the client no longer has the session that
    // asked by the time the answer arrives. The server did delete the account, yet the device can
    // only call it unconfirmed.
    client->coordinator()->clear_session(*client->token_store());
    return fb::empty_response(204);
  });
  press_delete_account(window);

  EXPECT_EQ(prompts_->shown,
            (std::vector<std::string>{"Delete Your Elvarin Account?", "Local Data Removed; Deletion Unconfirmed"}));
  EXPECT_EQ(deleted_accounts().size(), 1u);
  EXPECT_EQ(meetings_on_disk(), 0u);
  EXPECT_EQ(journals_on_disk(window), 0u);
  EXPECT_TRUE(storage::VocabularyStore(config_.data_dir).list().empty());
  EXPECT_FALSE(config_.cache_cleanup_pending);
  EXPECT_FALSE(config_.cache_owner_id.has_value());
  EXPECT_FALSE(window.authenticated());
}

// Cancel in the progress dialog: the answer is never seen, so the device is
// erased and signed out with the unconfirmed warning.
TEST_F(AccountDeletionTest, CancellingTheProgressDialogErasesThisDeviceUnconfirmed) {
  MainWindow& window = signed_in_with_content();
  std::promise<void> release;
  // The handler captures its own copy of the shared future and waits on it, so the test decides
  // when the server answers. The wait is limited to ten seconds, so a failed test does not hang
  // the backend.
  std::shared_future<void> released = release.get_future().share();
  std::promise<void> arrived;
  backend_.route("DELETE", "/v1/account", [&, released](const fb::RouteRequest& request) {
    // A promise can be fulfilled once, so this handler is made for a single request.
    arrived.set_value();
    released.wait_for(std::chrono::seconds(10));
    const std::string account = request.state.require_bearer(request);
    request.state.accounts().auth().with([&](fb::AuthLedger::Data& data) { data.deleted_accounts.push_back(account); });
    return fb::empty_response(204);
  });
  QString progress_title;
  QObject::connect(&window.sign_in().account_actions(), &AccountActionRunner::progress_shown, &window,
                   [&](QProgressDialog* dialog) {
                     progress_title = dialog->windowTitle();
                     // Holds the cancel back until the request has reached the server. A cancel
                     // before that would test a request that may not have gone out, which is a
                     // different case.
                     arrived.get_future().wait_for(std::chrono::seconds(10));
                     Q_EMIT dialog->canceled();
                   });
  press_delete_account(window);
  EXPECT_EQ(progress_title, QStringLiteral("Deleting the Account\u2026"));
  EXPECT_EQ(prompts_->shown,
            (std::vector<std::string>{"Delete Your Elvarin Account?", "Local Data Removed; Deletion Unconfirmed"}));
  EXPECT_EQ(meetings_on_disk(), 0u);
  EXPECT_EQ(journals_on_disk(window), 0u);
  EXPECT_FALSE(window.authenticated());
  // Released only after the checks above, which shows that the device was erased while the server
  // still held its answer.
  release.set_value();
  // The cancelled request is still running in the background. Waiting for its end keeps the
  // promises and the handler's captured locals alive as long as they are needed, and lets the
  // server's list be read afterwards.
  ASSERT_TRUE(process_until([&window] { return !window.sign_in().account_actions().in_flight(); }));
  EXPECT_EQ(deleted_accounts().size(), 1u);
}

TEST_F(AccountDeletionTest, AStoreThatCannotBeErasedKeepsTheMarkUntilTheNextStartFinishes) {
  MainWindow& window = signed_in_with_content();
  const auto owner = config_.cache_owner_id;
  // A folder with content where the store removes a companion file.
  const std::filesystem::path blocker = std::filesystem::path(config_.data_dir) / "elvarin-v2.db.migrating-wal";
  // The inner folder matters: a plain remove would succeed on an empty directory but fails on one
  // with content, and that failure is what the store has to report.
  std::filesystem::create_directories(blocker / "held");
  press_delete_account(window);

  EXPECT_EQ(prompts_->shown, (std::vector<std::string>{"Delete Your Elvarin Account?", "Account Cleanup Required"}));
  // One warning is expected, so texts has one entry while shown has two, and the assertion guards
  // the index on the next line.
  ASSERT_EQ(prompts_->texts.size(), 1u);
  EXPECT_TRUE(prompts_->texts[0].starts_with("The server confirmed account deletion. "));
  EXPECT_EQ(deleted_accounts().size(), 1u);
  // The steps after the store still ran.
  EXPECT_FALSE(api::KeyringTokenStore(vault_).load().has_value());
  EXPECT_EQ(journals_on_disk(window), 0u);
  EXPECT_TRUE(storage::VocabularyStore(config_.data_dir).list().empty());
  // The mark stays, with its owner, and content stays hidden.
  EXPECT_TRUE(config_.cache_cleanup_pending);
  // The owner stays together with the mark, so the unfinished clean-up still knows whose data is
  // left on the device.
  EXPECT_EQ(config_.cache_owner_id, owner);
  EXPECT_TRUE(saves().back().cache_cleanup_pending);
  EXPECT_TRUE(window.cache_boundary_pending());
  EXPECT_FALSE(window.authenticated());
  EXPECT_EQ(window.current_page(), MainWindow::kPageAccess);
  EXPECT_EQ(window.access_page()->access_title->text(), "Finish Secure Local Cleanup");

  // The next start: still hidden, and its clean-up remedy finishes.
  window_.reset();
  // The fixture's store is dropped along with the window, so the next start opens the data folder
  // anew. The configuration carries the mark over, as the saved record would.
  store_.reset();
  std::filesystem::remove_all(blocker);
  MainWindow& next = start_window();
  EXPECT_TRUE(next.cache_boundary_pending());
  EXPECT_EQ(next.current_page(), MainWindow::kPageAccess);
  // No client is handed out while the clean-up is due, so nothing can reach the server before the
  // old data is gone.
  EXPECT_EQ(next.ensure_client(), nullptr);
  // Cleared so that the comparison after the sign-out sees only the new window's messages.
  prompts_->shown.clear();
  // Signing out is the remedy here although nobody is signed in: it runs the clean-up again, and
  // with the blocker gone the mark and the owner can be cleared.
  ASSERT_TRUE(next.sign_out());
  EXPECT_EQ(prompts_->shown, std::vector<std::string>{"Signed out"});
  EXPECT_FALSE(config_.cache_cleanup_pending);
  EXPECT_FALSE(config_.cache_owner_id.has_value());
  EXPECT_FALSE(saves().back().cache_cleanup_pending);
  EXPECT_FALSE(next.cache_boundary_pending());
  EXPECT_FALSE(std::filesystem::exists(blocker));
  EXPECT_EQ(meetings_on_disk(), 0u);
}

TEST_F(AccountDeletionTest, AMarkerThatCannotBeSavedSendsNothing) {
  MainWindow& window = signed_in_with_content();
  // Set after the sign-in, whose own saves had to succeed, and taken back right after the click so
  // that later saves work again.
  fail_saves_ = true;
  press_delete_account(window);
  fail_saves_ = false;
  EXPECT_EQ(prompts_->shown,
            (std::vector<std::string>{"Delete Your Elvarin Account?", "Couldn't Begin Secure Account Deletion"}));
  EXPECT_TRUE(backend_.requests_to("DELETE", "/v1/account").empty());
  // The mark must be withdrawn in memory too. Left set, it would hide the content of an account
  // that was not touched.
  EXPECT_FALSE(config_.cache_cleanup_pending);
  EXPECT_TRUE(window.authenticated());
  EXPECT_EQ(store().list().size(), 1u);
}

// One row of the erasure test. pending_after is the expected value in three places: the
// configuration, the last saved record and the window's own flag.
struct ErasureThreadCase {
  const char* name;
  bool keyring_fails;
  std::vector<std::string> shown;
  bool pending_after;
  friend void PrintTo(const ErasureThreadCase& c, std::ostream* out) { *out << c.name; }
};

// The fixture already derives from the GoogleTest base, so the parameter comes through
// WithParamInterface. TestWithParam would bring in that base a second time.
class AccountErasureThreadTest : public AccountDeletionTest, public ::testing::WithParamInterface<ErasureThreadCase> {};

// Once the server answered, the keyring deletions, the store's wipe and the
// record's save run on the clean-up's worker, and the GUI thread reads the
// vault no more; the deletion ends as before, a failing keyring included.
TEST_P(AccountErasureThreadTest, TheErasureAfterTheAnswerRunsOffTheGuiThread) {
  const ErasureThreadCase& c = GetParam();
  MainWindow& window = signed_in_with_content();
  const std::string account = *config_.cache_owner_id;
  // The vault's hooks run on whichever thread touches the vault, so both lists they fill are
  // guarded by this mutex.
  std::mutex mutex;
  std::vector<std::pair<std::string, bool>> deletions;
  vault_->on_delete([&](std::string_view name) {
    std::lock_guard lock(mutex);
    // The name is copied into a string, because the view passed to the hook need not stay valid
    // after the call.
    deletions.emplace_back(std::string(name), QThread::currentThread() == qApp->thread());
  });
  // Nor does the GUI thread read the vault once the server has answered.
  std::atomic<bool> answered{false};
  std::vector<std::string> gui_reads_after_answer;
  backend_.route("DELETE", "/v1/account", [&](const fb::RouteRequest& request) {
    const std::string deleted = request.state.require_bearer(request);
    request.state.accounts().remove_account(deleted);
    request.state.accounts().auth().with([&](fb::AuthLedger::Data& data) { data.deleted_accounts.push_back(deleted); });
    // Set before the response is returned, so a read made on the GUI thread because of the answer
    // finds the flag set and is recorded.
    answered = true;
    return fb::empty_response(204);
  });
  vault_->on_read([&](std::string_view name) {
    // Reads before the answer are allowed, for example to send the request, and so are reads on
    // other threads. What remains is a read on the GUI thread after the answer, and none is
    // expected.
    if (!answered.load() || QThread::currentThread() != qApp->thread()) return;
    std::lock_guard lock(mutex);
    gui_reads_after_answer.emplace_back(name);
  });
  // Every save, the marker's first, runs off the GUI thread.
  const std::size_t first_erasure_save = saves().size();
  // Installed just before the click, so the sign-in and the set-up worked with a vault that could
  // delete.
  if (c.keyring_fails) vault_->fail_deletes(std::make_exception_ptr(security::KeyVaultUnavailable(-1)));
  press_delete_account(window);
  // The failure and the hooks are removed before the checks. The hooks refer to locals of this
  // test and must not be called after it has returned, when the fixture takes the window down.
  vault_->fail_deletes(nullptr);
  vault_->on_delete(nullptr);
  vault_->on_read(nullptr);

  EXPECT_EQ(prompts_->shown, c.shown);
  EXPECT_EQ(deleted_accounts(), std::vector<std::string>{account});
  {
    std::lock_guard lock(mutex);
    for (const std::string_view name :
         {api::VAULT_NAME, api::DEVICE_CONTROL_VAULT_NAME, storage::EncryptedMeetingStore::kDbKeySecretName}) {
      // Each of the three secrets must have had a deletion attempted, in the failing row as well.
      // One failed deletion must therefore not keep the others from being tried.
      EXPECT_TRUE(std::any_of(deletions.begin(), deletions.end(), [name](const auto& entry) {
        return entry.first == name;
      })) << name;
    }
    for (const auto& [name, on_gui] : deletions) EXPECT_FALSE(on_gui) << name;
    EXPECT_EQ(gui_reads_after_answer, std::vector<std::string>{});
  }
  const std::vector<bool> on_gui = saves_on_gui();
  // Without this check the loop below would pass when the deletion saved nothing at all.
  ASSERT_GT(on_gui.size(), first_erasure_save);
  for (std::size_t i = first_erasure_save; i < on_gui.size(); ++i) EXPECT_FALSE(on_gui[i]) << "save " << i;
  EXPECT_EQ(config_.cache_cleanup_pending, c.pending_after);
  EXPECT_EQ(saves().back().cache_cleanup_pending, c.pending_after);
  EXPECT_EQ(window.cache_boundary_pending(), c.pending_after);
  if (!c.pending_after) {
    EXPECT_FALSE(window.authenticated());
  }
  EXPECT_FALSE(window.account_boundary_busy(true));
  // An unfinished erasure leaves the user on the access page, where the clean-up can be repeated,
  // while a finished one ends on the record page.
  EXPECT_EQ(window.current_page(), c.pending_after ? MainWindow::kPageAccess : MainWindow::kPageRecord);
}

// Both rows get the same 204 from the server. In KeyringFails the vault throws on deletion, so the
// user is warned instead of told that the account is deleted, and the mark stays for a later
// clean-up.
INSTANTIATE_TEST_SUITE_P(
    Cases, AccountErasureThreadTest,
    ::testing::Values(ErasureThreadCase{"Erased", false, {"Delete Your Elvarin Account?", "Account deleted"}, false},
                      ErasureThreadCase{
                          "KeyringFails", true, {"Delete Your Elvarin Account?", "Account Cleanup Required"}, true}),
    [](const ::testing::TestParamInfo<ErasureThreadCase>& info) { return std::string(info.param.name); });

// One row of the marker test. account_kept stands for three results: still signed in, owner
// unchanged and meeting still on disk. The mark has no column, since it must be gone in all three
// rows.
struct MarkerThreadCase {
  const char* name;
  bool server_refuses;
  bool marker_save_fails;
  std::vector<std::string> shown;
  bool account_kept;
  friend void PrintTo(const MarkerThreadCase& c, std::ostream* out) { *out << c.name; }
};

class DeletionMarkerThreadTest : public AccountDeletionTest, public ::testing::WithParamInterface<MarkerThreadCase> {};

// The deletion's marker, and the record a refused deletion restores, are
// saved on the clean-up's worker, never on the GUI thread; the marker is
// on disk before the request goes out, one that cannot be saved sends
// nothing, and the deletion ends as before.
TEST_P(DeletionMarkerThreadTest, TheMarkersSavesRunOffTheGuiThread) {
  const MarkerThreadCase& c = GetParam();
  MainWindow& window = signed_in_with_content();
  const auto owner = config_.cache_owner_id;
  // Attempts and successful saves are counted apart, because in the MarkerUnsaved row the deletion
  // makes an attempt but adds no record.
  const std::size_t first_attempt = save_attempts_on_gui().size();
  const std::size_t first_save = saves().size();
  std::atomic<bool> marked_before_request{false};
  backend_.route("DELETE", "/v1/account", [&](const fb::RouteRequest& request) {
    const std::vector<core::AppConfig> saved = saves();
    // The length is tested first, so the index is valid. If there were 3 saves before the click,
    // record 3 must exist and carry the mark by the time the request reaches the server.
    marked_before_request = saved.size() > first_save && saved[first_save].cache_cleanup_pending;
    // The refusal comes after the mark was looked at, so the order of mark and request is checked
    // in the Refused row too.
    if (c.server_refuses) return fb::problem_response(403, "forbidden", "Forbidden");
    const std::string deleted = request.state.require_bearer(request);
    request.state.accounts().remove_account(deleted);
    return fb::empty_response(204);
  });
  fail_saves_ = c.marker_save_fails;
  press_delete_account(window);
  fail_saves_ = false;

  EXPECT_EQ(prompts_->shown, c.shown);
  const std::vector<bool> on_gui = save_attempts_on_gui();
  ASSERT_GT(on_gui.size(), first_attempt);
  for (std::size_t i = first_attempt; i < on_gui.size(); ++i) EXPECT_FALSE(on_gui[i]) << "save " << i;
  EXPECT_EQ(backend_.requests_to("DELETE", "/v1/account").size(), c.marker_save_fails ? 0u : 1u);
  // The flag starts as false and only the handler sets it, so it also stays false when no request
  // arrives, which is the expected result for a marker that could not be saved.
  EXPECT_EQ(marked_before_request.load(), !c.marker_save_fails);
  EXPECT_EQ(window.authenticated(), c.account_kept);
  EXPECT_FALSE(config_.cache_cleanup_pending);
  EXPECT_FALSE(window.cache_boundary_pending());
  EXPECT_EQ(config_.cache_owner_id, c.account_kept ? owner : std::nullopt);
  // When the marker cannot be saved, the last record is one from the sign-in and says nothing
  // about the deletion, so it is not checked.
  if (!c.marker_save_fails) {
    EXPECT_FALSE(saves().back().cache_cleanup_pending);
  }
  EXPECT_EQ(meetings_on_disk(), c.account_kept ? 1u : 0u);
  EXPECT_FALSE(window.account_boundary_busy(true));
}

// Deleted goes through with two kinds of save, the mark and the final record. Refused saves the
// mark and then the restored record, and keeps the account. MarkerUnsaved stops at the failed
// first save, so the server sees no request and the account is kept as well.
INSTANTIATE_TEST_SUITE_P(
    Cases, DeletionMarkerThreadTest,
    ::testing::Values(
        MarkerThreadCase{"Deleted", false, false, {"Delete Your Elvarin Account?", "Account deleted"}, false},
        MarkerThreadCase{
            "Refused", true, false, {"Delete Your Elvarin Account?", "Couldn't Delete Your Account"}, true},
        MarkerThreadCase{"MarkerUnsaved",
                         false,
                         true,
                         {"Delete Your Elvarin Account?", "Couldn't Begin Secure Account Deletion"},
                         true}),
    [](const ::testing::TestParamInfo<MarkerThreadCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace elvarin::ui
