// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
// The content-mode read's controller against a recording host: one flight
// at a time, the queued re-read for another account, the retry-only skip,
// the credential fence around the plaintext confirmation, and what each
// outcome tells the window.
#include "ui/window/protection/content_mode_refresh.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTest>
#include <QThread>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <ostream>
#include <string>
#include <vector>

#include "api/client/elvarin_client.h"
#include "api/session/token_store.h"
#include "api_errors/client_refusals.h"
#include "api_errors/problem_errors.h"
#include "sealing/latch_fixture.h"
#include "support/default_window_hosts.h"
#include "ui_kit/ui_test_app.h"

namespace elvarin::ui {
namespace {

using core::json::Value;
using sealing::FieldAuthority;
using sealing::kAccount;
using sealing::kOtherAccount;

constexpr const char* kThirdAccount = "0190b5a8-7b1e-7c3d-9f00-000000000003";

class RecordingHost final : public test_support::DefaultContentModeHost {
 public:
  bool shutdown_in_progress() override { return shutting_down; }
  std::optional<std::string> cache_owner_id() override {
    std::lock_guard lock(mutex);
    return owner;
  }
  // Each clone's end is counted by the thread it came on.
  std::shared_ptr<api::ElvarinClient> client_for_worker() override {
    if (!session) return nullptr;
    return std::shared_ptr<api::ElvarinClient>(new api::ElvarinClient(session->clone_for_thread()),
                                               [this](api::ElvarinClient* clone) {
                                                 delete clone;
                                                 if (QThread::currentThread() == qApp->thread()) {
                                                   ++clones_ended_here;
                                                 } else {
                                                   ++clones_ended_elsewhere;
                                                 }
                                               });
  }
  void sync_auth_state() override { ++auth_checks; }
  void sealing_repair_network_available() override { ++network_notices; }
  void refresh_notes_generation_controls() override { ++notes_refreshes; }
  void authoritative_read_settled() override { ++settled_notices; }
  void authoritative_read_closed(const std::string& account_id, bool upgrade_required) override {
    closed_notices.emplace_back(account_id, upgrade_required);
  }

  void set_owner(std::optional<std::string> id) {
    std::lock_guard lock(mutex);
    owner = std::move(id);
  }

  std::mutex mutex;
  std::optional<std::string> owner = kAccount;
  bool shutting_down = false;
  std::shared_ptr<api::ElvarinClient> session;
  std::atomic<int> clones_ended_here{0};
  std::atomic<int> clones_ended_elsewhere{0};
  int auth_checks = 0;
  int network_notices = 0;
  int notes_refreshes = 0;
  int settled_notices = 0;
  std::vector<std::pair<std::string, bool>> closed_notices;
};

// The server side of the reads: an answer per call, optionally held until
// the test lets it go.
class ScriptedServer {
 public:
  Value answer(const std::string& account) {
    std::unique_lock lock(mutex_);
    accounts_.push_back(account);
    changed_.notify_all();
    changed_.wait(lock, [this] { return !holding_; });
    if (failure_) std::rethrow_exception(failure_);
    return Value{{"account_id", account}, {"content_mode", mode_}, {"sealing_enabled", true}};
  }
  void hold() {
    std::lock_guard lock(mutex_);
    holding_ = true;
  }
  void release() {
    std::lock_guard lock(mutex_);
    holding_ = false;
    changed_.notify_all();
  }
  // Bounded: a read that never arrives fails the test instead of hanging it.
  bool wait_for_reads(std::size_t count) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(20), [&] { return accounts_.size() >= count; });
  }
  void set_mode(std::string mode) {
    std::lock_guard lock(mutex_);
    mode_ = std::move(mode);
  }
  void fail_with(std::exception_ptr failure) {
    std::lock_guard lock(mutex_);
    failure_ = std::move(failure);
  }
  std::vector<std::string> accounts() {
    std::lock_guard lock(mutex_);
    return accounts_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool holding_ = false;
  std::string mode_ = "plaintext";
  std::exception_ptr failure_;
  std::vector<std::string> accounts_;
};

class ContentModeRefreshTest : public sealing::LatchFolderTest {
 protected:
  ContentModeRefreshTest() {
    ui_app();
    api::ClientOptions options;
    options.base_url = "https://api.example.test";
    options.token_store = tokens;
    host.session = std::make_shared<api::ElvarinClient>(std::move(options));

    latch = fresh();
    sealing::ContentModeProviderOptions provider_options;
    provider_options.account_provider = [this] { return host.cache_owner_id(); };
    provider_options.latch = latch.get();
    provider_options.warn = [](std::string_view) {};
    provider_options.transport_confirmation_observer = [this](const std::optional<std::string>& id, bool confirmed) {
      if (confirmation) confirmation->revoke_transport_confirmation(id, confirmed);
    };
    provider = std::make_shared<sealing::ContentModeProvider>(std::move(provider_options));
    confirmation = std::make_shared<TransportConfirmation>(registry, [this] { return host.session; });

    ContentModeServices services;
    services.provider = provider;
    services.confirmation = confirmation;
    services.session_client = [this] { return host.session; };
    services.fetch = [this](api::ElvarinClient&, std::uint64_t) { return server.answer(asked()); };
    refresh = std::make_unique<ContentModeRefresh>(host, std::move(services), nullptr);
  }
  ~ContentModeRefreshTest() override {
    server.release();
    refresh.reset();
  }

  // The account the provider asks for: the one of record when it began.
  std::string asked() { return host.cache_owner_id().value_or(""); }

  bool wait_idle() {
    for (int round = 0; round < 4000 && refresh->in_flight(); ++round) QTest::qWait(5);
    return !refresh->in_flight();
  }
  std::uint64_t boundary() const { return host.session->credential_boundary(); }

  std::shared_ptr<api::InMemoryTokenStore> tokens = std::make_shared<api::InMemoryTokenStore>(
      api::TokenPair{"access-token", "refresh-token", std::chrono::seconds(3600)});
  RecordingHost host;
  ScriptedServer server;
  std::unique_ptr<sealing::AccountModeLatch> latch;
  sealing::TransportAuthorityRegistry registry;
  std::shared_ptr<TransportConfirmation> confirmation;
  std::shared_ptr<sealing::ContentModeProvider> provider;
  std::unique_ptr<ContentModeRefresh> refresh;
};

TEST_F(ContentModeRefreshTest, RequestsForTheAccountInFlightJoinItsOneRead) {
  server.hold();
  refresh->start_content_mode_refresh();
  ASSERT_TRUE(server.wait_for_reads(1));
  refresh->start_content_mode_refresh();
  refresh->start_content_mode_refresh(true);
  EXPECT_FALSE(refresh->pending());
  server.release();
  ASSERT_TRUE(wait_idle());
  EXPECT_EQ(server.accounts(), std::vector<std::string>{kAccount});
  EXPECT_EQ(confirmation->published(), FieldAuthority::PLAINTEXT_AFFIRMED);
  EXPECT_TRUE(registry.confirmed(kAccount, boundary()));
}

// A read's clone of the session ends on its worker, never on this thread:
// its end takes the session's lock, which another worker may hold across
// a keyring read. So for a read that settles and one that fails.
TEST_F(ContentModeRefreshTest, AReadsCloneEndsOnItsWorker) {
  refresh->start_content_mode_refresh();
  ASSERT_TRUE(wait_idle());
  EXPECT_EQ(confirmation->published(), FieldAuthority::PLAINTEXT_AFFIRMED);
  server.fail_with(std::make_exception_ptr(core::ValueError("unreadable body")));
  refresh->start_content_mode_refresh();
  ASSERT_TRUE(wait_idle());
  EXPECT_EQ(server.accounts().size(), 2u);
  EXPECT_EQ(host.clones_ended_here.load(), 0);
  EXPECT_EQ(host.clones_ended_elsewhere.load(), 2);
}

TEST_F(ContentModeRefreshTest, AccountsChangingDuringAFlightCostOneReadOfTheLatest) {
  server.hold();
  refresh->start_content_mode_refresh();
  ASSERT_TRUE(server.wait_for_reads(1));
  host.set_owner(kOtherAccount);
  refresh->start_content_mode_refresh();
  host.set_owner(kThirdAccount);
  refresh->start_content_mode_refresh();
  EXPECT_TRUE(refresh->pending());
  server.release();
  // The re-read starts as the first flight's refs clear: in flight throughout.
  ASSERT_TRUE(wait_idle());
  EXPECT_FALSE(refresh->pending());
  EXPECT_EQ(server.accounts(), (std::vector<std::string>{kAccount, kThirdAccount}));
  // The first read's account is no longer of record: nothing of it is published.
  EXPECT_EQ(confirmation->published(), FieldAuthority::PLAINTEXT_AFFIRMED);
  EXPECT_TRUE(registry.confirmed(kThirdAccount, boundary()));
}

TEST_F(ContentModeRefreshTest, APeriodicPassStopsReadingOnceModeAndAuthorityAreKnown) {
  refresh->start_content_mode_refresh();
  ASSERT_TRUE(wait_idle());
  ASSERT_EQ(confirmation->published(), FieldAuthority::PLAINTEXT_AFFIRMED);

  refresh->start_content_mode_refresh(true);
  EXPECT_FALSE(refresh->in_flight());
  EXPECT_EQ(server.accounts().size(), 1u);

  // An authority no longer known: the next pass reads again.
  confirmation->forget();
  refresh->start_content_mode_refresh(true);
  EXPECT_TRUE(refresh->in_flight());
  ASSERT_TRUE(wait_idle());
  EXPECT_EQ(server.accounts().size(), 2u);
  EXPECT_EQ(confirmation->published(), FieldAuthority::PLAINTEXT_AFFIRMED);
}

TEST_F(ContentModeRefreshTest, TwoSettledReadsWithTheSameAuthorityTellHistoryOnce) {
  for (int read = 0; read < 2; ++read) {
    refresh->start_content_mode_refresh();
    ASSERT_TRUE(wait_idle());
  }
  EXPECT_EQ(server.accounts().size(), 2u);
  EXPECT_EQ(host.settled_notices, 1);
  EXPECT_EQ(host.network_notices, 2);
  EXPECT_EQ(host.notes_refreshes, 2);
  EXPECT_TRUE(host.closed_notices.empty());
}

TEST_F(ContentModeRefreshTest, ABoundaryThatMovedDuringTheFetchRecordsAndPublishesNothing) {
  server.hold();
  refresh->start_content_mode_refresh();
  ASSERT_TRUE(server.wait_for_reads(1));
  const std::uint64_t captured = boundary();
  host.session->coordinator()->clear_session(*tokens);
  ASSERT_NE(boundary(), captured);
  server.release();
  ASSERT_TRUE(wait_idle());
  EXPECT_FALSE(confirmation->published().has_value());
  EXPECT_FALSE(registry.confirmed(kAccount, captured));
  // The read itself settled: the gate opened all the same.
  EXPECT_TRUE(provider->authoritative_read_settled(kAccount));
}

TEST_F(ContentModeRefreshTest, AQuitDuringAFlightDropsTheQueuedReRead) {
  server.hold();
  refresh->start_content_mode_refresh();
  ASSERT_TRUE(server.wait_for_reads(1));
  host.set_owner(kOtherAccount);
  refresh->start_content_mode_refresh();
  ASSERT_TRUE(refresh->pending());
  host.shutting_down = true;
  server.release();
  ASSERT_TRUE(wait_idle());
  EXPECT_FALSE(refresh->pending());
  EXPECT_EQ(server.accounts(), std::vector<std::string>{kAccount});
}

struct PublishCase {
  const char* name;
  std::optional<std::string> snapshot_account;
  bool same_boundary;
  bool session;
  bool published;
  friend void PrintTo(const PublishCase& c, std::ostream* out) { *out << c.name; }
};

class ContentModePublishTest : public ContentModeRefreshTest, public ::testing::WithParamInterface<PublishCase> {};

// The authority goes out only for the account of record, as the same text,
// under the session client's current boundary.
TEST_P(ContentModePublishTest, ASnapshotIsPublishedOnlyForTheCurrentSessionAndAccount) {
  const PublishCase& c = GetParam();
  ContentModeReadResult result;
  result.outcome = sealing::RefreshOutcome::SETTLED;
  result.snapshot = sealing::AuthoritySnapshot{c.snapshot_account, FieldAuthority::PROTECTED_AFFIRMED,
                                               c.same_boundary ? boundary() : boundary() + 1};
  if (!c.session) host.session.reset();
  refresh->notify_content_mode_gate(kAccount, result);
  EXPECT_EQ(confirmation->published().has_value(), c.published);
}

INSTANTIATE_TEST_SUITE_P(Publish, ContentModePublishTest,
                         ::testing::Values(PublishCase{"Current", kAccount, true, true, true},
                                           PublishCase{"OtherAccount", kOtherAccount, true, true, false},
                                           PublishCase{"SameAccountOtherLetterCase",
                                                       "0190B5A8-7B1E-7C3D-9F00-000000000001", true, true, false},
                                           PublishCase{"NoAccount", std::nullopt, true, true, false},
                                           PublishCase{"BoundaryMoved", kAccount, false, true, false},
                                           PublishCase{"NoSession", kAccount, true, false, false}),
                         [](const ::testing::TestParamInfo<PublishCase>& info) {
                           return std::string(info.param.name);
                         });

struct ModeCase {
  const char* name;
  const char* mode;
  FieldAuthority published;
  bool confirmed;
  friend void PrintTo(const ModeCase& c, std::ostream* out) { *out << c.name; }
};

class ContentModeAuthorityTest : public ContentModeRefreshTest, public ::testing::WithParamInterface<ModeCase> {};

TEST_P(ContentModeAuthorityTest, OnlyAPlaintextFloorRecordsAConfirmation) {
  server.set_mode(GetParam().mode);
  refresh->start_content_mode_refresh();
  ASSERT_TRUE(wait_idle());
  EXPECT_EQ(confirmation->published(), GetParam().published);
  EXPECT_EQ(registry.confirmed(kAccount, boundary()), GetParam().confirmed);
  EXPECT_EQ(host.settled_notices, 1);
}

INSTANTIATE_TEST_SUITE_P(Modes, ContentModeAuthorityTest,
                         ::testing::Values(ModeCase{"Plaintext", "plaintext", FieldAuthority::PLAINTEXT_AFFIRMED, true},
                                           ModeCase{"Sealing", "sealing", FieldAuthority::PROTECTED_AFFIRMED, false},
                                           ModeCase{"Sealed", "sealed", FieldAuthority::PROTECTED_AFFIRMED, false}),
                         [](const ::testing::TestParamInfo<ModeCase>& info) { return std::string(info.param.name); });

struct FaultCase {
  const char* name;
  std::function<std::exception_ptr()> failure;
  int auth_checks;
  bool upgrade_required;
  friend void PrintTo(const FaultCase& c, std::ostream* out) { *out << c.name; }
};

class ContentModeFaultTest : public ContentModeRefreshTest, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(ContentModeFaultTest, AReadThatLeavesTheGateClosedTellsHistory) {
  server.fail_with(GetParam().failure());
  refresh->start_content_mode_refresh();
  ASSERT_TRUE(wait_idle());
  EXPECT_EQ(host.auth_checks, GetParam().auth_checks);
  EXPECT_EQ(host.closed_notices, (std::vector<std::pair<std::string, bool>>{{kAccount, GetParam().upgrade_required}}));
  EXPECT_EQ(host.settled_notices, 0);
  EXPECT_EQ(host.network_notices, 0);
  // No floor to go by: the read publishes an authority that lets nothing leave.
  EXPECT_EQ(confirmation->published(), FieldAuthority::UNRESOLVED);
  EXPECT_FALSE(registry.confirmed(kAccount, boundary()));
}

INSTANTIATE_TEST_SUITE_P(
    Faults, ContentModeFaultTest,
    ::testing::Values(
        FaultCase{"AuthFault", [] { return std::make_exception_ptr(api::UnauthorizedError("unauthorized", 401)); }, 1,
                  false},
        FaultCase{"UpgradeRequired", [] { return std::make_exception_ptr(api::UpgradeRequiredError("conflict", 409)); },
                  0, true},
        FaultCase{"Malformed", [] { return std::make_exception_ptr(core::ValueError("unreadable body")); }, 0, false}),
    [](const ::testing::TestParamInfo<FaultCase>& info) { return std::string(info.param.name); });

struct IdleCase {
  const char* name;
  std::function<void(RecordingHost&)> arrange;
  friend void PrintTo(const IdleCase& c, std::ostream* out) { *out << c.name; }
};

class ContentModeIdleTest : public ContentModeRefreshTest, public ::testing::WithParamInterface<IdleCase> {};

TEST_P(ContentModeIdleTest, NothingIsReadOrQueued) {
  GetParam().arrange(host);
  refresh->start_content_mode_refresh();
  EXPECT_FALSE(refresh->in_flight());
  EXPECT_FALSE(refresh->pending());
  EXPECT_TRUE(server.accounts().empty());
}

INSTANTIATE_TEST_SUITE_P(Idle, ContentModeIdleTest,
                         ::testing::Values(IdleCase{"NoAccount", [](RecordingHost& h) { h.set_owner(std::nullopt); }},
                                           IdleCase{"BlankAccount", [](RecordingHost& h) { h.set_owner("  "); }},
                                           IdleCase{"NoSession", [](RecordingHost& h) { h.session.reset(); }},
                                           IdleCase{"ShuttingDown", [](RecordingHost& h) { h.shutting_down = true; }}),
                         [](const ::testing::TestParamInfo<IdleCase>& info) { return std::string(info.param.name); });

TEST_F(ContentModeRefreshTest, ARevocationClearsWithoutWaitingForAnAdmittedSend) {
  refresh->start_content_mode_refresh();
  ASSERT_TRUE(wait_idle());
  ASSERT_EQ(confirmation->published(), FieldAuthority::PLAINTEXT_AFFIRMED);
  {
    // A plaintext send admitted and still running on this very thread: a
    // writer that waited for it would never return.
    const api::CredentialState::FieldReader admitted = host.session->coordinator()->enter_field_reader();
    confirmation->revoke_transport_confirmation(std::string(kAccount), false);
  }
  EXPECT_FALSE(confirmation->published().has_value());
  EXPECT_FALSE(registry.confirmed(kAccount, boundary()));
}

TEST_F(ContentModeRefreshTest, AConfirmationNoticeRecordsNothingAndAnotherAccountsRevocationKeepsIt) {
  refresh->start_content_mode_refresh();
  ASSERT_TRUE(wait_idle());
  confirmation->revoke_transport_confirmation(std::string(kAccount), true);
  EXPECT_EQ(confirmation->published(), FieldAuthority::PLAINTEXT_AFFIRMED);
  confirmation->revoke_transport_confirmation(std::string(kOtherAccount), false);
  EXPECT_FALSE(confirmation->published().has_value());
  EXPECT_TRUE(registry.confirmed(kAccount, boundary()));
}

struct AccountCase {
  std::optional<std::string> left;
  std::optional<std::string> right;
  bool same;
};

TEST(SameAccountTest, CaseAndBlanksDoNotMatterAndAnIdWithoutCanonicalFormEqualsNothing) {
  const std::vector<AccountCase> cases = {
      {kAccount, kAccount, true},
      {std::string(" ") + kAccount + "\n", kAccount, true},
      {"0190B5A8-7B1E-7C3D-9F00-000000000001", kAccount, true},
      {kAccount, kOtherAccount, false},
      {"user-1", "user-1", false},
      // Version 4, not 7.
      {"0190b5a8-7b1e-4c3d-9f00-000000000001", "0190b5a8-7b1e-4c3d-9f00-000000000001", false},
      {std::nullopt, std::nullopt, false},
      {kAccount, std::nullopt, false},
  };
  for (const AccountCase& c : cases) {
    EXPECT_EQ(content_mode::same_account(c.left, c.right), c.same)
        << c.left.value_or("(none)") << " / " << c.right.value_or("(none)");
  }
  EXPECT_EQ(content_mode::gate_key(std::string(" ") + "0190B5A8-7B1E-7C3D-9F00-000000000001"), kAccount);
  EXPECT_EQ(content_mode::gate_key(" user-1 "), " user-1 ");
}

}  // namespace
}  // namespace elvarin::ui
