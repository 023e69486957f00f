// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
// The protection hosts through the real window over the fake backend: a
// key-status refresh after sign-in reads the account's key on a worker, the
// account-content scrub drops the reading, and the custody services the
// screens call enrol on a worker through the window's composition.
#include <QTest>
#include <QThread>
#include <algorithm>
#include <any>
#include <functional>
#include <mutex>
#include <set>
#include <thread>

#include "api/client_test_support.h"
#include "api/routes/key_routes.h"
#include "api/routes/key_routes_client.h"
#include "crypto/base64url.h"
#include "custody/custody_fixtures.h"
#include "custody/custody_store_fixtures.h"
#include "custody/rotation_fence_store.h"
#include "net/curl_transport.h"
#include "open_protection_gates.h"
#include "sealing/account_mode_latch.h"
#include "sealing/content_mode_provider.h"
#include "sealing/custody_journal.h"
#include "sign_in_fixture.h"
#include "support/fake_backend/key_store.h"
#include "ui/window/protection/custody_sealing_services.h"
#include "ui/window/protection/key_status_refresh.h"
#include "ui/window/protection/restoration_host.h"
#include "window_fixture.h"

namespace elvarin::ui {
namespace {

using test_support::fake_backend::AccountStore;

// The threads that made vault and network calls while armed.
class ThreadLog {
 public:
  // Disarming only stops the recording; the ids gathered so far stay readable.
  void arm(bool on) {
    std::lock_guard lock(mutex_);
    armed_ = on;
  }
  // Files the calling thread's id under vault or network. Calls come from several threads, so the
  // flag and both sets are touched under the lock only.
  void note(bool vault) {
    std::lock_guard lock(mutex_);
    if (armed_) (vault ? vault_ : network_).insert(std::this_thread::get_id());
  }
  // Returns a copy made under the lock, so the caller can inspect it while other threads go on
  // recording.
  std::set<std::thread::id> vault() {
    std::lock_guard lock(mutex_);
    return vault_;
  }
  std::set<std::thread::id> network() {
    std::lock_guard lock(mutex_);
    return network_;
  }

 private:
  std::mutex mutex_;
  bool armed_ = false;
  std::set<std::thread::id> vault_;
  std::set<std::thread::id> network_;
};

// Passes each operation on to the inner vault and notes the calling thread first, so a call that
// throws is recorded as well.
class RecordingVault final : public security::KeyVault {
 public:
  RecordingVault(std::shared_ptr<security::KeyVault> inner, std::shared_ptr<ThreadLog> log)
      : inner_(std::move(inner)), log_(std::move(log)) {}
  std::optional<security::SecureBytes> get_secret(std::string_view name) override {
    log_->note(true);
    return inner_->get_secret(name);
  }
  void set_secret(std::string_view name, std::string_view value) override {
    log_->note(true);
    inner_->set_secret(name, value);
  }
  void delete_secret(std::string_view name) override {
    log_->note(true);
    inner_->delete_secret(name);
  }

 private:
  std::shared_ptr<security::KeyVault> inner_;
  std::shared_ptr<ThreadLog> log_;
};

// Wraps a real curl transport of its own and shares only the log. Just send() is noted; aborting
// and closing don't count as network calls here.
class RecordingTransport final : public net::HttpTransport {
 public:
  explicit RecordingTransport(std::shared_ptr<ThreadLog> log) : log_(std::move(log)) {}
  net::ExchangeEnd send(const net::HttpRequest& request, net::ResponseHandler& handler) override {
    log_->note(false);
    return inner_.send(request, handler);
  }
  void abort_in_flight() noexcept override { inner_.abort_in_flight(); }
  void close() override { inner_.close(); }
  bool is_network() const noexcept override { return inner_.is_network(); }

 private:
  std::shared_ptr<ThreadLog> log_;
  net::CurlTransport inner_;
};

// The always-open gates, noting each protection-gate re-check.
class NotingGates final : public OpenProtectionGates {
 public:
  // Keeps a reference, so the list must outlive the gates. The fixture owns the list and destroys
  // the window before it.
  explicit NotingGates(std::vector<std::string>& events) : events_(events) {}
  void refresh_protection_gate() override { events_.push_back("gate"); }

 private:
  std::vector<std::string>& events_;
};

// Builds the window over a running fake backend and replaces its vault, transport, gates and key
// fetch with recording ones. A test first calls build_signed_out() and then sign_in(), which
// relies on the prompts that the build installed.
class WindowProtectionHostsTest : public WindowFixture {
 protected:
  WindowProtectionHostsTest() {
    backend_.start();
    config_.server_url = backend_.base_url();
    latch_ = std::make_unique<sealing::AccountModeLatch>(temp_.path() / "Elvarin.AccountMode");
    // Gives the seeded account an active key, so a key-status refresh ends in the KEY state. Its
    // recovery revision of 4 is the number the first test reads back. A test that needs an account
    // without a key resets this entry before it signs in.
    backend_.keys().with([](test_support::fake_backend::KeyStore::Data& data) {
      data.accounts[AccountStore::kSeededId].user_key =
          core::json::Value{{"key_id", custody::kKeyId},
                            {"public_key", crypto::encode_base64url(custody::run(0x60, 32))},
                            {"wrapped_private_key", custody::sample_blob(4)},
                            {"recovery_revision", 4},
                            {"status", "active"},
                            {"key_epoch", 7},
                            {"key_rotation_required", false}};
    });
  }
  // The window goes first because it uses the backend, the raw latch pointer and the event list.
  // It is held by the base class, whose members are destroyed after this class's own, so without
  // the reset it would outlive them.
  ~WindowProtectionHostsTest() override {
    window_.reset();
    backend_.stop();
  }

  MainWindow& build_signed_out() {
    MainWindowOptions window_options = options();
    window_options.sign_in_prompts = [this] {
      // The window owns the prompts; the fixture keeps only a raw pointer for scripting them,
      // valid as long as the window keeps them.
      auto prompts = std::make_unique<ScriptedPrompts>();
      prompts_ = prompts.get();
      return std::unique_ptr<SignInPrompts>(std::move(prompts));
    };
    sealing::ContentModeProviderOptions provider;
    // Read on each call, not copied now, so the provider follows the account as sign-in and
    // sign-out change it.
    provider.account_provider = [this] { return config_.cache_owner_id; };
    provider.latch = latch_.get();
    provider.warn = [](std::string_view) {};
    window_options.content_mode_provider = std::make_shared<sealing::ContentModeProvider>(std::move(provider));
    window_options.gates = std::make_shared<NotingGates>(events_);
    // Each client gets its own transport, but all of them write to one log. The log is captured as
    // a shared pointer, so it lives as long as the factory does.
    window_options.transport = [log = thread_log_] { return std::make_unique<RecordingTransport>(log); };
    // Each call makes a new wrapper around the same scripted vault, so what one service stores is
    // there for the next.
    window_options.protection_hosts.custody_vault = [this] {
      return std::make_shared<RecordingVault>(custody_vault_, thread_log_);
    };
    window_options.protection_hosts.checkpoints_folder = temp_.path() / "checkpoints";
    window_options.protection_hosts.rotation_fence_store =
        std::make_shared<custody::RotationFenceStore>(temp_.path() / "fences");
    // Stands in for the key fetch and runs on whichever thread the refresh uses. It records that
    // thread, then makes the real request through a clone of the session made for this thread,
    // passing on the credential boundary it was given.
    window_options.protection_hosts.fetch_user_key = [this](api::ElvarinClient& session, std::uint64_t boundary) {
      {
        // The inner block releases the lock before the request, so a test that looks at the set
        // never waits for the network.
        std::lock_guard lock(mutex_);
        fetch_threads_.insert(std::this_thread::get_id());
      }
      auto clone = std::make_shared<api::ElvarinClient>(session.clone_for_thread());
      api::KeyClientPipeline pipeline(clone);
      core::json::Value body = api::KeyRoutes(pipeline).fetch_user_key(boundary);
      clone->close();
      return body;
    };
    return build(std::move(window_options));
  }
  // The script must be in place before the dialog opens, because the call that opens it returns
  // only with the result. The assertion ends this helper alone; a test goes on after a failed
  // sign-in.
  void sign_in(MainWindow& window) {
    prompts_->dialog_script = [](SignInDialog& dialog) {
      dialog.email_field->setText(QString::fromStdString(AccountStore::kSeededEmail));
      dialog.password_field->setText(QString::fromStdString(AccountStore::kSeededPassword));
      dialog.sign_in_button->click();
    };
    ASSERT_TRUE(window.show_login_dialog()) << ::testing::PrintToString(prompts_->boxes);
  }
  // Polls for up to 4000 rounds of 5 ms, about 20 seconds. qWait runs the event loop, which is
  // what lets results queued by workers arrive on this thread. The condition is asked once more at
  // the end, so it must bear repeated calls.
  static bool process_until(const std::function<bool()>& done) {
    for (int round = 0; round < 4000 && !done(); ++round) QTest::qWait(5);
    return done();
  }

  test_support::fake_backend::FakeBackend backend_;
  std::unique_ptr<sealing::AccountModeLatch> latch_;
  ScriptedPrompts* prompts_ = nullptr;
  std::shared_ptr<custody::ScriptedVault> custody_vault_ = std::make_shared<custody::ScriptedVault>();
  std::shared_ptr<ThreadLog> thread_log_ = std::make_shared<ThreadLog>();
  std::vector<std::string> events_;
  // Guards fetch_threads_ alone: the key fetch fills that set from its own thread while the test
  // reads it from the GUI thread.
  std::mutex mutex_;
  std::set<std::thread::id> fetch_threads_;
};

// Follows the reading through signed out, signed in and scrubbed. The receiver's list shows who
// was told at each step, with an empty account written as "signed out".
TEST_F(WindowProtectionHostsTest, AKeyStatusRefreshReadsOnAWorkerAndTheScrubDropsIt) {
  MainWindow& window = build_signed_out();
  std::vector<std::string> settled;
  window.key_status_refresh().set_custody_status_receiver(
      [&](const std::string& account) { settled.push_back(account.empty() ? "signed out" : account); });
  // Signed out, a trigger settles at once and fetches nothing.
  window.key_status_refresh().start_key_status_refresh();
  EXPECT_FALSE(window.key_status_refresh().in_flight());
  sign_in(window);
  // This also holds when no flight is under way, so it only clears the field; the refresh below is
  // started explicitly.
  ASSERT_TRUE(process_until([&] { return !window.key_status_refresh().in_flight(); }));
  window.key_status_refresh().start_key_status_refresh();
  ASSERT_TRUE(process_until([&] {
    return !window.key_status_refresh().in_flight() &&
           window.key_status_refresh().reader().key_status().state() == custody::KeyStatusState::KEY;
  }));
  {
    std::lock_guard lock(mutex_);
    ASSERT_FALSE(fetch_threads_.empty());
    // The test body runs on the GUI thread, so a count of zero for its id means that each recorded
    // fetch ran elsewhere.
    EXPECT_EQ(fetch_threads_.count(std::this_thread::get_id()), 0u);
  }
  // The seeded key's recovery_revision, carried through the backend, the client and the reader.
  EXPECT_EQ(window.key_status_refresh().key_status_fetch()->rrev, 4);
  // The custody screen heard the signed-out trigger and each flight.
  ASSERT_GE(settled.size(), 2u);
  EXPECT_EQ(settled.front(), "signed out");
  EXPECT_EQ(settled.back(), AccountStore::kSeededId);

  window.clear_account_content();
  // Checked without running the event loop, so the scrub has to drop the reading before it
  // returns.
  EXPECT_EQ(window.key_status_refresh().reader().key_status().state(), custody::KeyStatusState::UNAVAILABLE);
}

TEST_F(WindowProtectionHostsTest, TheCustodyServicesEnrolOnAWorkerThroughTheWindow) {
  MainWindow& window = build_signed_out();
  sign_in(window);
  CustodySealingActions& services = window.protection_services();
  std::thread::id worker_id;
  // Both start at a kind that neither expectation accepts, so a worker that never wrote them would
  // fail the test.
  sealing::WordsCustodyKind before = sealing::WordsCustodyKind::UNREADABLE;
  sealing::WordsCustodyKind after = sealing::WordsCustodyKind::UNREADABLE;
  // The join below blocks the GUI thread without running its events, so these calls must finish
  // without its help. Joining also makes the worker's writes visible to the checks that follow.
  std::thread worker([&] {
    worker_id = std::this_thread::get_id();
    before = services.words_custody(AccountStore::kSeededId).kind;
    (void)services.enrol(AccountStore::kSeededId);
    after = services.words_custody(AccountStore::kSeededId).kind;
  });
  worker.join();
  EXPECT_EQ(before, sealing::WordsCustodyKind::NONE);
  // Enrolling without confirming the words leaves the custody pending; the next test goes on to
  // confirm.
  EXPECT_EQ(after, sealing::WordsCustodyKind::PENDING);
  EXPECT_GT(custody_vault_->counts().calls(), 0);

  // The restoration builder is the window's until the account boundary.
  const std::shared_ptr<RestorationServiceBuilder> builder = window.restoration_builder();
  EXPECT_EQ(window.restoration_builder(), builder);
  window.clear_account_content();
  // The local pointer keeps the old builder alive, so a new one can't reuse its address and pass
  // for the same object.
  EXPECT_NE(window.restoration_builder(), builder);
}

// Sealing the account through the services the screens call: the repair
// owner's state changes reach the window on its own thread, the protection
// gate re-checks and the custody screen hears it once, for the finished
// run only (never for "running").
TEST_F(WindowProtectionHostsTest, AFinishedRepairRechecksTheGateAndReachesTheCustodyScreenOnce) {
  // Takes away the key the fixture seeded, so that enrolment in this test creates the account's
  // first one.
  backend_.keys().with([](test_support::fake_backend::KeyStore::Data& data) {
    data.accounts[AccountStore::kSeededId].user_key.reset();
  });
  MainWindow& window = build_signed_out();
  sign_in(window);
  ASSERT_TRUE(process_until([&] { return !window.key_status_refresh().in_flight(); }));
  std::vector<std::pair<std::string, std::uint64_t>> changes;
  window.set_sealing_repair_receiver([&](const std::string& account, std::uint64_t generation) {
    // Goes into the same list as the gate's entries, which lets the end of the test compare their
    // order.
    events_.push_back("screen");
    changes.emplace_back(account, generation);
  });
  CustodySealingActions& services = window.protection_services();
  // Starts as a failure because the assertions inside the thread return from the lambda only. If
  // one of them fails, the value stays as it is and the check after the join stops the test.
  custody::EnrolmentOutcome confirmed = custody::EnrolmentOutcome::STORAGE_FAILURE;
  std::thread enrol([&] {
    sealing::EnrolResult result = services.enrol(AccountStore::kSeededId);
    auto* handle = std::get_if<std::shared_ptr<sealing::EnrolmentHandle>>(&result);
    ASSERT_TRUE(handle);
    auto words = std::dynamic_pointer_cast<WordsEnrolment>(*handle);
    ASSERT_TRUE(words);
    // Types back exactly the words that the enrolment is holding, which is what lets the
    // confirmation succeed.
    words->set_typed_words(words->pending().words().text());
    confirmed = services.confirm(*words);
  });
  enrol.join();
  ASSERT_EQ(confirmed, custody::EnrolmentOutcome::FULL);
  // The flight at sign-in ran while the account had no key. A new one must bring the reading to
  // KEY before sealing begins.
  window.key_status_refresh().start_key_status_refresh();
  ASSERT_TRUE(process_until([&] {
    return !window.key_status_refresh().in_flight() &&
           window.key_status_refresh().reader().key_status().state() == custody::KeyStatusState::KEY;
  }));

  sealing::SealingActions sealed;
  // The three calls run in this order on one worker, as a screen would make them: refresh the
  // state, start sealing, then seal the account.
  std::thread walk([&] {
    (void)services.refresh_actions();
    (void)services.start_sealing(true, true, true);
    sealed = services.seal_account();
  });
  walk.join();
  EXPECT_EQ(sealed.copy_key, "custody.sealing.sealed");
  // The walk has ended but the event loop hasn't run since, so an empty list shows that the change
  // is queued for the window's thread and not delivered on the worker.
  EXPECT_TRUE(changes.empty());
  ASSERT_TRUE(process_until([&] { return !changes.empty(); }));
  // Another 20 turns of 5 ms, about 100 ms, give a second report time to arrive and break the
  // comparison below.
  for (int turn = 0; turn < 20; ++turn) QTest::qWait(5);
  EXPECT_EQ(
      changes,
      (std::vector<std::pair<std::string, std::uint64_t>>{{AccountStore::kSeededId, window.protection_generation()}}));
  const auto screen = std::find(events_.begin(), events_.end(), "screen");
  // Makes sure that something precedes the screen's entry, since std::prev on the first element is
  // undefined.
  ASSERT_NE(screen, events_.begin());
  // The entry directly before the screen's must be the gate's, so the gate has re-checked by the
  // time the screen hears of the repair.
  EXPECT_EQ(*std::prev(screen), "gate");
}

// Every vault and network call the hosts make for the protection screens,
// through the window as it is composed: a key-status flight, the custody
// and sealing services as a screen's worker calls them, and a restore
// dispatch on its worker thread. None runs on the GUI thread.
TEST_F(WindowProtectionHostsTest, NoVaultOrNetworkCallOfTheHostsRunsOnTheGuiThread) {
  MainWindow& window = build_signed_out();
  sign_in(window);
  ASSERT_TRUE(process_until([&] { return !window.key_status_refresh().in_flight(); }));
  // Armed only once the sign-in flight has settled, so the calls made while signing in don't enter
  // the log.
  thread_log_->arm(true);

  window.key_status_refresh().start_key_status_refresh();
  ASSERT_TRUE(process_until([&] {
    return !window.key_status_refresh().in_flight() &&
           window.key_status_refresh().reader().key_status().state() == custody::KeyStatusState::KEY;
  }));

  CustodySealingActions& services = window.protection_services();
  std::thread worker([&] {
    (void)services.words_custody(AccountStore::kSeededId);
    (void)services.refresh_actions();
    (void)services.setup_words(AccountStore::kSeededId);
  });
  worker.join();

  const std::shared_ptr<api::ElvarinClient> session = window.ensure_client();
  ASSERT_TRUE(session);
  // Taken once on the GUI thread and captured by value, so the worker's callback keeps answering
  // with the boundary that held at dispatch.
  const std::uint64_t boundary = session->credential_boundary();
  std::optional<custody::RestorationOutcome> outcome;
  auto* thread = new QThread;
  // Created without a parent because Qt refuses to move an object that has one to another thread.
  // It is therefore deleted by hand below.
  auto* restore = new CustodyRestoreWorker(
      window.key_status_refresh().shared_reader(), window.restoration_builder(), AccountStore::kSeededId,
      [boundary] { return std::optional<std::uint64_t>(boundary); }, std::nullopt, session);
  restore->moveToThread(thread);
  // The worker already belongs to the new thread, so run() executes there and not on the GUI
  // thread.
  QObject::connect(thread, &QThread::started, restore, &CustodyRestoreWorker::run);
  // Queued with the window as context, so the lambda runs on the GUI thread. The outcome is then
  // written and polled by one thread and needs no lock.
  QObject::connect(
      restore, &CustodyRestoreWorker::finished, &window,
      [&](const std::any& value) { outcome = std::any_cast<custody::RestorationOutcome>(value); },
      Qt::QueuedConnection);
  // Direct, so that quit() is called from the worker's thread as soon as it finishes. The QThread
  // object itself belongs to the GUI thread, and a quit queued there could still be pending when
  // wait() blocks that thread.
  QObject::connect(restore, &CustodyRestoreWorker::finished, thread, &QThread::quit, Qt::DirectConnection);
  thread->start();
  ASSERT_TRUE(process_until([&] { return outcome.has_value(); }));
  // Both objects may be deleted only after the thread has stopped; deleting a running QThread
  // aborts the program.
  thread->wait();
  delete restore;
  delete thread;
  thread_log_->arm(false);

  const std::thread::id gui = std::this_thread::get_id();
  const std::set<std::thread::id> vault = thread_log_->vault();
  const std::set<std::thread::id> network = thread_log_->network();
  // Without entries the two zero counts below would hold for no reason, so both logs must have
  // caught something.
  EXPECT_FALSE(vault.empty());
  EXPECT_FALSE(network.empty());
  EXPECT_EQ(vault.count(gui), 0u);
  EXPECT_EQ(network.count(gui), 0u);
  EXPECT_GE(backend_.requests_to("GET", "/v1/keys/user").size(), 1u);
  EXPECT_GE(backend_.requests_to("GET", "/v1/me/content-mode").size(), 1u);
}

}  // namespace
}  // namespace elvarin::ui

namespace elvarin::ui {
namespace {

// Builds one journal entry for the zero-access account. Only the id and the time vary, so a test
// can tell entries apart by these two alone.
core::json::Value journal_event(std::string id, std::string occurred) {
  return core::json::Value{{"event_id", std::move(id)},
                           {"account_id", AccountStore::kZeroAccessId},
                           {"event_type", "custody.enabled"},
                           {"custodian_class", "member_device"},
                           {"custodian_id", "c-1"},
                           {"generation", 1},
                           {"occurred_at", std::move(occurred)},
                           {"request_id", "r-1"},
                           {"organization_id", nullptr}};
}

// The fake backend's zero-access account: its content must be protected,
// and the custody journal that the first-run page reads pages newest first.
class ZeroAccessBackendTest : public api::BackendClientTest {
 protected:
  // Takes the account's tokens straight from the backend's store, so the client is signed in
  // without a login exchange. The remaining options are the base fixture's.
  std::shared_ptr<api::ElvarinClient> zero_access_client() {
    const test_support::fake_backend::FakeTokenPair tokens =
        backend.accounts().account(AccountStore::kZeroAccessId)->tokens;
    api::ClientOptions built = options();
    built.token_store = std::make_shared<api::InMemoryTokenStore>(
        api::TokenPair{tokens.access_token, tokens.refresh_token, std::chrono::seconds(tokens.expires_in)});
    return std::make_shared<api::ElvarinClient>(std::move(built));
  }
};

TEST_F(ZeroAccessBackendTest, RequiresProtectionAndHasNoKeyYet) {
  std::shared_ptr<api::ElvarinClient> client = zero_access_client();
  api::KeyClientPipeline pipeline(client);
  api::KeyRoutes routes(pipeline);
  const core::json::Value mode = routes.fetch_content_mode(client->credential_boundary());
  EXPECT_EQ(mode.at("account_id"), AccountStore::kZeroAccessId);
  EXPECT_EQ(mode.at("content_mode"), "plaintext");
  // The mode still reads "plaintext" while the requirement is set: the two are separate fields,
  // and the requirement doesn't change the mode by itself.
  EXPECT_EQ(mode.at("sealing_required"), true);
  // An account without a key is reported as an API error, not as an empty body.
  EXPECT_THROW((void)routes.fetch_user_key(client->credential_boundary()), api::ElvarinAPIError);
}

TEST_F(ZeroAccessBackendTest, TheCustodyJournalPagesNewestFirst) {
  backend.keys().with([](test_support::fake_backend::KeyStore::Data& data) {
    std::vector<core::json::Value>& events = data.accounts[AccountStore::kZeroAccessId].crypto_events;
    // Appends e-0, e-1 and e-2 on consecutive days, oldest first. The page must therefore come
    // back reversed, with e-2 in front, and can't pass by echoing the stored order. The
    // single-digit day limits the loop to nine entries.
    for (int index = 0; index < 3; ++index) {
      events.push_back(
          journal_event("e-" + std::to_string(index), "2026-03-0" + std::to_string(index + 1) + "T05:06:07Z"));
    }
  });
  sealing::CryptoEventsClient journal(std::make_shared<sealing::ClientCryptoEventsTransport>(zero_access_client()));
  const sealing::CryptoEventPage page = journal.fetch_page();
  ASSERT_EQ(page.events.size(), 3u);
  EXPECT_EQ(page.events.front().event_id, "e-2");
  EXPECT_EQ(page.events.back().event_id, "e-0");
  // No cursor means that the first page held the whole journal, which fits the single request
  // counted below.
  EXPECT_FALSE(page.next_cursor);
  const auto requests = backend.requests_to("GET", "/v1/me/crypto-events");
  ASSERT_EQ(requests.size(), 1u);
  // The seeded account's journal is its own, and empty.
  sealing::CryptoEventsClient seeded(
      std::make_shared<sealing::ClientCryptoEventsTransport>(std::make_shared<api::ElvarinClient>(options())));
  EXPECT_TRUE(seeded.fetch_page().events.empty());
}

}  // namespace
}  // namespace elvarin::ui
