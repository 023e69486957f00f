// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
// First-run protection over real components: the custody store and the
// enrolment service over an in-memory vault, the first-run store, the
// content-mode latch and provider, the sealing transition and the repair
// owner, all against the fake backend's sync, key and sealing routes.
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "api/client/elvarin_client.h"
#include "api/routes/key_routes.h"
#include "api/routes/key_routes_client.h"
#include "api/session/token_store.h"
#include "crypto/recovery_secret_codec.h"
#include "custody/backup_ack_store.h"
#include "custody/custody_store.h"
#include "custody/enrolment.h"
#include "custody/enrolment_transport.h"
#include "latch_fixture.h"
#include "net/curl_transport.h"
#include "sealing/content_mode_provider.h"
#include "sealing/first_run_protection.h"
#include "sealing/sealing_repair_owner.h"
#include "sealing/sealing_repair_transport.h"
#include "sealing/sealing_transition_client.h"
#include "security/in_memory_vault.h"
#include "support/fake_backend/fake_backend.h"
#include "support/fake_backend/route_types.h"
#include "support/fake_clock.h"

namespace elvarin::sealing {
namespace {

using custody::CustodyState;
using custody::FirstRunState;
using test_support::fake_backend::AccountStore;

// Runs FirstRunProtection against a local fake server and checks both the gate it reports and the
// record it leaves behind. The fixture builds one client and hands it to custody, enrolment and
// sealing; RealServices adapts those parts to the interface the gate calls, and PendingWords
// carries an unfinished enrolment from enrol() to confirm(). A sealing step passes from the gate
// to the transition, then to a repair owner whose own transitions share the fixture's provider and
// post budget. Server routes and content must be in place before the refresh or sealing step that
// depends on them.
class PendingWords final : public EnrolmentHandle {
 public:
  // The parameter has the member's name; inside the initialiser's parentheses it means the
  // parameter, so the enrolment is moved into the member.
  explicit PendingWords(custody::PendingEnrolment pending) : pending(std::move(pending)) {}
  std::string_view account_id() const override { return pending.account_id(); }
  // Public because RealServices::confirm() needs the whole enrolment, including its words, and not
  // just the account id.
  custody::PendingEnrolment pending;
};

// The host's services as a test host builds them from the real parts; the
// key counts as current once custody is full (this host has no registry
// comparison of its own).
class RealServices final : public FirstRunServices {
 public:
  // The store, enrolment service and acknowledgement store are kept as references, so they must
  // outlive this object. The owner argument is a factory, called afresh for each sealing run.
  RealServices(std::string account, custody::CustodyStore& store, custody::EnrolmentService& enrolment,
               custody::BackupAckStore& acks, std::shared_ptr<SealingTransition> transition,
               std::function<std::shared_ptr<SealingRepairOwner>()> owner)
      : account_(std::move(account)),
        store_(store),
        enrolment_(enrolment),
        acks_(acks),
        transition_(std::move(transition)),
        owner_(std::move(owner)) {}

  // Hands out the mutex itself, so a test can compete for the very lock the gate uses.
  std::recursive_mutex* action_lock() override { return &lock; }
  LocalCustody local() override {
    // One read feeds both fields. Reading twice could pair an old state with a newer key answer if
    // custody moved in between.
    const CustodyState state = read_state();
    return {state, state == CustodyState::FULL};
  }
  bool org_blocked() override { return false; }
  // Keeps only whether this answer was UNAVAILABLE, and overwrites it each time, so a later
  // refresh with another stage clears the flag again.
  void refresh() override { unavailable_ = transition_->refresh().kind == StageKind::UNAVAILABLE; }
  bool sealing_unavailable() override { return unavailable_; }
  StageKind stage() override { return transition_->display_stage().kind; }
  std::optional<custody::BackupAck> backup_ack(std::string_view account) override { return acks_.load(account); }
  // Reads the record of the account given at construction; the argument is ignored. Only a FULL
  // record carries a key id, and record_backup_ack() refuses custody without one, so PENDING and
  // UK_ONLY words cannot be acknowledged.
  WordsCustody words_custody(std::string_view) override {
    const std::optional<custody::CustodyRecord> record =
        store_.read_record(account_, custody::CustodyPurpose::RECOVERY);
    if (!record) return {WordsCustodyKind::NONE};
    switch (record->metadata().state) {
      case CustodyState::NONE:
        return {WordsCustodyKind::NONE};
      case CustodyState::PENDING:
        return {WordsCustodyKind::PENDING};
      case CustodyState::UK_ONLY:
        return {WordsCustodyKind::UK_ONLY};
      case CustodyState::FULL:
        // A record with no captured rrev reports 1, and that is the number an acknowledgement made
        // from this custody then stores.
        return {WordsCustodyKind::FULL, record->key_id(), true, record->metadata().account_id,
                record->metadata().captured_rrev.value_or(1)};
    }
    // Reached only by a state outside the four cases. With no default label, a compiler can still
    // warn when an enumerator is added.
    return {};
  }
  // Saves the key id and rrev of the custody passed in, not of a fresh read, so the
  // acknowledgement names the key the caller actually looked at.
  bool record_backup_ack(std::string_view account, const std::optional<WordsCustody>& custody) override {
    if (!custody || !custody->key_id) return false;
    acks_.save(custody::BackupAck{std::string(account), custody->key_id, custody->rrev, std::nullopt});
    return true;
  }
  // prepare() gives either a finished outcome, passed on unchanged, or a pending enrolment, which
  // is moved into a handle. The handle is then its sole owner until confirm().
  EnrolResult enrol(std::string_view account) override {
    custody::PrepareResult prepared = enrolment_.prepare(account);
    if (auto* outcome = std::get_if<custody::EnrolmentOutcome>(&prepared)) return *outcome;
    return std::make_shared<PendingWords>(std::move(std::get<custody::PendingEnrolment>(prepared)));
  }
  custody::EnrolmentOutcome confirm(const EnrolmentHandle& handle) override {
    // The cast is to a reference, so a handle of another type throws std::bad_cast instead of
    // confirming the wrong thing.
    const auto& pending = dynamic_cast<const PendingWords&>(handle).pending;
    // Feeds the enrolment its own words back, as a user who typed them correctly would; a mismatch
    // cannot arise by this path.
    return enrolment_.confirm(pending, pending.words().text());
  }
  // The middle flag is dropped: the transition takes only the confirmation and the
  // acknowledgement.
  SealingActions start_sealing(bool confirmed, bool, bool acknowledged) override {
    return actions(transition_->start_sealing(confirmed, acknowledged));
  }
  // Runs a new repair owner to its end on the calling thread, so the caller is blocked for the
  // whole run, back-off included. That is what lets the quit test find the action lock held.
  SealingActions seal_account() override {
    const auto owner = owner_();
    const RepairOwnerState end = owner->run();
    // Cancelling comes before the wait, so threads still at work are told to stop first. The wait
    // itself is bounded at 30 seconds.
    owner->cancel();
    owner->wait_for_threads(std::chrono::steady_clock::now() + std::chrono::seconds(30));
    // The owner worked through transitions of its own, built in repair_services(), so this one has
    // to ask again to learn where the account ended up.
    SealingActions result = actions(transition_->refresh());
    // An end other than SEALED replaces a copy key that the refresh may have set.
    if (end != RepairOwnerState::SEALED) result.copy_key = "custody.sealing.repair_stopped_terminal";
    return result;
  }
  SealingActions mark_sealed_v2_ready() override { return actions(transition_->mark_sealed_v2_ready()); }

  // Public so the quit test can take it directly. Recursive, so a thread that already holds it can
  // take it again.
  std::recursive_mutex lock;

 private:
  CustodyState read_state() {
    const auto record = store_.read_record(account_, custody::CustodyPurpose::RECOVERY);
    return record ? record->metadata().state : CustodyState::NONE;
  }
  // Translates one fault into a copy key. Other faults give an empty result, so a caller cannot
  // read success from the lack of a key; it has to look at the stage.
  static SealingActions actions(const TransitionStage& stage) {
    SealingActions result;
    if (stage.fault == TransitionFault::SEALING_INELIGIBLE) result.copy_key = std::string(kSealingIneligibleCopyKey);
    return result;
  }

  std::string account_;
  custody::CustodyStore& store_;
  custody::EnrolmentService& enrolment_;
  custody::BackupAckStore& acks_;
  std::shared_ptr<SealingTransition> transition_;
  // False until the first refresh, so an UNAVAILABLE stage shown before then does not count as the
  // service's answer.
  bool unavailable_ = false;
  std::function<std::shared_ptr<SealingRepairOwner>()> owner_;
};

// Members are destroyed in reverse order of declaration, so their order matters: the temporary
// folder goes last, and the services go before the stores they refer to. The callbacks capture the
// fixture and read its fields when called, so they must not outlive it.
class FirstRunBackendTest : public ::testing::Test {
 protected:
  // The order follows the dependencies: the server starts before its URL is read, and the provider
  // and custody store exist before the transition that uses them.
  void SetUp() override {
    backend.start();
    account = AccountStore::kSeededId;
    const auto tokens = backend.accounts().seeded().tokens;
    api::ClientOptions options;
    options.base_url = backend.base_url();
    options.token_store = std::make_shared<api::InMemoryTokenStore>(
        api::TokenPair{tokens.access_token, tokens.refresh_token, std::chrono::seconds(tokens.expires_in)});
    options.timeout = api::Seconds(10.0);
    options.transport = [] { return std::make_unique<net::CurlTransport>(); };
    client = std::make_shared<api::ElvarinClient>(std::move(options));

    custody::CustodyStore::Options store_options;
    store_options.active_account = [this] { return std::optional<std::string>(account); };
    store_options.checkpoints_folder = temp.path() / "checkpoints";
    custody_store = std::make_unique<custody::CustodyStore>(custody_vault, std::move(store_options));
    pipeline = std::make_unique<api::KeyClientPipeline>(client);
    key_routes = std::make_unique<api::KeyRoutes>(*pipeline);
    enrolment_transport = std::make_unique<custody::KeyRoutesEnrolmentTransport>(*key_routes, account);
    enrolment = std::make_unique<custody::EnrolmentService>(
        *custody_store, crypto::default_recovery_codec(), *enrolment_transport,
        [this] { return std::optional<std::uint64_t>(client->credential_boundary()); });
    // Acknowledgements share the vault with custody records, while the first-run store has a
    // separate one.
    acks = std::make_unique<custody::BackupAckStore>(custody_vault);

    latch = std::make_unique<AccountModeLatch>(temp.path() / "latch");
    ContentModeProviderOptions provider_options;
    provider_options.account_provider = [this] { return std::optional<std::string>(account); };
    // A bare pointer: the latch is declared above the provider so that it is destroyed after it.
    provider_options.latch = latch.get();
    provider_options.warn = [](std::string_view) {};
    provider = std::make_unique<ContentModeProvider>(std::move(provider_options));
    // Must follow the provider, which transition() dereferences straight away.
    bound = transition(std::make_shared<KeyRoutesSealingClient>(client));
    services = std::make_shared<RealServices>(account, *custody_store, *enrolment, *acks, bound, [this] {
      // Runs on whichever thread is sealing. The 1 is the same number that current_session reports
      // in repair_services().
      auto owner = SealingRepairOwner::create(account, 1, repair_services());
      std::lock_guard guard(owner_mutex);
      // Published under the mutex before the run begins, so another thread can pick the owner up
      // and cancel it midway.
      running_owner = owner;
      owner_started.notify_all();
      return owner;
    });
  }
  // The fixture's members are destroyed after this, so their destructors run with the server
  // already stopped.
  void TearDown() override { backend.stop(); }

  // Builds both the fixture's own transition and the ones repair runs use. They differ only in the
  // client passed in; provider, budget and custody reading are shared.
  std::shared_ptr<SealingTransition> transition(std::shared_ptr<SealingTransitionClient> over) {
    SealingTransitionOptions options;
    options.account_provider = [this] { return std::optional<std::string>(account); };
    // Reads custody at each call, so an enrolment confirmed after the transition was built is
    // seen. No record counts as NONE.
    options.custody_state_provider = [this] {
      const auto record = custody_store->read_record(account, custody::CustodyPurpose::RECOVERY);
      return record ? record->metadata().state : CustodyState::NONE;
    };
    options.mode_provider = observed_refresh(*provider);
    options.post_budget = budget;
    return std::make_shared<SealingTransition>(std::move(over), std::move(options));
  }
  // Called from the owner factory, that is, once for each sealing run, so real_waits may still be
  // changed until sealing starts.
  SealingRepairServices repair_services() {
    SealingRepairServices s;
    s.current_session = [this] { return std::optional<RepairSession>(RepairSession{account, 1}); };
    s.credential_boundary = [this] { return client->credential_boundary(); };
    // Each call clones the client, so a repair client is a separate object from the one the test
    // thread uses.
    s.client_factory = [this] {
      return std::make_shared<KeyRoutesSealingClient>(std::make_shared<api::ElvarinClient>(client->clone_for_thread()));
    };
    s.transport_factory = [this](std::shared_ptr<SealingTransitionClient> fenced) {
      return std::make_unique<ConfirmingRepairTransport>(transition(std::move(fenced)));
    };
    s.clock = &clock;
    // With real waits the owner sleeps its back-off, ended only by cancel().
    if (!real_waits) {
      // Returns at once after moving the fake clock: a back-off of 5 seconds costs no real time,
      // yet the clock reads 5 seconds later. The callback argument is ignored.
      s.wait = [this](api::Seconds delay, const std::function<bool()>&) {
        clock.advance(std::chrono::duration_cast<std::chrono::nanoseconds>(delay));
      };
    }
    return s;
  }
  // Sets no content probe, so the check goes to the server's sync route, and no recovery-copy
  // service, which the first test relies on. Models made in one test share the first-run store.
  std::unique_ptr<FirstRunProtection> model() {
    FirstRunCollaborators c;
    c.services = services;
    c.client_provider = [this] { return client; };
    c.store = first_run;
    c.current_account = [this] { return std::optional<std::string>(account); };
    return std::make_unique<FirstRunProtection>(account, std::move(c));
  }
  // Puts unsealed transcripts on the server; plaintext(3) adds m0, m1 and m2. They do not appear
  // as meetings in the sync feed, so the account still looks new.
  void plaintext(int count) {
    backend.keys().with([&](auto& data) {
      auto& sealing = data.accounts[account].sealing;
      for (int i = 0; i < count; ++i) sealing.plaintext.insert({"transcript", "m" + std::to_string(i)});
    });
  }
  // Loads from the store, not from the model's own copy. If no readable record is there, std::get
  // throws and the test fails.
  FirstRunRecord stored() { return std::get<FirstRunRecord>(first_run->load(account)); }
  // ASSERT macros need a function returning void, so a failure is noted with EXPECT and null is
  // returned; callers must then assert on the handle before using it.
  std::shared_ptr<EnrolmentHandle> prepared(FirstRunProtection& m) {
    auto result = m.prepare();
    auto* handle = std::get_if<std::shared_ptr<EnrolmentHandle>>(&result);
    EXPECT_NE(handle, nullptr);
    return handle ? *handle : nullptr;
  }

  test_support::TempDir temp;
  test_support::fake_backend::FakeBackend backend;
  std::string account;
  std::shared_ptr<api::ElvarinClient> client;
  std::shared_ptr<security::InMemoryVault> custody_vault = std::make_shared<security::InMemoryVault>();
  std::shared_ptr<FirstRunStore> first_run =
      std::make_shared<FirstRunStore>(std::make_shared<security::InMemoryVault>());
  std::unique_ptr<custody::CustodyStore> custody_store;
  std::unique_ptr<api::KeyClientPipeline> pipeline;
  std::unique_ptr<api::KeyRoutes> key_routes;
  std::unique_ptr<custody::KeyRoutesEnrolmentTransport> enrolment_transport;
  std::unique_ptr<custody::EnrolmentService> enrolment;
  std::unique_ptr<custody::BackupAckStore> acks;
  std::unique_ptr<AccountModeLatch> latch;
  std::unique_ptr<ContentModeProvider> provider;
  test_support::FakeMonotonicClock clock;
  // Takes the clock in its initialiser, so the clock has to be declared above it.
  std::shared_ptr<SealingPostBudget> budget = std::make_shared<SealingPostBudget>(clock);
  std::shared_ptr<SealingTransition> bound;
  std::shared_ptr<RealServices> services;
  bool real_waits = false;
  // Guards running_owner, which the sealing thread writes and the quit test reads.
  std::mutex owner_mutex;
  std::condition_variable owner_started;
  std::shared_ptr<SealingRepairOwner> running_owner;
};

TEST_F(FirstRunBackendTest, ANewAccountIsEnrolledSealedAndDecidesItsRecoveryCopy) {
  plaintext(30);
  auto m = model();
  EXPECT_EQ(m->refresh(true), GateState::PROTECT_FRESH);  // the sync feed holds no meeting
  EXPECT_EQ(m->is_new_account(), true);
  const auto handle = prepared(*m);
  ASSERT_NE(handle, nullptr);
  EXPECT_EQ(m->resume_words(), WordsResume::REVEAL);  // pending custody: never enrolled twice
  EXPECT_EQ(m->confirm_and_seal(handle, true), FirstRunProtection::StepResult{true});
  EXPECT_EQ(stored().flow, FirstRunState::CHOICE);
  EXPECT_TRUE(stored().words_confirmed);
  // Asks the server again, which shows that the account was moved on there and not merely in the
  // model.
  EXPECT_EQ(bound->refresh().kind, StageKind::V2_READY);
  EXPECT_EQ(backend.requests_to("POST", "/v1/me/sealed-v2-ready").size(), 1u);

  // Sealed, but the record still stands at CHOICE, so the gate stays closed until the recovery
  // copy is decided.
  EXPECT_EQ(m->refresh(true), GateState::PROTECT_FRESH);
  EXPECT_TRUE(m->sealed());
  EXPECT_EQ(m->spare_key_action(nullptr, std::nullopt), std::nullopt);  // no recovery-copy service
  // Here ERROR stands for the recovery copy alone. The account is already sealed, so the gate
  // opens with writing enabled, unlike the ERROR in the next test, where sealing never began.
  EXPECT_EQ(stored().flow, FirstRunState::ERROR);
  EXPECT_EQ(m->gate(), GateState::PROCEED);
  EXPECT_TRUE(m->writes_enabled());
}

TEST_F(FirstRunBackendTest, AServerThatRefusesToStartSealingLeavesTheAccountUnprotected) {
  using test_support::fake_backend::Fault;
  // Repeats for each request, so a second attempt within the run would be refused as well.
  backend.fail("POST", "/v1/me/start-sealing", Fault::problem(409, "sealing_refused"),
               test_support::fake_backend::Times::kAlways);
  auto m = model();
  ASSERT_EQ(m->refresh(true), GateState::PROTECT_FRESH);
  const auto handle = prepared(*m);
  ASSERT_NE(handle, nullptr);
  EXPECT_EQ(m->confirm_and_seal(handle, true), FirstRunProtection::StepResult{false});
  EXPECT_EQ(stored().flow, FirstRunState::ERROR);
  EXPECT_EQ(m->reason(), GateReason{GateFailure::PROTECTION_FAILED});
  EXPECT_EQ(bound->refresh().kind, StageKind::NOT_STARTED);
  // The key is registered and acknowledged: protection resumes from it.
  EXPECT_TRUE(m->backup_acknowledged());
}

// A server that never lets the account finish sealing keeps the owner in
// its back-off while resume holds the custody action lock; a quit cancels
// the owner without that lock and then gets the lock at once.
TEST_F(FirstRunBackendTest, AQuitCancelsASealingRunHoldingTheActionLock) {
  // Must be set before sealing starts; with the fake wait the back-off would pass instantly and
  // the owner would not be found asleep.
  real_waits = true;
  plaintext(3);
  std::mutex mutex;
  std::condition_variable posted;
  int seal_posts = 0;
  // Answers 200 but reports a conflict for each posted object, so requests succeed while nothing
  // is ever sealed.
  backend.route("POST", "/v1/me/seal/objects", [&](const test_support::fake_backend::RouteRequest& request) {
    const auto body = core::json::parse_strict(request.request.body, request.request.body.size());
    core::json::Value results = core::json::Value::array();
    for (const auto& entry : body.at("objects")) {
      results.push_back({{"obj", entry.at("obj")}, {"id", entry.at("id")}, {"outcome", "conflict"}});
    }
    {
      // Guards the counter between the server's handler and the waiting test thread. The scope
      // ends before the notify, so the woken thread does not run into a held mutex.
      std::lock_guard guard(mutex);
      ++seal_posts;
    }
    posted.notify_all();
    return test_support::fake_backend::json_response(200, core::json::Value{{"results", results}});
  });
  auto m = model();
  ASSERT_EQ(m->refresh(true), GateState::PROTECT_FRESH);
  const auto handle = prepared(*m);
  ASSERT_NE(handle, nullptr);
  FirstRunProtection::StepResult result;
  // The worker writes result, so it may be read only after join().
  std::thread worker([&] { result = m->confirm_and_seal(handle, true); });
  {
    std::unique_lock lock(mutex);
    // A first post proves that the owner has been created and is running; only then is
    // running_owner sure to be set. The predicate also covers a post that arrived before the wait
    // began.
    ASSERT_TRUE(posted.wait_for(lock, std::chrono::seconds(60), [&] { return seal_posts > 0; }));
  }
  std::shared_ptr<SealingRepairOwner> owner;
  {
    std::lock_guard guard(owner_mutex);
    owner = running_owner;
  }
  ASSERT_NE(owner, nullptr);
  // Closing comes first, so the run that cancel() ends returns to a model that is already closed.
  m->close();
  owner->cancel();
  { std::lock_guard<std::recursive_mutex> quit(services->lock); }
  // Returns only once the cancelled run has unwound, so the checks below see its final record.
  worker.join();
  EXPECT_EQ(result, FirstRunProtection::StepResult{false});
  EXPECT_TRUE(owner->cancelled());
  EXPECT_TRUE(stored().words_confirmed);  // protection resumes from the acknowledgement later
  // Stays at SEALING: an interrupted run is not recorded as the ERROR that a refused one leaves.
  EXPECT_EQ(stored().flow, FirstRunState::SEALING);
}

TEST_F(FirstRunBackendTest, TheProbeReadsOneSyncRecordAndCountsAnIncompletePageAsContent) {
  EXPECT_FALSE(probe_has_saved_content(client));
  const auto requests = backend.requests_to("GET", "/v1/sync");
  ASSERT_EQ(requests.size(), 1u);
  // One record is enough to tell whether anything is saved, so the probe must not fetch a full
  // page.
  EXPECT_NE(requests[0].target.find("limit=1"), std::string::npos);

  using core::json::Value;
  struct Case {
    const char* name;
    Value body;
    std::optional<bool> content;  // none: unreadable
  };
  const Value empty_lists{{"meetings", Value::array()}, {"note_styles", Value::array()}, {"folders", Value::array()}};
  // Takes has_more as a JSON value and not a bool, so a case can pass the number 1 and check that
  // it is rejected.
  const auto page = [&](Value meetings, Value has_more) {
    Value body = empty_lists;
    body["meetings"] = std::move(meetings);
    body["has_more"] = std::move(has_more);
    return body;
  };
  // An empty page with has_more true counts as content, since a later page may hold some. A body
  // of the wrong shape must throw: read as empty, it would present an existing account as new.
  const std::vector<Case> cases = {
      {"incomplete", page(Value::array(), true), true},
      {"a meeting", page(Value::array({Value{{"id", "m1"}}}), false), true},
      {"empty", page(Value::array(), false), false},
      {"meetings not a list", page(Value::object(), false), std::nullopt},
      {"has_more not a boolean", page(Value::array(), 1), std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The body is copied into the handler, which stays installed after this pass of the loop.
    backend.route("GET", "/v1/sync", [body = c.body](const test_support::fake_backend::RouteRequest&) {
      return test_support::fake_backend::json_response(200, body);
    });
    if (c.content) {
      EXPECT_EQ(probe_has_saved_content(client), *c.content);
    } else {
      // Written out instead of EXPECT_THROW because the error's text is checked too.
      try {
        probe_has_saved_content(client);
        ADD_FAILURE() << "read";
      } catch (const core::ValueError& error) {
        EXPECT_STREQ(error.what(), "content_probe_unreadable");
      }
    }
  }
  // An existing account is offered protection of its content.
  backend.route("GET", "/v1/sync",
                [body = page(Value::array(), true)](const test_support::fake_backend::RouteRequest&) {
                  return test_support::fake_backend::json_response(200, body);
                });
  // This time the page goes through the gate's own check, which shows that the model uses the same
  // probe and saves its finding.
  auto m = model();
  EXPECT_EQ(m->refresh(true), GateState::PROTECT_EXISTING);
  EXPECT_EQ(m->is_new_account(), false);
  EXPECT_TRUE(stored().readable_content);
}

}  // namespace
}  // namespace elvarin::sealing
