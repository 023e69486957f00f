// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
// The window's custody and sealing services over the real custody store,
// enrolment service and sealing transition, a scripted vault and the fake
// backend's key and sealing routes: the offered actions, enrolment from
// words to full custody, what a failing vault or an account switch leaves
// behind, and the thread every vault and network call runs on.
#include "ui/window/protection/custody_sealing_services.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <ostream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "api/client_test_support.h"
#include "api/routes/key_routes.h"
#include "api/routes/key_routes_client.h"
#include "api_errors/client_refusals.h"
#include "core/diagnostics/runtime_logging.h"
#include "core/uuid7.h"
#include "crypto/recovery_blob.h"
#include "custody/custody_error.h"
#include "custody/custody_operation_guard.h"
#include "custody/custody_store_fixtures.h"
#include "sealing/account_mode_latch.h"
#include "sealing/content_mode_provider.h"
#include "security/key_vault_error.h"
#include "support/child_process.h"
#include "support/fake_backend/key_store.h"
#include "support/file_vault.h"
#include "support/temp_dir.h"
#include "ui/window/protection/restoration_host.h"

namespace elvarin::ui {
namespace {

using custody::CustodyPurpose;
using custody::CustodyState;
using custody::EnrolmentOutcome;
using sealing::SealingActions;
using sealing::StageKind;
using sealing::TransitionFault;
using sealing::TransitionStage;
using sealing::WordsCustodyKind;

// Tests sign in as the account the fake backend is seeded with, so data.accounts[kAccount] in the
// backend's key store is the same account the services act for.
const std::string kAccount = test_support::fake_backend::AccountStore::kSeededId;
// Stands in as the signed-in account after a switch. Nothing is enrolled for it, so a request or
// record that shows up after the switch can only belong to kAccount.
constexpr const char* kOtherAccount = "0190b5a8-7b1e-7c3d-9f00-000000000002";

// The offered actions for each stage, custody state and key flag.
struct ActionsCase {
  // Becomes the test's suffix through the generator at the end of the instantiation, so it must be
  // unique within the table and made of letters, digits and underscores.
  const char* name;
  TransitionStage stage;
  CustodyState state;
  bool key_current;
  // The first brace holds the offered actions and the second value the key of the text shown with
  // them, so a row fixes both at once.
  SealingActions expected;
  // Found by argument-dependent lookup. Without it a failing row would be printed as raw bytes
  // instead of its name.
  friend void PrintTo(const ActionsCase& c, std::ostream* out) { *out << c.name; }
};

class SealingActionsTable : public ::testing::TestWithParam<ActionsCase> {};

TEST_P(SealingActionsTable, OffersWhatTheStageAllows) {
  const ActionsCase& item = GetParam();
  EXPECT_EQ(sealing_actions(item.stage, item.state, item.key_current), item.expected);
}

// Sets just the kind and the fault and leaves the stage's other fields at their defaults, so a row
// depends on nothing else. The fault counts for UNKNOWN: with OFFLINE the expected text is
// "custody.sealing.offline", without one "custody.sealing.unknown".
TransitionStage at(StageKind kind, std::optional<TransitionFault> fault = std::nullopt) {
  TransitionStage stage;
  stage.kind = kind;
  stage.fault = fault;
  return stage;
}

// The rows also fix which input wins. V2_READY with pending custody still answers
// "custody_pending" and offers "setup", while the same stage with full custody answers "v2Ready".
// NOT_STARTED with full custody offers "prepare" when the key is current and falls back to
// "custody_blocked" when it is not. Every row keeps "refresh", so the user can always ask again.
INSTANTIATE_TEST_SUITE_P(Stages, SealingActionsTable,
                         ::testing::Values(ActionsCase{"not_started_full",
                                                       at(StageKind::NOT_STARTED),
                                                       CustodyState::FULL,
                                                       true,
                                                       {{"refresh", "prepare"}, "custody.sealing.notStarted"}},
                                           ActionsCase{"migrating_full",
                                                       at(StageKind::MIGRATING),
                                                       CustodyState::FULL,
                                                       true,
                                                       {{"refresh", "seal"}, "custody.sealing.migrating"}},
                                           ActionsCase{"sealed_full",
                                                       at(StageKind::SEALED),
                                                       CustodyState::FULL,
                                                       true,
                                                       {{"refresh", "ready"}, "custody.sealing.sealed"}},
                                           ActionsCase{"full_key_not_current",
                                                       at(StageKind::NOT_STARTED),
                                                       CustodyState::FULL,
                                                       false,
                                                       {{"refresh"}, "custody.sealing.custody_blocked"}},
                                           ActionsCase{"uk_only",
                                                       at(StageKind::MIGRATING),
                                                       CustodyState::UK_ONLY,
                                                       true,
                                                       {{"refresh"}, "custody.sealing.custody_blocked"}},
                                           ActionsCase{"no_custody",
                                                       at(StageKind::NOT_STARTED),
                                                       CustodyState::NONE,
                                                       false,
                                                       {{"refresh", "setup"}, "custody.sealing.notStarted"}},
                                           ActionsCase{"pending",
                                                       at(StageKind::MIGRATING),
                                                       CustodyState::PENDING,
                                                       false,
                                                       {{"refresh", "setup"}, "custody.sealing.custody_pending"}},
                                           ActionsCase{"v2_ready_pending",
                                                       at(StageKind::V2_READY),
                                                       CustodyState::PENDING,
                                                       false,
                                                       {{"refresh", "setup"}, "custody.sealing.custody_pending"}},
                                           ActionsCase{"v2_ready_full",
                                                       at(StageKind::V2_READY),
                                                       CustodyState::FULL,
                                                       true,
                                                       {{"refresh"}, "custody.sealing.v2Ready"}},
                                           ActionsCase{"in_progress",
                                                       at(StageKind::SEALING_IN_PROGRESS),
                                                       CustodyState::FULL,
                                                       true,
                                                       {{"refresh"}, "custody.sealing.sealingInProgress"}},
                                           ActionsCase{"unknown_offline",
                                                       at(StageKind::UNKNOWN, TransitionFault::OFFLINE),
                                                       CustodyState::FULL,
                                                       true,
                                                       {{"refresh"}, "custody.sealing.offline"}},
                                           ActionsCase{"unknown_bare",
                                                       at(StageKind::UNKNOWN),
                                                       CustodyState::FULL,
                                                       true,
                                                       {{"refresh"}, "custody.sealing.unknown"}}),
                         [](const auto& info) { return std::string(info.param.name); });

// Forwards to the scripted vault and records the thread of every call.
class ThreadRecordingVault final : public security::KeyVault {
 public:
  // Shares the inner vault with the fixture: the services see just this wrapper, while a test goes
  // on scripting failures and reading call counts on the ScriptedVault underneath.
  explicit ThreadRecordingVault(std::shared_ptr<custody::ScriptedVault> inner) : inner_(std::move(inner)) {}
  // The thread is noted before the call is forwarded, here and in the two changes below, so a call
  // that ends in an exception is recorded as well.
  std::optional<security::SecureBytes> get_secret(std::string_view name) override {
    note();
    return inner_->get_secret(name);
  }
  void set_secret(std::string_view name, std::string_view value) override {
    note();
    inner_->set_secret(name, value);
  }
  void delete_secret(std::string_view name) override {
    note();
    inner_->delete_secret(name);
  }
  // Returns a copy made under the lock, so the caller can compare it while other threads may still
  // be adding to the original.
  std::set<std::thread::id> threads() {
    std::lock_guard lock(mutex_);
    return threads_;
  }

 private:
  // A set folds repeated calls from one thread into one entry. Comparing it with a set of one id
  // therefore shows both that calls were made and that no other thread made one.
  void note() {
    std::lock_guard lock(mutex_);
    threads_.insert(std::this_thread::get_id());
  }
  std::shared_ptr<custody::ScriptedVault> inner_;
  std::mutex mutex_;
  std::set<std::thread::id> threads_;
};

// Forwards to libcurl and records the thread of every request.
class ThreadRecordingTransport final : public net::HttpTransport {
 public:
  // The mutex and the set belong to the fixture and are held by reference, because the client gets
  // a factory that builds a new transport on each call. However many are built, they all add to
  // the same set, which has to outlive their last request.
  ThreadRecordingTransport(std::mutex& mutex, std::set<std::thread::id>& threads) : mutex_(mutex), threads_(threads) {}
  net::ExchangeEnd send(const net::HttpRequest& request, net::ResponseHandler& handler) override {
    {
      // The inner block releases the mutex before the request goes out, so a slow exchange does
      // not hold up another thread that wants to record itself or a test that reads the set.
      std::lock_guard lock(mutex_);
      threads_.insert(std::this_thread::get_id());
    }
    return inner_.send(request, handler);
  }
  // Aborting, closing and the network query are forwarded without a note, so the set holds just
  // the threads that sent a request.
  void abort_in_flight() noexcept override { inner_.abort_in_flight(); }
  void close() override { inner_.close(); }
  bool is_network() const noexcept override { return inner_.is_network(); }

 private:
  std::mutex& mutex_;
  std::set<std::thread::id>& threads_;
  net::CurlTransport inner_;
};

// Two locks with different jobs. "lock" is handed to the services as their custody action lock.
// "mutex" guards the values and recordings that the repair owner's threads reach through
// repair_session() and repair_listener() while a test runs. "mutex" is not recursive, so a method
// that holds it must not call another one that takes it.
class FakeServicesHost final : public CustodyServicesHost {
 public:
  std::recursive_mutex& custody_action_lock() override { return lock; }
  // An empty answer means signed out. set_owner() changes it in mid-test, which is how the tests
  // play a sign-out or a switch of account.
  std::optional<std::string> account_of_record() override {
    std::lock_guard guard(mutex);
    return owner;
  }
  std::shared_ptr<api::ElvarinClient> session_client() override {
    std::lock_guard guard(mutex);
    return client;
  }
  // A set vault_failure makes the opening of the vault fail, before a single read.
  // ScriptedVault::fail_reads() is the other case: the vault opens and the read fails.
  std::shared_ptr<security::KeyVault> custody_vault() override {
    if (vault_failure) std::rethrow_exception(vault_failure);
    return vault;
  }
  std::optional<std::filesystem::path> checkpoints_folder() override { return checkpoints; }
  custody::CustodyStore::CrashPoint crash_point() override { return crash; }
  std::uint64_t protection_generation() override { return generation; }
  bool shutdown_in_progress() override { return false; }
  std::shared_ptr<sealing::ContentModeProvider> content_mode() override { return provider; }
  custody::KeyStatusReader& key_status() override { return *reader; }
  // Turns the status the reader holds into the form custody compares a record with. It starts no
  // request itself, so a test that needs a current key calls reader->refresh() first.
  std::optional<custody::CustodyKeyFetch> key_status_fetch() override {
    const custody::KeyStatus status = reader->key_status();
    // An account without a registered key is an empty answer, which differs from a key that could
    // not be read: any status other than KEY or NOT_REGISTERED becomes UNAVAILABLE below.
    if (status.state() == custody::KeyStatusState::NOT_REGISTERED) return std::nullopt;
    custody::CustodyKeyFetch fetch;
    fetch.state =
        status.state() == custody::KeyStatusState::KEY ? custody::FetchState::KEY : custody::FetchState::UNAVAILABLE;
    fetch.rrev = status.rrev();
    fetch.blob_digest = status.blob_digest();
    fetch.key_version = status.key_version();
    return fetch;
  }
  bool rotation_raised() override { return false; }
  sealing::SealingRepairOwners& sealing_repair_owners() override { return owners; }
  // Keeps each binding in order. An empty list lets the signed-out test show that no operation got
  // as far as binding an account.
  void bound_account(const std::string& account_id) override {
    std::lock_guard guard(mutex);
    bound.push_back(account_id);
  }
  void observe_local_key(const std::string&, const std::string& key_id, std::uint64_t) override {
    std::lock_guard guard(mutex);
    observed_key = key_id;
  }
  void forget_local_key() override {}
  // The returned function is called later, from the repair owner's side, and compares the current
  // client with the one it was made for by pointer. A sign-out or a replaced client gives an empty
  // session, which tells the owner that its session is over.
  std::function<std::optional<sealing::RepairSession>()> repair_session(
      std::shared_ptr<api::ElvarinClient> bound) override {
    return [this, bound]() -> std::optional<sealing::RepairSession> {
      const std::optional<std::string> account = account_of_record();
      // account_of_record() and session_client() each take the mutex for themselves, so this
      // function must not hold it when it calls them.
      if (!account || session_client() != bound) return std::nullopt;
      return sealing::RepairSession{*account, generation};
    };
  }
  // The listener adds each state from whatever thread reports it. Tests must hold "mutex" when
  // they read repair_states, and they either look at the last state or search the whole list.
  std::function<void(sealing::RepairOwnerState)> repair_listener(const std::string&, std::uint64_t,
                                                                 std::shared_ptr<api::ElvarinClient>) override {
    return [this](sealing::RepairOwnerState state) {
      std::lock_guard guard(mutex);
      repair_states.push_back(state);
    };
  }
  // Records the account for each acknowledgement the services report, so a test can tell a
  // reported acknowledgement from one that was merely stored.
  void backup_ack_recorded(const std::string& account_id) override {
    std::lock_guard guard(mutex);
    acks.push_back(account_id);
  }
  // Left at its default except in the test of a broken confirmation read, which puts in a function
  // that counts and returns at once.
  sealing::RepairWait repair_wait() override { return wait; }

  void set_owner(std::optional<std::string> id) {
    std::lock_guard guard(mutex);
    owner = std::move(id);
  }

  std::recursive_mutex lock;
  std::mutex mutex;
  std::optional<std::string> owner = kAccount;
  std::shared_ptr<api::ElvarinClient> client;
  std::shared_ptr<security::KeyVault> vault;
  // When set, custody_vault() throws it instead of answering. A null pointer, the default, means
  // the vault opens.
  std::exception_ptr vault_failure;
  std::optional<std::filesystem::path> checkpoints;
  // Called with the name of each durable step. The crash tests use it first to list the steps and
  // then to end a child process at one of them.
  custody::CustodyStore::CrashPoint crash;
  std::uint64_t generation = 0;
  std::shared_ptr<sealing::ContentModeProvider> provider;
  std::shared_ptr<custody::KeyStatusReader> reader;
  sealing::SealingRepairOwners owners;
  std::vector<std::string> bound;
  std::vector<std::string> acks;
  std::vector<sealing::RepairOwnerState> repair_states;
  std::optional<std::string> observed_key;
  sealing::RepairWait wait;
};

class CustodySealingServicesTest : public api::BackendClientTest {
 protected:
  // The order matters. The base class must be set up before options() is asked for the client's
  // options, the client must exist before the pipeline built on it, and the reader must be in the
  // host before an operation asks key_status() for it, since that dereferences the pointer.
  void SetUp() override {
    BackendClientTest::SetUp();
    api::ClientOptions client_options = options();
    // A factory, so each transport the client asks for is a recording one that writes to the
    // fixture's shared set.
    client_options.transport = [this] {
      return std::make_unique<ThreadRecordingTransport>(network_mutex, network_threads);
    };
    host.client = std::make_shared<api::ElvarinClient>(std::move(client_options));
    host.vault = recording;
    host.checkpoints = temp.path() / "checkpoints";
    latch = std::make_unique<sealing::AccountModeLatch>(temp.path() / "Elvarin.AccountMode");
    sealing::ContentModeProviderOptions provider;
    provider.account_provider = [this] { return host.account_of_record(); };
    // The provider gets a raw pointer, so the latch must outlive it. The fixture declares latch
    // before host, and members are destroyed in reverse order, so the provider's owner goes first.
    provider.latch = latch.get();
    provider.warn = [](std::string_view) {};
    host.provider = std::make_shared<sealing::ContentModeProvider>(std::move(provider));
    // This pipeline and its routes serve the key status reader's fetch. The services are given the
    // host alone and take their client from there.
    pipeline = std::make_unique<api::KeyClientPipeline>(host.client);
    routes = std::make_unique<api::KeyRoutes>(*pipeline);
    custody::KeyStatusReader::Ports ports;
    ports.account_provider = [this] { return host.account_of_record(); };
    ports.fetch_user_key = [this](const std::string&) { return routes->fetch_user_key(); };
    // No account is reported as sealed to the reader, so its answers rest on the fetched key
    // alone.
    ports.sealed_account_provider = [](const std::string&) { return false; };
    host.reader = std::make_shared<custody::KeyStatusReader>(std::move(ports));
    services = std::make_unique<CustodySealingServices>(host);
  }
  void TearDown() override {
    // The services go first, so nothing is left that could start another repair owner while the
    // running ones are being cancelled.
    services.reset();
    // The owners' threads read the host: they end before it goes.
    (void)host.owners.cancel_all(std::chrono::steady_clock::now() + std::chrono::seconds(10));
    BackendClientTest::TearDown();
  }

  // enrol() answers either a handle or the outcome that refused it. This helper returns a value,
  // so it cannot use ASSERT, which needs a void function. It records the failure and returns null,
  // and each caller has to check the handle before using it.
  std::shared_ptr<WordsEnrolment> enrolled() {
    sealing::EnrolResult result = services->enrol(kAccount);
    auto* handle = std::get_if<std::shared_ptr<sealing::EnrolmentHandle>>(&result);
    if (!handle) {
      ADD_FAILURE() << "enrol answered " << std::get<EnrolmentOutcome>(result);
      return nullptr;
    }
    // The services answer the general handle type. The cast gets back the type that carries the
    // pending words and accepts the typed ones, and is null if the handle is of another kind.
    return std::dynamic_pointer_cast<WordsEnrolment>(*handle);
  }
  // Reads the stored record through a store of its own over the scripted vault, past the recording
  // wrapper, so that a check adds no thread to the recorded set. It sees what the services wrote
  // only while host.vault leads to this same vault.
  std::optional<custody::CustodyRecord> live() {
    custody::CustodyStore::Options options;
    options.checkpoints_folder = host.checkpoints;
    custody::CustodyStore store(scripted, std::move(options));
    return store.read_record(kAccount, CustodyPurpose::RECOVERY);
  }
  // Counts the key registrations the backend has received. It must stay at 0 up to a successful
  // confirm.
  std::size_t key_posts() { return backend.requests_to("POST", "/v1/keys/user").size(); }

  test_support::TempDir temp;
  std::shared_ptr<custody::ScriptedVault> scripted = std::make_shared<custody::ScriptedVault>();
  // Built from "scripted" in its initializer, so it has to stay declared after it: members are
  // initialised in the order of declaration.
  std::shared_ptr<ThreadRecordingVault> recording = std::make_shared<ThreadRecordingVault>(scripted);
  std::unique_ptr<sealing::AccountModeLatch> latch;
  std::unique_ptr<api::KeyClientPipeline> pipeline;
  std::unique_ptr<api::KeyRoutes> routes;
  std::mutex network_mutex;
  std::set<std::thread::id> network_threads;
  FakeServicesHost host;
  std::unique_ptr<CustodySealingServices> services;
};

TEST_F(CustodySealingServicesTest, SignedOutEverySealingOperationAsksForSignInAndBindsNothing) {
  host.set_owner(std::nullopt);
  // The action list is empty, without even "refresh": there is no account a refresh could read.
  const SealingActions sign_in{{}, "custody.sealing.signInNeeded"};
  EXPECT_EQ(services->refresh_actions(), sign_in);
  EXPECT_EQ(services->start_sealing(true, true, false), sign_in);
  EXPECT_EQ(services->seal_account(), sign_in);
  EXPECT_EQ(services->mark_sealed_v2_ready(), sign_in);
  EXPECT_EQ(services->words_custody(kAccount).kind, WordsCustodyKind::UNAVAILABLE);
  // enrol() answers its other alternative here, an outcome instead of a handle. std::get throws if
  // that were not so, which fails the test as well.
  EXPECT_EQ(std::get<EnrolmentOutcome>(services->enrol(kAccount)), EnrolmentOutcome::BOUNDARY_CHANGED);
  EXPECT_TRUE(host.bound.empty());
  // Zero calls show that the missing account is noticed before the vault is touched, not after a
  // read that found nothing.
  EXPECT_EQ(scripted->counts().calls(), 0);
  // bind() called directly throws, while the operations above turn the same state into an answer
  // the window can show.
  EXPECT_THROW(services->bind(), CustodySealingServices::NoActiveSession);
}

// Follows the record from NONE to PENDING on enrol() and to FULL on confirm(). The key is
// registered with the server in the second step alone: key_posts() is 0 while the words are
// pending and 1 once they are confirmed.
TEST_F(CustodySealingServicesTest, EnrolmentConfirmsIntoFullCurrentCustody) {
  EXPECT_EQ(services->words_custody(kAccount).kind, WordsCustodyKind::NONE);
  const std::shared_ptr<WordsEnrolment> handle = enrolled();
  ASSERT_TRUE(handle);
  EXPECT_EQ(services->words_custody(kAccount).kind, WordsCustodyKind::PENDING);
  EXPECT_EQ(key_posts(), 0u);

  // The words typed back are taken from the handle itself, so they match the pending ones exactly.
  handle->set_typed_words(handle->pending().words().text());
  ASSERT_EQ(services->confirm(*handle), EnrolmentOutcome::FULL);
  EXPECT_EQ(live()->metadata().state, CustodyState::FULL);
  EXPECT_EQ(key_posts(), 1u);

  // With a fresh reading of the registered key the verdict is current.
  ASSERT_EQ(host.reader->refresh(kAccount), custody::RefreshDispatch::STARTED);
  const sealing::WordsCustody custody = services->words_custody(kAccount);
  EXPECT_EQ(custody.kind, WordsCustodyKind::FULL);
  EXPECT_TRUE(custody.current);
  // The same key id has to come back from the custody answer, from the host's observation and,
  // further down, from the backup acknowledgement. This ties all three to the key that was just
  // enrolled.
  EXPECT_EQ(custody.key_id, handle->pending().key_id());
  EXPECT_EQ(host.observed_key, handle->pending().key_id());
  EXPECT_TRUE(services->local_verdict()->key_current);

  EXPECT_TRUE(services->record_backup_ack(kAccount, std::nullopt));
  const std::optional<custody::BackupAck> ack = services->backup_ack(kAccount);
  ASSERT_TRUE(ack);
  EXPECT_EQ(ack->key_id, handle->pending().key_id());
  EXPECT_EQ(host.acks, std::vector<std::string>{kAccount});
}

// A phrase other than the pending one must leave everything as enrol() left it. No key reaches the
// server and the record stays PENDING, so the user can try again with the right words.
TEST_F(CustodySealingServicesTest, WrongTypedWordsRegisterNothing) {
  const std::shared_ptr<WordsEnrolment> handle = enrolled();
  ASSERT_TRUE(handle);
  handle->set_typed_words(
      "abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon "
      "abandon about");
  EXPECT_NE(services->confirm(*handle), EnrolmentOutcome::FULL);
  EXPECT_EQ(key_posts(), 0u);
  EXPECT_EQ(live()->metadata().state, CustodyState::PENDING);
}

// The vault refuses the promotion's first write: the refusal is the
// enrolment's, and the record is still the pending one, never a half-full
// one.
struct VaultFailureCase {
  const char* name;
  // Builds the exception when the test runs. The table itself holds only functions, so each test
  // throws an exception made for it.
  std::function<std::exception_ptr()> failure;
  EnrolmentOutcome outcome;
  friend void PrintTo(const VaultFailureCase& c, std::ostream* out) { *out << c.name; }
};

// The fixture already derives from a gtest test class, so the parameter comes in through
// WithParamInterface. Deriving from TestWithParam as well would bring in a second Test base.
class VaultFailureDuringConfirm : public CustodySealingServicesTest,
                                  public ::testing::WithParamInterface<VaultFailureCase> {};

TEST_P(VaultFailureDuringConfirm, LeavesPendingCustodyAndRefuses) {
  const std::shared_ptr<WordsEnrolment> handle = enrolled();
  ASSERT_TRUE(handle);
  handle->set_typed_words(handle->pending().words().text());
  // Set after enrolled() has finished, so the enrolment's own writes go through and change number
  // 1 is the first one confirm() makes.
  scripted->fail_change_number(1, GetParam().failure());
  EXPECT_EQ(services->confirm(*handle), GetParam().outcome);
  // Lifts the scripted failure before live() goes to the same vault, so the check reads the stored
  // record and does not run into the failure.
  scripted->heal();
  const std::optional<custody::CustodyRecord> record = live();
  ASSERT_TRUE(record);
  EXPECT_EQ(record->metadata().state, CustodyState::PENDING);
  // The key id shows that this is still the same enrolment and not a new pending record written in
  // its place.
  EXPECT_EQ(record->key_id(), handle->pending().key_id());
}

// The two failures must stay apart in the answer. A vault that needs the user's interaction gives
// VAULT_LOCKED, one that is unavailable gives STORAGE_FAILURE.
INSTANTIATE_TEST_SUITE_P(
    Failures, VaultFailureDuringConfirm,
    ::testing::Values(VaultFailureCase{"locked",
                                       [] { return std::make_exception_ptr(security::KeyVaultInteractionRequired()); },
                                       EnrolmentOutcome::VAULT_LOCKED},
                      VaultFailureCase{"unavailable",
                                       [] { return std::make_exception_ptr(security::KeyVaultUnavailable(0)); },
                                       EnrolmentOutcome::STORAGE_FAILURE}),
    [](const auto& info) { return std::string(info.param.name); });

// The words are right and typed in time; the owner alone changes before confirm(). The handle
// belongs to the account it was made for, so the confirm is refused before a key is sent.
TEST_F(CustodySealingServicesTest, AnAccountSwitchBeforeConfirmSendsNothingForTheOldAccount) {
  const std::shared_ptr<WordsEnrolment> handle = enrolled();
  ASSERT_TRUE(handle);
  handle->set_typed_words(handle->pending().words().text());
  host.set_owner(std::string(kOtherAccount));
  EXPECT_EQ(services->confirm(*handle), EnrolmentOutcome::BOUNDARY_CHANGED);
  EXPECT_EQ(key_posts(), 0u);
  EXPECT_EQ(services->words_custody(kAccount).kind, WordsCustodyKind::UNAVAILABLE);
  // The services are still bound to the first account, so asking for the local verdict throws
  // instead of answering for whoever is signed in now.
  EXPECT_THROW((void)services->local_verdict(), CustodySealingServices::AccountChanged);
}

// The same failed read is told in two ways. The sealing operation answers "vault_locked" with no
// action to offer, and words_custody() answers UNREADABLE. It must not answer NONE, which would
// read as an account without custody and invite a new enrolment.
TEST_F(CustodySealingServicesTest, ALockedVaultAnswersVaultLockedForSealing) {
  scripted->fail_reads(std::make_exception_ptr(security::KeyVaultInteractionRequired()));
  EXPECT_EQ(services->refresh_actions(), (SealingActions{{}, "custody.sealing.vault_locked"}));
  EXPECT_EQ(services->words_custody(kAccount).kind, WordsCustodyKind::UNREADABLE);
}

// The runtime log in a private folder, read back by event.
class RuntimeLogReader {
 public:
  // Runtime logging is shared by the whole process, so what an earlier test configured is reset
  // before this folder is set, and the destructor resets it again. Two readers at once would undo
  // each other.
  explicit RuntimeLogReader(std::filesystem::path folder) : folder_(std::move(folder)) {
    core::diagnostics::reset_runtime_logging_for_tests();
    core::diagnostics::RuntimeLogOptions options;
    options.folder = folder_;
    options.app_version = "1.0.0";
    configured_ = core::diagnostics::configure_runtime_logging(options);
  }
  ~RuntimeLogReader() { core::diagnostics::reset_runtime_logging_for_tests(); }
  bool configured() const { return configured_; }
  // Every record of `event`, without the envelope keys; the raw lines too.
  std::vector<nlohmann::ordered_json> records(std::string_view event, std::string* raw = nullptr) const {
    std::vector<nlohmann::ordered_json> out;
    std::ifstream in(folder_ / "desktop-runtime.jsonl");
    for (std::string line; std::getline(in, line);) {
      // Appended before the event is compared, so "raw" holds each line of the log, including
      // those of other events.
      if (raw) *raw += line + "\n";
      auto record = nlohmann::ordered_json::parse(line);
      if (record.value("event", "") != event) continue;
      // These keys are dropped so that a whole record can be compared as text: the time values
      // differ from run to run.
      for (const char* key : {"schema", "ts", "monotonic_ms", "app_version"}) record.erase(key);
      out.push_back(std::move(record));
    }
    return out;
  }

 private:
  std::filesystem::path folder_;
  bool configured_ = false;
};

// A sealing operation that fails outside the vault's and custody's own
// refusals writes one "custody.sealing.failed" line with the failure's
// class and the operation, never its text; the vault's and custody's
// refusals answer their copy and write nothing.
struct SealingFailureCase {
  const char* name;
  std::function<std::exception_ptr()> failure;
  const char* operation;
  // The text key the window gets, expected together with an empty action list. Several failures
  // share one key, so the log line is what tells them apart.
  const char* copy_key;
  const char* logged_class;  // null: no line
  friend void PrintTo(const SealingFailureCase& c, std::ostream* out) { *out << c.name; }
};

class SealingFailureDiagnostics : public CustodySealingServicesTest,
                                  public ::testing::WithParamInterface<SealingFailureCase> {};

// Names the operation the way the log does, so one string in the table both picks the call and is
// expected in the line. Any other name, "refresh" among them, runs refresh_actions().
SealingActions run_operation(CustodySealingServices& services, std::string_view operation) {
  if (operation == "start_sealing") return services.start_sealing(true, true, false);
  if (operation == "seal_account") return services.seal_account();
  if (operation == "mark_sealed_v2_ready") return services.mark_sealed_v2_ready();
  return services.refresh_actions();
}

TEST_P(SealingFailureDiagnostics, LogsOnlyTheClassAndOperationOfAnUnexpectedFailure) {
  const SealingFailureCase& item = GetParam();
  RuntimeLogReader log(temp.path() / "logs");
  ASSERT_TRUE(log.configured());
  // Thrown when the operation opens the vault, so each of the four operations fails at the same
  // early point whatever the stage would be.
  host.vault_failure = item.failure();
  const SealingActions answered = run_operation(*services, item.operation);
  EXPECT_EQ(answered, (SealingActions{{}, item.copy_key}));
  std::string raw;
  const std::vector<nlohmann::ordered_json> lines = log.records("custody.sealing.failed", &raw);
  if (item.logged_class == nullptr) {
    EXPECT_TRUE(lines.empty()) << raw;
    return;
  }
  ASSERT_EQ(lines.size(), 1u) << raw;
  // Comparing the dumped text of ordered JSON also fixes the order of the keys and the absence of
  // others. A field that carried the failure's message would make the texts differ.
  EXPECT_EQ(lines[0].dump(), nlohmann::ordered_json({{"event", "custody.sealing.failed"},
                                                     {"error_class", item.logged_class},
                                                     {"operation", item.operation}})
                                 .dump());
  // Searches the whole log, not just the matching line: the path in a failure's message must not
  // show up under another event either.
  EXPECT_EQ(raw.find("/home/owner"), std::string::npos);
}

// Rows that answer the same text can differ in the log. KeyVaultUnavailable answers
// "storage_failure" and is logged by its class, while a CustodyError for STORAGE_FAILURE answers
// the same and logs nothing. A std::logic_error is logged as "other", so the C++ type of such a
// failure is not named.
INSTANTIATE_TEST_SUITE_P(
    Failures, SealingFailureDiagnostics,
    ::testing::Values(
        SealingFailureCase{"vault_unavailable",
                           [] { return std::make_exception_ptr(security::KeyVaultUnavailable(0)); }, "refresh",
                           "custody.sealing.storage_failure", "KeyVaultUnavailable"},
        SealingFailureCase{"os_error_with_a_path",
                           [] { return std::make_exception_ptr(core::OSError("/home/owner/vault", EIO)); },
                           "seal_account", "custody.sealing.storage_failure", "OSError"},
        SealingFailureCase{"foreign_failure", [] { return std::make_exception_ptr(std::logic_error("/home/owner")); },
                           "mark_sealed_v2_ready", "custody.sealing.storage_failure", "other"},
        SealingFailureCase{"runtime_error", [] { return std::make_exception_ptr(core::RuntimeError("/home/owner")); },
                           "start_sealing", "custody.sealing.storage_failure", "RuntimeError"},
        SealingFailureCase{"interaction_required",
                           [] { return std::make_exception_ptr(security::KeyVaultInteractionRequired()); }, "refresh",
                           "custody.sealing.vault_locked", nullptr},
        SealingFailureCase{
            "custody_locked",
            [] { return std::make_exception_ptr(custody::CustodyError(custody::CustodyFailure::LOCKED)); },
            "seal_account", "custody.sealing.vault_locked", nullptr},
        SealingFailureCase{
            "custody_storage",
            [] { return std::make_exception_ptr(custody::CustodyError(custody::CustodyFailure::STORAGE_FAILURE)); },
            "refresh", "custody.sealing.storage_failure", nullptr}),
    [](const auto& info) { return std::string(info.param.name); });

// The first call enrols and gives the handle with the new words. The second finds the pending
// record and answers REVEAL instead of creating other words, so words the user has already written
// down stay valid.
TEST_F(CustodySealingServicesTest, SetupWordsCreatesOnceThenResumesByReveal) {
  SetupWordsResult first = services->setup_words(kAccount);
  ASSERT_TRUE(std::holds_alternative<std::shared_ptr<WordsEnrolment>>(first));
  SetupWordsResult second = services->setup_words(kAccount);
  ASSERT_TRUE(std::holds_alternative<sealing::WordsResume>(second));
  EXPECT_EQ(std::get<sealing::WordsResume>(second), sealing::WordsResume::REVEAL);
  // Without re-authentication nothing is revealed.
  EXPECT_EQ(std::get<custody::RevealOutcome>(services->reveal(kAccount, false)), custody::RevealOutcome::UNAVAILABLE);
  EXPECT_TRUE(std::holds_alternative<std::shared_ptr<WordsEnrolment>>(services->reveal(kAccount, true)));
}

// A full record whose registered key is another device's: the key is not
// current, so no sealing action is offered.
TEST_F(CustodySealingServicesTest, AnotherDevicesRegisteredKeyBlocksSealing) {
  const std::shared_ptr<WordsEnrolment> handle = enrolled();
  ASSERT_TRUE(handle);
  handle->set_typed_words(handle->pending().words().text());
  ASSERT_EQ(services->confirm(*handle), EnrolmentOutcome::FULL);
  backend.keys().with([](test_support::fake_backend::KeyStore::Data& data) {
    // The registered key is there because confirm() has just sent it. Dereferencing the optional
    // before a registration would be undefined.
    core::json::Value& key = *data.accounts[kAccount].user_key;
    key["public_key"] = "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA";
  });
  // The change was made on the server alone, so the reader has to fetch again before the verdict
  // can take it into account.
  ASSERT_EQ(host.reader->refresh(kAccount), custody::RefreshDispatch::STARTED);
  EXPECT_FALSE(services->local_verdict()->key_current);
  const SealingActions actions = services->refresh_actions();
  // The record is FULL and the account not started, which would offer "prepare" with a current
  // key. The failed key comparison leaves just "refresh", as in the "full_key_not_current" row of
  // the actions table.
  EXPECT_EQ(actions.actions, std::vector<std::string>{"refresh"});
  EXPECT_EQ(actions.copy_key, "custody.sealing.custody_blocked");
}

// A paired device's custody: the account's key without its words. Its key
// is current only when the record names the registered key id and holds
// the registered key, and its words are never current here: no words are
// set up, revealed or acknowledged, and no sealing step is offered.
struct PairedCustodyCase {
  const char* name;
  // REGISTERED is the matching case and each other value breaks one link. NONE leaves the key id
  // out, STALE_KEY_ID puts a fresh id in the record, OTHER_PRIVATE_KEY keeps the right id but
  // stores another key, and OTHER_REGISTERED_KEY leaves the record right and changes the server's
  // key.
  enum class Identity { REGISTERED, NONE, STALE_KEY_ID, OTHER_PRIVATE_KEY, OTHER_REGISTERED_KEY } identity;
  bool key_current;
};

void PrintTo(const PairedCustodyCase& c, std::ostream* out) { *out << c.name; }

class PairedCustody : public CustodySealingServicesTest, public ::testing::WithParamInterface<PairedCustodyCase> {};

TEST_P(PairedCustody, TheKeyIsCurrentOnlyWhenItIsTheRegisteredOne) {
  using Identity = PairedCustodyCase::Identity;
  // Starts from a full enrolment to get real key material and a registered key, then replaces the
  // record with a UK_ONLY one made from the same material.
  const std::shared_ptr<WordsEnrolment> handle = enrolled();
  ASSERT_TRUE(handle);
  handle->set_typed_words(handle->pending().words().text());
  ASSERT_EQ(services->confirm(*handle), EnrolmentOutcome::FULL);
  const std::optional<custody::CustodyRecord> full = live();
  ASSERT_TRUE(full && full->key_id());
  const std::optional<crypto::CustodyMaterial> material = full->custody_material(CustodyPurpose::RECOVERY);
  ASSERT_TRUE(material);

  custody::CustodyRecordFields fields;
  fields.account_id = kAccount;
  fields.state = CustodyState::UK_ONLY;
  fields.captured_at = 1.0;
  // The captured revision and digest are carried over from the full record, so the rows do not
  // differ in them and the verdict turns on the key's identity.
  fields.captured_rrev = full->metadata().captured_rrev;
  fields.captured_blob_digest = full->metadata().captured_blob_digest;
  const Identity identity = GetParam().identity;
  // Without a key id the two secrets are stored as separate fields. With one, they are packed
  // together into a custody unit beside the id and the epoch.
  if (identity == Identity::NONE) {
    fields.uk_private = material->uk.clone();
    fields.uak_seed = material->uak.clone();
  } else {
    fields.key_id = identity == Identity::STALE_KEY_ID ? core::uuid7() : *full->key_id();
    fields.key_epoch = full->key_epoch();
    // Thirty-two bytes of the value 7 serve as a private key that is not the account's. The bytes
    // are fixed, so the row behaves the same on each run.
    const security::SecureBytes other = security::SecureBytes::copy_of(std::vector<std::byte>(32, std::byte{7}));
    // Just the first part of the unit is swapped; the second stays the account's own and key_id
    // still names the registered key. A check that compared ids alone would therefore take this
    // record for current.
    fields.custody_unit = crypto::encode_custody_unit(
        identity == Identity::OTHER_PRIVATE_KEY ? other.bytes() : material->uk.bytes(), material->uak.bytes());
  }
  {
    custody::CustodyStore::Options options;
    options.checkpoints_folder = host.checkpoints;
    // Written through a store over the same vault and checkpoints folder the services use, so it
    // takes the place of the full record they stored.
    custody::CustodyStore(scripted, std::move(options)).save(custody::CustodyRecord::make(std::move(fields)));
  }
  if (identity == Identity::OTHER_REGISTERED_KEY) {
    backend.keys().with([](test_support::fake_backend::KeyStore::Data& data) {
      (*data.accounts[kAccount].user_key)["public_key"] = "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA";
    });
  }
  // Comes after the change to the server's key, so that the reader holds what each row has set up.
  ASSERT_EQ(host.reader->refresh(kAccount), custody::RefreshDispatch::STARTED);

  const std::optional<sealing::LocalVerdict> verdict = services->local_verdict();
  ASSERT_TRUE(verdict);
  EXPECT_EQ(verdict->state, CustodyState::UK_ONLY);
  EXPECT_EQ(verdict->key_current, GetParam().key_current);
  // False in the REGISTERED row too: a current key says nothing about the words. That is why the
  // checks below, from setup to acknowledgement, expect a refusal in each row.
  EXPECT_FALSE(verdict->words_current);
  EXPECT_EQ(services->local().key_current, GetParam().key_current);

  EXPECT_EQ(services->words_custody(kAccount).kind, WordsCustodyKind::UK_ONLY);
  EXPECT_EQ(std::get<custody::RevealOutcome>(services->setup_words(kAccount)), custody::RevealOutcome::UNAVAILABLE);
  EXPECT_FALSE(services->record_backup_ack(kAccount, std::nullopt));
  const SealingActions actions = services->refresh_actions();
  EXPECT_EQ(actions.actions, std::vector<std::string>{"refresh"});
  // Even with a current key the state alone blocks sealing. This agrees with the "uk_only" row of
  // the actions table, where key_current is true and just "refresh" is offered.
  EXPECT_EQ(actions.copy_key, "custody.sealing.custody_blocked");
}

INSTANTIATE_TEST_SUITE_P(
    Identities, PairedCustody,
    ::testing::Values(PairedCustodyCase{"the_registered_key", PairedCustodyCase::Identity::REGISTERED, true},
                      PairedCustodyCase{"no_key_id", PairedCustodyCase::Identity::NONE, false},
                      PairedCustodyCase{"a_stale_key_id", PairedCustodyCase::Identity::STALE_KEY_ID, false},
                      PairedCustodyCase{"another_private_key", PairedCustodyCase::Identity::OTHER_PRIVATE_KEY, false},
                      PairedCustodyCase{"another_registered_public_key",
                                        PairedCustodyCase::Identity::OTHER_REGISTERED_KEY, false}),
    [](const auto& info) { return std::string(info.param.name); });

// Enrolment, confirmation, key status and the sealing reads all run on a thread that is not the
// test's own. A call made on the test's thread or on a helper thread would add a second id to one
// of the recorded sets.
TEST_F(CustodySealingServicesTest, EveryVaultAndNetworkCallRunsOnTheCallingWorker) {
  std::thread::id worker_id;
  std::thread worker([&] {
    // Written on the worker and read after join(), which orders the two, so the variable needs no
    // lock.
    worker_id = std::this_thread::get_id();
    const std::shared_ptr<WordsEnrolment> handle = enrolled();
    // A failing ASSERT inside the lambda ends just the lambda. The thread is still joined, and the
    // checks after it then fail on what was not done.
    ASSERT_TRUE(handle);
    handle->set_typed_words(handle->pending().words().text());
    ASSERT_EQ(services->confirm(*handle), EnrolmentOutcome::FULL);
    (void)host.reader->refresh(kAccount);
    (void)services->refresh_actions();
  });
  worker.join();
  EXPECT_EQ(recording->threads(), std::set<std::thread::id>{worker_id});
  // The registration, the canonical read, the key status and the sealing
  // reads, all on the worker.
  EXPECT_GE(backend.requests_to("POST", "/v1/keys/user").size(), 1u);
  EXPECT_GE(backend.requests_to("GET", "/v1/me/content-mode").size(), 1u);
  // The vault's set is copied out under its own lock, but this one is a plain member of the
  // fixture and has to be locked by the reader.
  std::lock_guard guard(network_mutex);
  EXPECT_EQ(network_threads, std::set<std::thread::id>{worker_id});
}

// Restoration on a second device of the same account, whose words the first
// device enrolled: one service per account and boundary with its budget,
// host faults as the one refusal that spends nothing, and "restored" only
// after the custody probe agrees.
class FakeRestorationHost final : public RestorationHost {
 public:
  // Shares account, vault, checkpoints and reader with the services' host, so what a restore
  // stores is what a services object over that host reads back.
  explicit FakeRestorationHost(FakeServicesHost& services_host) : services_host_(services_host) {}
  std::optional<std::string> account_of_record() override { return services_host_.account_of_record(); }
  std::shared_ptr<security::KeyVault> custody_vault() override {
    if (vault_fails) throw custody::CustodyError(custody::CustodyFailure::STORAGE_FAILURE);
    return services_host_.vault;
  }
  std::optional<std::filesystem::path> checkpoints_folder() override { return services_host_.checkpoints; }
  custody::CustodyStore::CrashPoint crash_point() override { return {}; }
  custody::KeyStatusReader& key_status() override { return *services_host_.reader; }
  std::shared_ptr<custody::RotationFenceStore> rotation_fence_store() override { return nullptr; }
  // Tries its answers in a fixed order: the scripted failure, then the scripted answer, then a
  // real check by a new services object bound to the current account. The counter goes up first,
  // so a probe that throws counts as well.
  bool local_custody_current() override {
    ++probes;
    if (probe_fails) throw custody::CustodyError(custody::CustodyFailure::STORAGE_FAILURE);
    if (probe_answer) return *probe_answer;
    CustodySealingServices probe(services_host_);
    probe.bind();
    return probe.local_verdict()->key_current;
  }
  std::optional<std::filesystem::path> pairing_root() override { return pairing; }
  // Reduces each result to a plain line. It keeps whether there was a reason but not which one,
  // which is enough to tell that none was given.
  custody::RestoreResultEmitter restore_result_emitter() override {
    return [this](const custody::RestoreResult& result) {
      lines.push_back(
          ProbeLine{std::string(result.stage), std::string(result.outcome), result.reason.has_value(), result.current});
    };
  }
  // The current-probe lines written so far.
  struct ProbeLine {
    std::string stage;
    std::string outcome;
    bool has_reason = false;
    std::optional<bool> current;
    // Lets whole vectors of lines be compared, so that one line too many fails a test just as a
    // wrong one does.
    bool operator==(const ProbeLine&) const = default;
    // Prints a failed comparison in readable form, for example "current_probe/confirmed/true".
    // has_reason takes part in the comparison but is not printed.
    friend std::ostream& operator<<(std::ostream& out, const ProbeLine& line) {
      return out << line.stage << "/" << line.outcome << "/"
                 << (line.current ? (*line.current ? "true" : "false") : "none");
    }
  };
  // Picks out the probe's lines by their stage. A restore writes lines for its other stages to the
  // same list.
  std::vector<ProbeLine> probe_lines() const {
    std::vector<ProbeLine> found;
    for (const ProbeLine& line : lines) {
      if (line.stage == "current_probe") found.push_back(line);
    }
    return found;
  }

  bool vault_fails = false;
  bool probe_fails = false;
  // Left empty, the probe is the real one over the stored custody.
  std::optional<bool> probe_answer;
  int probes = 0;
  std::optional<std::filesystem::path> pairing;
  std::vector<ProbeLine> lines;

 private:
  FakeServicesHost& services_host_;
};

class RestorationHostTest : public CustodySealingServicesTest {
 protected:
  // Plays both devices in one fixture. The first enrols and registers its key. Then the vault and
  // the checkpoints folder are replaced and the reader's account is cleared, while the backend
  // keeps the registration, as it would for a second machine.
  void SetUp() override {
    CustodySealingServicesTest::SetUp();
    // The first device: full custody and a registered key.
    const std::shared_ptr<WordsEnrolment> handle = enrolled();
    ASSERT_TRUE(handle);
    // Copied out as text, because the handle that holds the words ends with this function and the
    // tests type them again later.
    words = std::string(handle->pending().words().text());
    handle->set_typed_words(words);
    ASSERT_EQ(services->confirm(*handle), EnrolmentOutcome::FULL);
    // This device: nothing stored yet.
    services.reset();
    // live() still reads the first device's vault after this line. What the second device stores
    // is found through host.vault.
    host.vault = std::make_shared<custody::ScriptedVault>();
    host.checkpoints = temp.path() / "second";
    host.reader->clear_account();
    builder = std::make_unique<RestorationServiceBuilder>(restore_host);
  }

  // Without typed words this is the open dispatch, which looks at what is possible. With words it
  // is an attempt, and wrong ones count against the budget.
  custody::RestorationOutcome dispatch(std::optional<std::string> typed,
                                       std::shared_ptr<api::ElvarinClient> session = nullptr) {
    std::optional<security::SecureBytes> secret;
    if (typed) secret = security::SecureBytes::copy_of(*typed);
    // The boundary is passed as a function that reads "fence" when called, so a test can move or
    // clear it between two dispatches, or after one, without building anything anew.
    return run_custody_restore_dispatch(
        *host.reader, *builder, kAccount, [this] { return fence; }, std::move(secret), std::move(session));
  }

  std::string words;
  // Stands for the sign-in the dispatch belongs to. Another number means a new sign-in, and an
  // empty value means that there is no boundary to act under.
  std::optional<std::uint64_t> fence = 1;
  FakeRestorationHost restore_host{host};
  std::unique_ptr<RestorationServiceBuilder> builder;
};

TEST_F(RestorationHostTest, TheRightWordsRestoreOnlyOnceTheProbeConfirms) {
  const custody::RestorationOutcome opened = dispatch(std::nullopt);
  EXPECT_EQ(opened.state(), custody::RestorationState::ELIGIBLE_WORDS);
  const custody::RestorationOutcome restored = dispatch(words);
  EXPECT_EQ(restored.state(), custody::RestorationState::RESTORED)
      << (restored.refusal() ? std::string(custody::to_token(*restored.refusal())) : "");
  // One probe after two dispatches: the open one claims no custody and does not ask, while the
  // restore asks once.
  EXPECT_EQ(restore_host.probes, 1);
}

// Every restore that claims custody is checked by the probe, which writes
// one "current_probe" line; a probe that fails never turns the answer into
// a refusal.
struct ProbeCase {
  const char* name;
  std::optional<bool> answer;
  // Checked by the host before "answer", so a failing row leaves "answer" empty.
  bool fails;
  custody::RestorationState state;
  const char* outcome;
  bool current;
  friend void PrintTo(const ProbeCase& c, std::ostream* out) { *out << c.name; }
};

class RestoreProbe : public RestorationHostTest, public ::testing::WithParamInterface<ProbeCase> {};

TEST_P(RestoreProbe, AnswersRestoredOnlyWhenConfirmed) {
  const ProbeCase& item = GetParam();
  restore_host.probe_answer = item.answer;
  restore_host.probe_fails = item.fails;
  EXPECT_EQ(dispatch(words).state(), item.state);
  // Comparing with a list of one entry shows that the probe wrote exactly one line for the
  // restore. The false in the third place says that no reason was attached, even in the row where
  // the probe failed.
  EXPECT_EQ(restore_host.probe_lines(),
            (std::vector<FakeRestorationHost::ProbeLine>{{"current_probe", item.outcome, false, item.current}}));
}

// A probe that says no and one that cannot say give the user the same state, NOT_YET_CONFIRMED,
// since neither shows that the key is current. Only the line's outcome, "not_confirmed" or
// "probe_failed", keeps them apart.
INSTANTIATE_TEST_SUITE_P(
    Probes, RestoreProbe,
    ::testing::Values(ProbeCase{"confirmed", true, false, custody::RestorationState::RESTORED, "confirmed", true},
                      ProbeCase{"not_confirmed", false, false, custody::RestorationState::NOT_YET_CONFIRMED,
                                "not_confirmed", false},
                      ProbeCase{"probe_failed", std::nullopt, true, custody::RestorationState::NOT_YET_CONFIRMED,
                                "probe_failed", false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(RestorationHostTest, AnOutcomeWithoutACustodyClaimIsNotProbed) {
  // Wrong words leave four attempts and store nothing, so there is no claim to check and the probe
  // must not run.
  EXPECT_EQ(dispatch("abandon abandon abandon").attempts_remaining(), 4);
  EXPECT_EQ(restore_host.probes, 0);
  EXPECT_TRUE(restore_host.probe_lines().empty());
}

// The open dispatch reads the account's pairing evidence from the pairing
// sessions over the custody vault: a pairing that holds its lease, or a
// session row that cannot be read, keeps restoration away without resuming
// or planning anything.
TEST_F(RestorationHostTest, PairingEvidenceKeepsTheOpenDispatchInProgress) {
  // Without a pairing root the host has no folder to look for sessions in, so the test sets one
  // and first shows that an empty one changes nothing.
  restore_host.pairing = temp.path() / "pairing";
  EXPECT_EQ(dispatch(std::nullopt).state(), custody::RestorationState::ELIGIBLE_WORDS);

  // The lease is taken from the guard the whole process shares. It must be given back below, or
  // later dispatches for this account would still find a pairing under way.
  const std::optional<custody::LeaseToken> lease =
      custody::default_operation_guard().acquire(kAccount, custody::CustodyOperation::PAIRING);
  ASSERT_TRUE(lease);
  EXPECT_EQ(dispatch(std::nullopt).state(), custody::RestorationState::IN_PROGRESS);
  custody::default_operation_guard().release(kAccount, *lease);
  EXPECT_EQ(dispatch(std::nullopt).state(), custody::RestorationState::ELIGIBLE_WORDS);

  const std::filesystem::path sessions = *restore_host.pairing / kAccount;
  std::filesystem::create_directories(sessions);
  const std::filesystem::path row = sessions / "0190b5a8-7b1e-7c3d-9f00-0000000000aa.json";
  // The stream is a temporary, closed at the end of the statement, so the text is on disk before
  // the dispatch looks at the folder.
  std::ofstream(row) << "not a row";
  EXPECT_EQ(dispatch(std::nullopt).state(), custody::RestorationState::IN_PROGRESS);
  // Removing the unreadable row restores eligibility, which shows that the row alone had kept
  // restoration away and that the dispatch left nothing behind.
  std::filesystem::remove(row);
  EXPECT_EQ(dispatch(std::nullopt).state(), custody::RestorationState::ELIGIBLE_WORDS);
}

// The archive read of the memoised service goes over a clone of the
// dispatch's session while the dispatch's boundary holds, and is the
// client's unauthorized error (with no request) once it moved or without a
// session.
TEST_F(RestorationHostTest, TheKeyEpochArchiveIsReadOnlyForTheDispatchsBoundary) {
  backend.keys().build_archive(kAccount, 2);
  // The client's own boundary is used as the fence, so the session and the dispatch agree on which
  // sign-in they belong to.
  const std::uint64_t boundary = host.client->credential_boundary();
  fence = boundary;
  // Nothing has been dispatched yet, so the builder has no service and no session to read with.
  EXPECT_THROW((void)builder->read_key_epoch_archive(boundary), api::StaleSessionRefusal);

  (void)dispatch("abandon", host.client);
  // The dispatch before this line passed the client's session. Its words were wrong, but that does
  // not matter here: the read needs the session and the boundary, not a restore.
  const crypto::KeyEpochArchivePage page = builder->read_key_epoch_archive(boundary);
  EXPECT_EQ(page.entries.size(), 2u);
  EXPECT_EQ(backend.requests_to("GET", "/v1/me/key-epochs/archive").size(), 1u);

  // Three ways to lose the read follow: a boundary that is not the dispatch's, a current boundary
  // that is gone, and a later dispatch that brought no session.
  EXPECT_THROW((void)builder->read_key_epoch_archive(boundary + 1), api::StaleSessionRefusal);
  fence.reset();
  EXPECT_THROW((void)builder->read_key_epoch_archive(boundary), api::StaleSessionRefusal);
  fence = boundary;
  (void)dispatch("abandon");
  EXPECT_THROW((void)builder->read_key_epoch_archive(boundary), api::StaleSessionRefusal);
  // The count is still the 1 from the successful read, so the refusals were made before a request
  // went out.
  EXPECT_EQ(backend.requests_to("GET", "/v1/me/key-epochs/archive").size(), 1u);
}

TEST_F(RestorationHostTest, TheBudgetLivesPerAccountAndBoundary) {
  const std::string wrong = "abandon abandon abandon";
  // Two wrong attempts under boundary 1 leave 4 and then 3, so both reached the same service.
  // Building a service for each dispatch would leave 4 both times.
  EXPECT_EQ(dispatch(wrong).attempts_remaining(), 4);
  EXPECT_EQ(dispatch(wrong).attempts_remaining(), 3);
  // A new sign-in: a new service and a full budget.
  fence = 2;
  EXPECT_EQ(dispatch(wrong).attempts_remaining(), 4);
}

// Host faults answer the one refusal and spend no attempt.
TEST_F(RestorationHostTest, HostFaultsSpendNoAttempt) {
  // The faults below are compared with this whole outcome, so they must not differ from one
  // another in any part that takes part in the comparison.
  const custody::RestorationOutcome refusal = restore_dispatch_refusal();
  EXPECT_EQ(refusal.refusal(), custody::RestorationRefusal::STORAGE_FAILURE);

  restore_host.vault_fails = true;
  EXPECT_EQ(dispatch("abandon"), refusal);
  restore_host.vault_fails = false;

  fence.reset();
  EXPECT_EQ(dispatch("abandon"), refusal);
  fence = 1;

  host.set_owner(std::nullopt);
  EXPECT_EQ(dispatch("abandon"), refusal);
  host.set_owner(kAccount);

  // A first wrong attempt leaves 4. Getting 4 here, after a failing vault, a missing boundary and
  // a missing account, shows that none of the three was counted.
  EXPECT_EQ(dispatch("abandon").attempts_remaining(), 4);
}

// With current full custody the account walks prepare, seal and ready
// through the real transition and repair owner; each step is offered only
// at its stage.
TEST_F(CustodySealingServicesTest, CurrentFullCustodyWalksPrepareSealAndReady) {
  const std::shared_ptr<WordsEnrolment> handle = enrolled();
  ASSERT_TRUE(handle);
  handle->set_typed_words(handle->pending().words().text());
  ASSERT_EQ(services->confirm(*handle), EnrolmentOutcome::FULL);
  ASSERT_EQ(host.reader->refresh(kAccount), custody::RefreshDispatch::STARTED);

  SealingActions actions = services->refresh_actions();
  EXPECT_EQ(actions, (SealingActions{{"refresh", "prepare"}, "custody.sealing.notStarted"}));
  // Not offered yet: nothing is sent.
  EXPECT_EQ(services->seal_account(), actions);
  EXPECT_TRUE(backend.requests_to("POST", "/v1/me/seal").empty());
  // The caller's own key check must hold too.
  EXPECT_EQ(services->start_sealing(true, false, false).copy_key, "custody.sealing.custody_blocked");
  EXPECT_TRUE(backend.requests_to("POST", "/v1/me/start-sealing").empty());

  // The third argument says that the backup is acknowledged. The acknowledgement is stored on the
  // way to the server request, so the check below finds one although record_backup_ack() was not
  // called.
  actions = services->start_sealing(true, true, true);
  EXPECT_EQ(actions, (SealingActions{{"refresh", "seal"}, "custody.sealing.migrating"}));
  // The acknowledged backup was recorded on the way.
  EXPECT_TRUE(services->backup_ack(kAccount));

  actions = services->seal_account();
  EXPECT_EQ(actions, (SealingActions{{"refresh", "ready"}, "custody.sealing.sealed"}));
  {
    // The owner's listener writes the list under this mutex from its own thread, so the reader
    // takes it too. The block gives it back before the next operation, which calls into the host
    // again.
    std::lock_guard guard(host.mutex);
    ASSERT_FALSE(host.repair_states.empty());
    EXPECT_EQ(host.repair_states.back(), sealing::RepairOwnerState::SEALED);
  }
  actions = services->mark_sealed_v2_ready();
  EXPECT_EQ(actions, (SealingActions{{"refresh"}, "custody.sealing.v2Ready"}));
}

// The repair owner's worker confirms the stage on a transition of its own
// before its first seal request: an account the server already sealed
// (here by another device) is not asked to seal again, and one whose
// sealing the server no longer shows as started gets no request at all.
struct RepairConfirmationCase {
  const char* name;
  // Changes the server's sealing state behind the client's back, after the client has last read
  // it.
  std::function<void(test_support::fake_backend::KeyStore::Sealing&)> server;
  SealingActions expected;
  sealing::RepairOwnerState owner;
  friend void PrintTo(const RepairConfirmationCase& c, std::ostream* out) { *out << c.name; }
};

class RepairConfirmation : public CustodySealingServicesTest,
                           public ::testing::WithParamInterface<RepairConfirmationCase> {};

TEST_P(RepairConfirmation, ConfirmsTheServersStageBeforeSealing) {
  const RepairConfirmationCase& item = GetParam();
  const std::shared_ptr<WordsEnrolment> handle = enrolled();
  ASSERT_TRUE(handle);
  handle->set_typed_words(handle->pending().words().text());
  ASSERT_EQ(services->confirm(*handle), EnrolmentOutcome::FULL);
  ASSERT_EQ(host.reader->refresh(kAccount), custody::RefreshDispatch::STARTED);
  // This refresh and the start below bring the bound transition to migrating, which is what makes
  // seal_account() hand the work to the repair owner at all.
  ASSERT_EQ(services->refresh_actions().copy_key, "custody.sealing.notStarted");
  ASSERT_EQ(services->start_sealing(true, true, true).copy_key, "custody.sealing.migrating");
  // The bound transition still shows migrating; the server moved on.
  backend.keys().with(
      [&](test_support::fake_backend::KeyStore::Data& data) { item.server(data.accounts[kAccount].sealing); });
  const std::size_t reads_before = backend.requests_to("GET", "/v1/me/content-mode").size();

  EXPECT_EQ(services->seal_account(), item.expected);
  // Neither the seal request nor the one for objects may have been sent, whichever way the server
  // had moved.
  EXPECT_TRUE(backend.requests_to("POST", "/v1/me/seal").empty());
  EXPECT_TRUE(backend.requests_to("POST", "/v1/me/seal/objects").empty());
  // The worker's own confirmation read, then the bound transition's.
  EXPECT_GE(backend.requests_to("GET", "/v1/me/content-mode").size(), reads_before + 1);
  std::lock_guard guard(host.mutex);
  ASSERT_FALSE(host.repair_states.empty());
  // The last state reported decides: earlier ones may describe the run before the server's stage
  // was confirmed.
  EXPECT_EQ(host.repair_states.back(), item.owner);
}

// An account that is already sealed counts as success, so the owner ends SEALED and "ready" is
// offered. One whose start the server no longer shows has lost its permission to seal, so the
// owner ends PAUSED, the text is "repair_blocked" and just "refresh" is left.
INSTANTIATE_TEST_SUITE_P(
    ServerStages, RepairConfirmation,
    ::testing::Values(RepairConfirmationCase{"already_sealed",
                                             [](test_support::fake_backend::KeyStore::Sealing& sealing) {
                                               sealing.content_mode = "sealed";
                                               sealing.plaintext.clear();
                                             },
                                             {{"refresh", "ready"}, "custody.sealing.sealed"},
                                             sealing::RepairOwnerState::SEALED},
                      RepairConfirmationCase{"no_longer_started",
                                             [](test_support::fake_backend::KeyStore::Sealing& sealing) {
                                               sealing.content_mode = "plaintext";
                                               sealing.sealing_started_at.reset();
                                             },
                                             {{"refresh"}, "custody.sealing.repair_blocked"},
                                             sealing::RepairOwnerState::PAUSED}),
    [](const auto& info) { return std::string(info.param.name); });

// The worker's confirmation read breaks off (the connection drops): the
// owner sees the transport failure itself rather than an offline stage,
// confirms again in each slice, and ends waiting for the network with
// nothing sealed, instead of stopping the run as blocked.
TEST_F(CustodySealingServicesTest, ABrokenConfirmationReadWaitsForTheNetwork) {
  // Shared: the repair owner's thread goes on waiting after the body ends.
  auto waits = std::make_shared<std::atomic<int>>(0);
  // Returns at once instead of sleeping, so the owner reaches its stall limit without the test
  // waiting for it. The lambda holds a share of the counter, not a reference to a local.
  host.wait = [waits](api::Seconds, const std::function<bool()>&) { ++*waits; };
  const std::shared_ptr<WordsEnrolment> handle = enrolled();
  ASSERT_TRUE(handle);
  handle->set_typed_words(handle->pending().words().text());
  ASSERT_EQ(services->confirm(*handle), EnrolmentOutcome::FULL);
  ASSERT_EQ(host.reader->refresh(kAccount), custody::RefreshDispatch::STARTED);
  ASSERT_EQ(services->refresh_actions().copy_key, "custody.sealing.notStarted");
  ASSERT_EQ(services->start_sealing(true, true, true).copy_key, "custody.sealing.migrating");
  const std::size_t reads_before = backend.requests_to("GET", "/v1/me/content-mode").size();
  // Only the reads are broken, and for good. The sealing routes would still answer, so the missing
  // seal requests below show that the owner held them back and not that they failed.
  backend.fail("GET", "/v1/me/content-mode", test_support::fake_backend::Fault::dropped_connection(),
               test_support::fake_backend::Times::kAlways);

  EXPECT_EQ(services->seal_account(), (SealingActions{{"refresh"}, "custody.sealing.sealingInProgress"}));
  // One confirmation read per slice, until the stall limit.
  EXPECT_GE(backend.requests_to("GET", "/v1/me/content-mode").size(), reads_before + sealing::kRepairStallLimit);
  EXPECT_TRUE(backend.requests_to("POST", "/v1/me/seal").empty());
  EXPECT_TRUE(backend.requests_to("POST", "/v1/me/seal/objects").empty());
  EXPECT_GE(waits->load(), 1);
  std::lock_guard guard(host.mutex);
  // Searches the whole list instead of taking the last entry, because the owner's thread goes on
  // and may have reported another state by now.
  EXPECT_NE(
      std::find(host.repair_states.begin(), host.repair_states.end(), sealing::RepairOwnerState::WAITING_FOR_NETWORK),
      host.repair_states.end());
}

TEST_F(CustodySealingServicesTest, AnOrganisationRefusalBlocksUntilTheNextRefresh) {
  const std::shared_ptr<WordsEnrolment> handle = enrolled();
  ASSERT_TRUE(handle);
  handle->set_typed_words(handle->pending().words().text());
  ASSERT_EQ(services->confirm(*handle), EnrolmentOutcome::FULL);
  ASSERT_EQ(host.reader->refresh(kAccount), custody::RefreshDispatch::STARTED);
  ASSERT_EQ(services->refresh_actions().copy_key, "custody.sealing.notStarted");
  // The refusal stays in place until clear_faults(), so a repeated request would be refused again
  // and would show up in the count of 1 below.
  backend.fail("POST", "/v1/me/start-sealing",
               test_support::fake_backend::Fault::problem(409, "sealed_v2_ready_refused"),
               test_support::fake_backend::Times::kAlways);
  const SealingActions refused = services->start_sealing(true, true, true);
  EXPECT_EQ(refused.copy_key, "custody.sealing.organisation_content_blocked");
  EXPECT_EQ(refused.actions, std::vector<std::string>{"refresh"});
  EXPECT_EQ(backend.requests_to("POST", "/v1/me/start-sealing").size(), 1u);
  EXPECT_TRUE(services->org_blocked());
  backend.clear_faults();
  // The block is lifted by the refresh and not by the server's change alone: clear_faults() comes
  // first, and org_blocked() is false only after refresh_actions() has read again.
  EXPECT_NE(services->refresh_actions().copy_key, "custody.sealing.organisation_content_blocked");
  EXPECT_FALSE(services->org_blocked());
}

// A forked child enrols (and confirms) over a vault on disk and dies right
// after one durable step; the parent's start-up over the same vault and
// folders finds pending or full custody, never a half-written record, and
// the enrolment carries on to full custody from there.
enum class Phase { kEnrol, kConfirm };

class EnrolmentCrashTest : public CustodySealingServicesTest {
 protected:
  // The vault has to be on disk here. A forked child works on its own copy of memory, so what it
  // wrote to a scripted vault would be lost to the parent.
  void SetUp() override {
    CustodySealingServicesTest::SetUp();
    services.reset();
    host.vault = std::make_shared<test_support::FileVault>(temp.path() / "vault");
  }

  // Runs the whole enrolment in this process, noting each durable step.
  std::vector<std::pair<Phase, std::string>> steps_of_a_whole_enrolment() {
    std::vector<std::pair<Phase, std::string>> steps;
    Phase phase = Phase::kEnrol;
    host.crash = [&](std::string_view step) { steps.emplace_back(phase, std::string(step)); };
    CustodySealingServices probe(host);
    sealing::EnrolResult enrolled = probe.enrol(kAccount);
    auto handle =
        std::dynamic_pointer_cast<WordsEnrolment>(std::get<std::shared_ptr<sealing::EnrolmentHandle>>(enrolled));
    phase = Phase::kConfirm;
    handle->set_typed_words(handle->pending().words().text());
    EXPECT_EQ(probe.confirm(*handle), EnrolmentOutcome::FULL);
    // The function stored in the host refers to locals of this method and must be gone before they
    // are.
    host.crash = {};
    return steps;
  }

  // Gives a run its own vault and checkpoints folder and takes the registered key off the server.
  // Without that, the key a previous run registered would still be there when the next enrolment
  // confirms.
  void start_over(const std::string& folder) {
    host.vault = std::make_shared<test_support::FileVault>(temp.path() / folder);
    host.checkpoints = temp.path() / (folder + "-checkpoints");
    backend.keys().with(
        [](test_support::fake_backend::KeyStore::Data& data) { data.accounts[kAccount].user_key.reset(); });
  }
};

TEST_F(EnrolmentCrashTest, EveryDurableStepLeavesPendingOrFullCustody) {
  const std::vector<std::pair<Phase, std::string>> steps = steps_of_a_whole_enrolment();
  // Both writes commit through the journalled promotion.
  const auto commits = [&](Phase wanted) {
    return std::count(steps.begin(), steps.end(), std::pair<Phase, std::string>(wanted, "promotion.commit"));
  };
  // Checks the list before relying on it. If the commit steps were not reported, the loop below
  // would pass without having stopped at the moments that matter most.
  ASSERT_EQ(commits(Phase::kEnrol), 1);
  ASSERT_EQ(commits(Phase::kConfirm), 1);
  int run = 0;
  for (const auto& [phase, step] : steps) {
    SCOPED_TRACE(std::string(phase == Phase::kEnrol ? "enrol " : "confirm ") + step);
    start_over("run-" + std::to_string(++run));
    // Phase and step are copied into the lambda by name, since they are structured bindings. The
    // exit code tells what happened: 86 means stopped at the wanted step, 1 that enrol gave no
    // handle, 2 that confirm did not end full, and 0 that the step was never reached.
    const int status = test_support::run_in_child([&, phase = phase, step = step] {
      Phase now = Phase::kEnrol;
      host.crash = [&](std::string_view at) {
        // _exit ends the process on the spot, without destructors or exit handlers, so nothing
        // gets a chance to tidy up after the step, as in a real crash.
        if (now == phase && at == step) ::_exit(86);
      };
      CustodySealingServices child(host);
      sealing::EnrolResult enrolled = child.enrol(kAccount);
      auto* handle = std::get_if<std::shared_ptr<sealing::EnrolmentHandle>>(&enrolled);
      if (!handle) return 1;
      auto words = std::dynamic_pointer_cast<WordsEnrolment>(*handle);
      now = Phase::kConfirm;
      words->set_typed_words(words->pending().words().text());
      return child.confirm(*words) == EnrolmentOutcome::FULL ? 0 : 2;
    });
    ASSERT_EQ(status, 86);

    // Start-up over what the child left.
    host.crash = {};
    {
      custody::CustodyStore::Options options;
      options.active_account = [] { return std::optional<std::string>(kAccount); };
      options.checkpoints_folder = host.checkpoints;
      custody::CustodyStore store(host.vault, std::move(options));
      // Has to come before the record is read: an install the child left half done is settled
      // here, and only then does the read show the state the account really has.
      const custody::Reconciliation reconciled = store.reconcile_staged_installs(kAccount);
      ASSERT_TRUE(reconciled.ready());
      const std::optional<custody::CustodyRecord> record = store.read_record(kAccount, CustodyPurpose::RECOVERY);
      if (phase == Phase::kConfirm) {
        // A child stopped in the confirm phase had already finished enrolling, so a record must
        // exist. One stopped while enrolling may have left none, which is allowed.
        ASSERT_TRUE(record);
      }
      if (record) {
        EXPECT_TRUE(record->metadata().state == CustodyState::PENDING || record->metadata().state == CustodyState::FULL)
            << custody::to_token(record->metadata().state);
      }
    }
    // The enrolment carries on from there.
    CustodySealingServices again(host);
    const sealing::WordsCustody custody = again.words_custody(kAccount);
    // A child that died late in confirm() may have left full custody already, and then there is
    // nothing to resume. Otherwise enrol() has to give a handle again, over a pending record as
    // well as over none.
    if (custody.kind != WordsCustodyKind::FULL) {
      sealing::EnrolResult resumed = again.enrol(kAccount);
      auto* handle = std::get_if<std::shared_ptr<sealing::EnrolmentHandle>>(&resumed);
      ASSERT_TRUE(handle);
      auto words = std::dynamic_pointer_cast<WordsEnrolment>(*handle);
      words->set_typed_words(words->pending().words().text());
      EXPECT_EQ(again.confirm(*words), EnrolmentOutcome::FULL);
    }
    EXPECT_NE(again.words_custody(kAccount).kind, WordsCustodyKind::PENDING);
  }
}

// A forked child walks refresh, prepare, seal and ready over a vault and a
// content-mode folder on disk and dies just before one durable write, or
// right after one step. The parent, started again over the same folders,
// finds whole custody and a content-mode floor between the step's before
// and after, and the walk carries on to protected writing with one request
// of each kind.
enum class Walk { kRefresh, kPrepare, kSeal, kReady };
// The order in which a walk takes its steps. The floors recorded for one step also start from
// where the step before it ended.
constexpr std::array kWalkSteps{Walk::kRefresh, Walk::kPrepare, Walk::kSeal, Walk::kReady};

const char* walk_name(Walk step) {
  switch (step) {
    case Walk::kRefresh:
      return "refresh";
    case Walk::kPrepare:
      return "prepare";
    case Walk::kSeal:
      return "seal";
    case Walk::kReady:
      return "ready";
  }
  return "?";
}

// Builds the name a kill point is recognised by, for example "mode file sync '.tmp'" for kFileSync
// with the suffix ".tmp". The leading "mode" sets these apart from the vault's changes, and the
// test looks for that prefix.
std::string latch_step_name(sealing::LatchStep step, std::string_view suffix) {
  std::string name;
  switch (step) {
    case sealing::LatchStep::kLock:
      name = "lock";
      break;
    case sealing::LatchStep::kCreate:
      name = "create";
      break;
    case sealing::LatchStep::kWrite:
      name = "write";
      break;
    case sealing::LatchStep::kFileSync:
      name = "file sync";
      break;
    case sealing::LatchStep::kReplace:
      name = "replace";
      break;
    case sealing::LatchStep::kUnlink:
      name = "unlink";
      break;
    case sealing::LatchStep::kFolderSync:
      name = "folder sync";
      break;
  }
  return "mode " + name + " '" + std::string(suffix) + "'";
}

// The file vault, reporting each change before it is made.
class NotingVault final : public security::KeyVault {
 public:
  NotingVault(std::filesystem::path folder, std::function<void(const std::string&)> note)
      : inner_(std::move(folder)), note_(std::move(note)) {}
  // Reads change nothing on disk, so they are forwarded without a note and do not become kill
  // points.
  std::optional<security::SecureBytes> get_secret(std::string_view name) override { return inner_.get_secret(name); }
  void set_secret(std::string_view name, std::string_view value) override {
    // Noted before the change is made: a child that ends inside the note leaves the vault without
    // this write.
    note_("vault write");
    inner_.set_secret(name, value);
  }
  void delete_secret(std::string_view name) override {
    note_("vault delete");
    inner_.delete_secret(name);
  }

 private:
  test_support::FileVault inner_;
  std::function<void(const std::string&)> note_;
};

// One place to stop at: the step under way and the change about to be made. The pair is also
// compared in the child, to make sure that it stopped where the first walk had been.
struct KillPoint {
  Walk step;
  std::string write;  // empty: right after the step
};

class SealingCrashTest : public CustodySealingServicesTest {
 protected:
  // Enrols once on disk and keeps the result as a template. Each run copies it, which saves an
  // enrolment per kill point and lets the runs share one key id to check against.
  void SetUp() override {
    CustodySealingServicesTest::SetUp();
    services.reset();
    // Full, current custody once, on disk; every run starts from a copy.
    host.vault = std::make_shared<test_support::FileVault>(temp.path() / "enrolled");
    host.checkpoints = temp.path() / "enrolled-checkpoints";
    {
      CustodySealingServices enrolling(host);
      sealing::EnrolResult enrolled = enrolling.enrol(kAccount);
      auto* handle = std::get_if<std::shared_ptr<sealing::EnrolmentHandle>>(&enrolled);
      ASSERT_TRUE(handle);
      auto words = std::dynamic_pointer_cast<WordsEnrolment>(*handle);
      words->set_typed_words(words->pending().words().text());
      ASSERT_EQ(enrolling.confirm(*words), EnrolmentOutcome::FULL);
      key_id = words->pending().key_id();
    }
    // Read once for all runs. A forked child starts with a copy of the parent's memory, so it has
    // this key status from the start.
    ASSERT_EQ(host.reader->refresh(kAccount), custody::RefreshDispatch::STARTED);
    // A copy of the server's sealing state before the first step, put back at the start of each
    // run. The registered key is left alone.
    unsealed = backend.keys().with(
        [](test_support::fake_backend::KeyStore::Data& data) { return data.accounts[kAccount].sealing; });
  }

  // Looks up on_write at the time of the call. The vault and the latch are built in open(), before
  // a child sets its own function, and still report to that one.
  void noted(const std::string& write) {
    if (on_write) on_write(write);
  }

  // Copies the enrolled vault and checkpoints under the run's name, but no content-mode folder: a
  // run starts without a floor, and the first step has to write one.
  void start_run(const std::string& folder) {
    host.owners.cancel_all();
    for (const std::string& suffix : {std::string(), std::string("-checkpoints")}) {
      const std::filesystem::path from = temp.path() / ("enrolled" + suffix);
      // The template has a checkpoints folder only if the enrolment made one, and copying a path
      // that does not exist would throw.
      if (std::filesystem::exists(from)) {
        std::filesystem::copy(from, temp.path() / (folder + suffix), std::filesystem::copy_options::recursive);
      }
    }
    vault_folder = temp.path() / folder;
    mode_folder = temp.path() / (folder + "-mode");
    host.checkpoints = temp.path() / (folder + "-checkpoints");
    backend.keys().with(
        [&](test_support::fake_backend::KeyStore::Data& data) { data.accounts[kAccount].sealing = unsealed; });
    open();
  }

  // A process start over the run's folders.
  void open() {
    // The repair owners' threads read the host, so they are stopped before its vault and provider
    // are exchanged.
    host.owners.cancel_all();
    host.vault = std::make_shared<NotingVault>(vault_folder, [this](const std::string& write) { noted(write); });
    // Dropped before the latch is replaced below, because the old provider holds a raw pointer to
    // the old latch.
    host.provider.reset();
    sealing::LatchSeams seams;
    // Called before each step of the latch, so a child that ends here has not yet made the change
    // that the name describes.
    seams.before = [this](sealing::LatchStep step, std::string_view suffix) {
      // Taking the lock writes nothing.
      if (step != sealing::LatchStep::kLock) noted(latch_step_name(step, suffix));
    };
    latch = std::make_unique<sealing::AccountModeLatch>(mode_folder, std::move(seams));
    sealing::ContentModeProviderOptions provider;
    provider.account_provider = [this] { return host.account_of_record(); };
    provider.latch = latch.get();
    provider.warn = [](std::string_view) {};
    host.provider = std::make_shared<sealing::ContentModeProvider>(std::move(provider));
  }

  static SealingActions expected_after(Walk step) {
    switch (step) {
      case Walk::kRefresh:
        return {{"refresh", "prepare"}, "custody.sealing.notStarted"};
      case Walk::kPrepare:
        return {{"refresh", "seal"}, "custody.sealing.migrating"};
      case Walk::kSeal:
        return {{"refresh", "ready"}, "custody.sealing.sealed"};
      case Walk::kReady:
        return {{"refresh"}, "custody.sealing.v2Ready"};
    }
    return {};
  }

  // The whole walk; 0 when every step answered as it should.
  int walk(CustodySealingServices& walker, const std::function<void(Walk)>& after) {
    int failed = 1;
    for (const Walk step : kWalkSteps) {
      // Set before the step runs, so that a change made inside it is noted under the right step.
      current = step;
      SealingActions answer;
      switch (step) {
        case Walk::kRefresh:
          answer = walker.refresh_actions();
          break;
        case Walk::kPrepare:
          answer = walker.start_sealing(true, true, true);
          break;
        case Walk::kSeal:
          answer = walker.seal_account();
          break;
        case Walk::kReady:
          answer = walker.mark_sealed_v2_ready();
          break;
      }
      if (!(answer == expected_after(step))) return failed;
      ++failed;
      // Called after the answer has been checked, so "right after the step" is also a kill point,
      // with the step's changes made and the next one not begun.
      after(step);
    }
    return 0;
  }

  std::size_t posts(const char* path) { return backend.requests_to("POST", path).size(); }

  std::string key_id;
  test_support::fake_backend::KeyStore::Sealing unsealed;
  std::filesystem::path vault_folder;
  std::filesystem::path mode_folder;
  std::function<void(const std::string&)> on_write;
  Walk current = Walk::kRefresh;
};

TEST_F(SealingCrashTest, EveryDurableStepLeavesAWholeStateTheWalkResumesFrom) {
  constexpr std::array kRoutes{"/v1/me/start-sealing", "/v1/me/seal", "/v1/me/sealed-v2-ready"};
  using Floor = std::optional<sealing::ContentMode>;

  // The walk in this process: each kill point, and the durable floor
  // before and after each step.
  std::vector<KillPoint> points;
  std::map<Walk, std::pair<Floor, Floor>> floors;
  {
    start_run("probe");
    Floor floor;
    // Collects the kill points in the order the walk meets them. A child finds its own by counting
    // to the same position, so the walk has to make its changes in the same order each time.
    on_write = [&](const std::string& write) { points.push_back(KillPoint{current, write}); };
    CustodySealingServices probe(host);
    ASSERT_EQ(walk(probe,
                   [&](Walk step) {
                     points.push_back(KillPoint{step, ""});
                     // Opens a latch of its own over the folder, so the floor comes from what is
                     // on disk and not from the one the walk is using.
                     const Floor after = sealing::AccountModeLatch(mode_folder).durable_floor(kAccount);
                     // Each pair is the floor before and after one step. The first begins with no
                     // floor at all, and each later one begins where the step before ended.
                     floors[step] = {floor, after};
                     floor = after;
                   }),
              0);
    on_write = {};
    ASSERT_EQ(floors[Walk::kReady].second, sealing::ContentMode::SEALED);
  }
  // Each step writes the content mode, and preparing stores the backup
  // acknowledgement first.
  for (const Walk step : kWalkSteps) {
    EXPECT_TRUE(std::any_of(points.begin(), points.end(), [&](const KillPoint& point) {
      // rfind with position 0 matches at the start alone, so this asks whether the name begins
      // with "mode".
      return point.step == step && point.write.rfind("mode", 0) == 0;
    })) << walk_name(step);
  }
  EXPECT_TRUE(std::any_of(points.begin(), points.end(), [](const KillPoint& point) {
    return point.step == Walk::kPrepare && point.write == "vault write";
  }));

  for (std::size_t index = 0; index < points.size(); ++index) {
    const KillPoint& point = points[index];
    SCOPED_TRACE(std::string(walk_name(point.step)) + " #" + std::to_string(index) + " " +
                 (point.write.empty() ? std::string("after the step") : "before " + point.write));
    start_run("run-" + std::to_string(index));
    std::map<std::string, std::size_t> before;
    // The backend goes on counting across runs, so the checks below use the difference from here
    // and not the total.
    for (const char* route : kRoutes) before[route] = posts(route);

    const int status = test_support::run_in_child([&] {
      std::size_t seen = 0;
      // Counts the noted moments and stops at number "index", as the first walk numbered them. For
      // index 3, the moments 0, 1 and 2 pass and the next one ends the child. Code 87 instead of
      // 86 means that this walk met something else at that position, so the kill point would not
      // be the one named in the trace.
      const auto reached = [&](Walk step, const std::string& write) {
        if (seen++ != index) return;
        ::_exit(step == point.step && write == point.write ? 86 : 87);
      };
      on_write = [&](const std::string& write) { reached(current, write); };
      CustodySealingServices child(host);
      return walk(child, [&](Walk step) { reached(step, ""); });
    });
    ASSERT_EQ(status, 86);

    // Start-up over what the child left.
    on_write = {};
    // A new vault, latch and provider over the same folders: the parent keeps nothing in these
    // objects from before the child ran.
    open();
    {
      custody::CustodyStore::Options options;
      options.active_account = [] { return std::optional<std::string>(kAccount); };
      options.checkpoints_folder = host.checkpoints;
      custody::CustodyStore store(host.vault, std::move(options));
      ASSERT_TRUE(store.reconcile_staged_installs(kAccount).ready());
      const std::optional<custody::CustodyRecord> record = store.read_record(kAccount, CustodyPurpose::RECOVERY);
      ASSERT_TRUE(record);
      EXPECT_EQ(record->metadata().state, CustodyState::FULL);
      EXPECT_EQ(record->key_id(), key_id);
      // The acknowledgement is stored while preparing, so a child that stopped earlier has left
      // none. If there is one, it must name the enrolled key.
      if (const std::optional<custody::BackupAck> ack = store.load_backup_ack(kAccount)) {
        EXPECT_EQ(ack->key_id, key_id);
      }
    }
    Floor floor;
    EXPECT_NO_THROW(floor = latch->durable_floor(kAccount));
    // Both sides are optionals, and an empty one compares less than any value. "No floor yet" is
    // therefore a valid lower bound for a child that died before the first content mode was
    // written.
    EXPECT_GE(floor, floors[point.step].first);
    EXPECT_LE(floor, floors[point.step].second);
    const sealing::LatchState state = latch->state(kAccount);
    // A publication cut short refuses content until the next read finishes it.
    if (state.issue) {
      EXPECT_TRUE(*state.issue == sealing::IntegrityReason::OBSERVATION_PENDING ||
                  *state.issue == sealing::IntegrityReason::CORRUPT_LATCH)
          << sealing::to_token(*state.issue);
      // While an issue stands the state reads as SEALED, the stricter side, whatever the
      // interrupted write was about to publish.
      EXPECT_EQ(state.mode, sealing::ContentMode::SEALED);
    }

    // The walk carries on from there, in a new process as after a restart
    // (this one's sealing requests would count against the next).
    const int resumed = test_support::run_in_child([&] {
      CustodySealingServices again(host);
      // Each round refreshes and takes at most one step, so a walk from the beginning needs three.
      // The limit leaves room for rounds that just finish an interrupted publication, and ends the
      // child with 1 if it never gets there.
      for (int round = 0; round < 8; ++round) {
        SealingActions actions = again.refresh_actions();
        const auto offers = [&](const char* action) {
          return std::find(actions.actions.begin(), actions.actions.end(), action) != actions.actions.end();
        };
        if (offers("prepare")) {
          actions = again.start_sealing(true, true, true);
        } else if (offers("seal")) {
          actions = again.seal_account();
        } else if (offers("ready")) {
          actions = again.mark_sealed_v2_ready();
        }
        if (actions.copy_key == "custody.sealing.v2Ready") return 0;
      }
      return 1;
    });
    EXPECT_EQ(resumed, 0);
    // Counts the stopped child and the resumed one together. A request the first had already sent
    // must not be sent again, and one it had not reached must be sent by the second, so the sum is
    // 1 for each route.
    for (const char* route : kRoutes) EXPECT_EQ(posts(route) - before[route], 1u) << route;
    backend.keys().with([](test_support::fake_backend::KeyStore::Data& data) {
      EXPECT_EQ(data.accounts[kAccount].sealing.content_mode, "sealed");
      EXPECT_TRUE(data.accounts[kAccount].sealing.sealed_v2_ready);
    });
    // Compares the whole state, so the content mode must be sealed and no issue may be left over
    // from the interrupted write.
    EXPECT_EQ(sealing::AccountModeLatch(mode_folder).state(kAccount),
              sealing::LatchState{sealing::ContentMode::SEALED});
    // Opens the folders once more, so the last checks read what the resumed child stored. By now
    // the acknowledgement must exist whichever kill point the run had.
    open();
    CustodySealingServices again(host);
    const sealing::WordsCustody custody = again.words_custody(kAccount);
    EXPECT_EQ(custody.kind, WordsCustodyKind::FULL);
    EXPECT_EQ(custody.key_id, key_id);
    const std::optional<custody::BackupAck> ack = again.backup_ack(kAccount);
    ASSERT_TRUE(ack);
    EXPECT_EQ(ack->key_id, key_id);
  }
}

}  // namespace
}  // namespace elvarin::ui
