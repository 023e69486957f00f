// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
// The key-status refresh against a recording host: one flight at a time, at
// most one queued re-dispatch, the settle point's order and count, what an
// account change or a lost session does to a flight, the projections of the
// stored reading, and the thread every fetch runs on.
#include "ui/window/protection/key_status_refresh.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTest>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "api/client/elvarin_client.h"
#include "api/client_test_support.h"
#include "api/session/token_store.h"
#include "api_errors/problem_errors.h"
#include "crypto/base64url.h"
#include "custody/custody_fixtures.h"
#include "net_port/transport_error.h"
#include "support/fake_backend/key_store.h"
#include "ui_kit/ui_test_app.h"

namespace elvarin::ui {
namespace {

using core::json::Value;
using custody::KeyStatusState;

const std::string kAccount = test_support::fake_backend::AccountStore::kSeededId;
constexpr const char* kOtherAccount = "0190b5a8-7b1e-7c3d-9f00-000000000002";

Value key_body(std::int64_t rrev = 4) {
  return Value{{"key_id", custody::kKeyId},
               {"public_key", crypto::encode_base64url(custody::run(0x60, 32))},
               {"wrapped_private_key", custody::sample_blob(rrev)},
               {"recovery_revision", rrev},
               {"status", "active"},
               {"key_epoch", 7},
               {"key_rotation_required", false}};
}

// Every settle the refresh announces, in order, with its thread.
struct Settle {
  std::string receiver;
  std::string account;
  KeyStatusFlight flight = 0;
};

class RecordingHost final : public KeyStatusHost {
 public:
  bool shutdown_in_progress() override { return shutting_down; }
  std::optional<std::string> cache_owner_id() override { return owner(); }
  std::shared_ptr<api::ElvarinClient> session_client() override { return session; }
  void sync_auth_state() override { ++auth_checks; }
  void rotation_key_status_settled(const std::string& account) override {
    record("rotation", account, 0);
    if (rotation_fails) throw core::RuntimeError("rotation");
  }
  void custody_status_settled(const std::string& account) override { record("custody", account, 0); }
  void protection_key_status_settled(const std::string& account, KeyStatusFlight flight) override {
    record("protection", account, flight);
  }
  void protection_flight_coalesced(KeyStatusFlight flight) override { coalesced.push_back(flight); }

  std::optional<std::string> owner() {
    std::lock_guard lock(mutex);
    return owner_;
  }
  void set_owner(std::optional<std::string> id) {
    std::lock_guard lock(mutex);
    owner_ = std::move(id);
  }
  std::size_t protection_settles() const {
    std::size_t count = 0;
    for (const Settle& settle : settles) count += settle.receiver == "protection";
    return count;
  }

  std::mutex mutex;
  std::optional<std::string> owner_ = kAccount;
  bool shutting_down = false;
  bool rotation_fails = false;
  std::shared_ptr<api::ElvarinClient> session;
  int auth_checks = 0;
  std::vector<Settle> settles;
  std::vector<KeyStatusFlight> coalesced;
  std::vector<std::thread::id> settle_threads;

 private:
  void record(const char* receiver, const std::string& account, KeyStatusFlight flight) {
    settles.push_back(Settle{receiver, account, flight});
    settle_threads.push_back(std::this_thread::get_id());
  }
};

// The server side of the fetch port: an answer or a failure per call,
// optionally held until the test lets it go; records each call's thread.
class ScriptedKeys {
 public:
  Value answer(std::uint64_t boundary) {
    std::unique_lock lock(mutex_);
    threads_.push_back(std::this_thread::get_id());
    boundaries_.push_back(boundary);
    changed_.notify_all();
    changed_.wait(lock, [this] { return !holding_; });
    if (failure_) std::rethrow_exception(failure_);
    return body_;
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
  // Bounded: a fetch that never arrives fails the test instead of hanging it.
  bool wait_for_calls(std::size_t count) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(20), [&] { return threads_.size() >= count; });
  }
  void fail_with(std::exception_ptr failure) {
    std::lock_guard lock(mutex_);
    failure_ = std::move(failure);
  }
  void set_body(Value body) {
    std::lock_guard lock(mutex_);
    body_ = std::move(body);
  }
  std::size_t calls() {
    std::lock_guard lock(mutex_);
    return threads_.size();
  }
  std::vector<std::thread::id> threads() {
    std::lock_guard lock(mutex_);
    return threads_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool holding_ = false;
  std::exception_ptr failure_;
  Value body_ = key_body();
  std::vector<std::thread::id> threads_;
  std::vector<std::uint64_t> boundaries_;
};

class KeyStatusRefreshTest : public ::testing::Test {
 protected:
  KeyStatusRefreshTest() {
    ui_app();
    api::ClientOptions options;
    options.base_url = "https://api.example.test";
    options.token_store = std::make_shared<api::InMemoryTokenStore>();
    host.session = std::make_shared<api::ElvarinClient>(std::move(options));
  }
  ~KeyStatusRefreshTest() override { refresh.reset(); }

  void build(bool scripted = true) {
    KeyStatusServices services;
    services.account_of_record = [this] { return host.owner(); };
    services.sealed_account = [this](const std::string& account) { return sealed && account == kAccount; };
    if (scripted) {
      services.fetch = [this](api::ElvarinClient&, std::uint64_t boundary) { return keys.answer(boundary); };
    }
    refresh = std::make_unique<KeyStatusRefresh>(host, std::move(services), nullptr);
  }

  // Runs the event loop until no flight is in the air and nothing is queued.
  void settle_all() {
    for (int turn = 0; turn < 2000 && (refresh->in_flight() || refresh->pending()); ++turn) {
      QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
      QTest::qWait(1);
    }
    QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }

  RecordingHost host;
  ScriptedKeys keys;
  bool sealed = false;
  std::unique_ptr<KeyStatusRefresh> refresh;
};

TEST_F(KeyStatusRefreshTest, NeedsItsProviders) {
  KeyStatusServices services;
  services.account_of_record = [] { return std::optional<std::string>(kAccount); };
  EXPECT_THROW(KeyStatusRefresh(host, services, nullptr), core::TypeError);
}

// Each trigger that cannot fetch settles once, at once, through the three
// receivers in order, and leaves the stored reading alone.
struct ImmediateCase {
  const char* name;
  std::optional<std::string> owner;
  bool session;
  std::optional<std::string> asked;
  std::string settled;
  friend void PrintTo(const ImmediateCase& c, std::ostream* out) { *out << c.name; }
};

class KeyStatusImmediateSettle : public KeyStatusRefreshTest, public ::testing::WithParamInterface<ImmediateCase> {};

TEST_P(KeyStatusImmediateSettle, SettlesOnceWithoutFetching) {
  const ImmediateCase& item = GetParam();
  host.set_owner(item.owner);
  if (!item.session) host.session.reset();
  build();
  refresh->start_key_status_refresh(item.asked);
  EXPECT_FALSE(refresh->in_flight());
  EXPECT_EQ(keys.calls(), 0u);
  ASSERT_EQ(host.settles.size(), 3u);
  EXPECT_EQ(host.settles[0].receiver, "rotation");
  EXPECT_EQ(host.settles[1].receiver, "custody");
  EXPECT_EQ(host.settles[2].receiver, "protection");
  for (const Settle& settle : host.settles) EXPECT_EQ(settle.account, item.settled);
  EXPECT_EQ(refresh->reader().key_status().state(), KeyStatusState::UNAVAILABLE);
}

INSTANTIATE_TEST_SUITE_P(Triggers, KeyStatusImmediateSettle,
                         ::testing::Values(ImmediateCase{"signed_out", std::nullopt, true, std::nullopt, ""},
                                           ImmediateCase{"blank_owner", std::string("  "), true, std::nullopt, ""},
                                           ImmediateCase{"session_lost", kAccount, false, std::nullopt, kAccount},
                                           ImmediateCase{"foreign_account", kAccount, true, std::string(kOtherAccount),
                                                         kAccount}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(KeyStatusRefreshTest, AFailingRotationStepStillSettlesThePageAndTheGate) {
  host.set_owner(std::nullopt);
  host.rotation_fails = true;
  build();
  refresh->start_key_status_refresh();
  ASSERT_EQ(host.settles.size(), 3u);
  EXPECT_EQ(host.settles[2].receiver, "protection");
}

TEST_F(KeyStatusRefreshTest, ShuttingDownNeitherFetchesNorSettles) {
  host.shutting_down = true;
  build();
  refresh->start_key_status_refresh();
  EXPECT_EQ(keys.calls(), 0u);
  EXPECT_TRUE(host.settles.empty());
}

TEST_F(KeyStatusRefreshTest, AFlightFetchesOffTheGuiThreadAndSettlesOnIt) {
  build();
  refresh->start_key_status_refresh();
  ASSERT_TRUE(refresh->in_flight());
  settle_all();
  ASSERT_EQ(keys.calls(), 1u);
  EXPECT_NE(keys.threads()[0], std::this_thread::get_id());
  ASSERT_EQ(host.settles.size(), 3u);
  for (const std::thread::id id : host.settle_threads) EXPECT_EQ(id, std::this_thread::get_id());
  EXPECT_EQ(host.settles[0].account, kAccount);
  EXPECT_NE(host.settles[2].flight, 0u);
  const custody::KeyStatus status = refresh->reader().key_status();
  EXPECT_EQ(status.state(), KeyStatusState::KEY);
  EXPECT_EQ(status.kid(), custody::kKeyId);
}

// A fetch that fails is classified by the reader; the settle happens once,
// and only a 401 asks the window to re-check the sign-in.
struct FailureCase {
  const char* name;
  std::function<std::exception_ptr()> failure;
  KeyStatusState state;
  int auth_checks;
  friend void PrintTo(const FailureCase& c, std::ostream* out) { *out << c.name; }
};

class KeyStatusFetchFailure : public KeyStatusRefreshTest, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(KeyStatusFetchFailure, IsClassifiedAndSettledOnce) {
  keys.fail_with(GetParam().failure());
  build();
  refresh->start_key_status_refresh();
  settle_all();
  EXPECT_EQ(keys.calls(), 1u);
  EXPECT_EQ(refresh->reader().key_status().state(), GetParam().state);
  EXPECT_EQ(host.protection_settles(), 1u);
  EXPECT_EQ(host.auth_checks, GetParam().auth_checks);
}

INSTANTIATE_TEST_SUITE_P(
    Failures, KeyStatusFetchFailure,
    ::testing::Values(
        FailureCase{"offline",
                    [] { return std::make_exception_ptr(net::TransportError(net::TransportFailure::kConnect)); },
                    KeyStatusState::OFFLINE, 0},
        FailureCase{"timed_out",
                    [] { return std::make_exception_ptr(net::TransportError(net::TransportFailure::kTimeout)); },
                    KeyStatusState::UNAVAILABLE, 0},
        FailureCase{"unreadable", [] { return std::make_exception_ptr(core::ValueError("bad body")); },
                    KeyStatusState::UNREADABLE, 0},
        FailureCase{"session_lost", [] { return std::make_exception_ptr(KeyStatusSessionLost()); },
                    KeyStatusState::UNAUTHENTICATED, 1},
        FailureCase{"unauthorized", [] { return std::make_exception_ptr(api::UnauthorizedError("unauthorized", 401)); },
                    KeyStatusState::UNAUTHENTICATED, 1}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(KeyStatusRefreshTest, TwoTriggersForOneAccountMakeOneFetchAndOneSettle) {
  keys.hold();
  build();
  refresh->start_key_status_refresh();
  ASSERT_TRUE(keys.wait_for_calls(1));
  refresh->start_key_status_refresh();
  refresh->start_key_status_refresh(kAccount);
  EXPECT_FALSE(refresh->pending());
  keys.release();
  settle_all();
  EXPECT_EQ(keys.calls(), 1u);
  EXPECT_EQ(host.protection_settles(), 1u);
}

// The account changes while the fetch is held: the old account's answer is
// never stored for the new one, and exactly one more flight reads the new
// account once the first has ended.
TEST_F(KeyStatusRefreshTest, AnAccountSwitchMidFlightDropsTheResultAndReadsTheNewAccountOnce) {
  keys.hold();
  build();
  refresh->start_key_status_refresh();
  ASSERT_TRUE(keys.wait_for_calls(1));
  host.set_owner(std::string(kOtherAccount));
  refresh->start_key_status_refresh();
  refresh->start_key_status_refresh();
  EXPECT_TRUE(refresh->pending());
  keys.fail_with(std::make_exception_ptr(net::TransportError(net::TransportFailure::kConnect)));
  keys.release();
  settle_all();
  EXPECT_EQ(keys.calls(), 2u);
  // The first flight settles for the account it was dispatched under; the
  // second for the new one.
  std::vector<std::string> accounts;
  for (const Settle& settle : host.settles) {
    if (settle.receiver == "protection") accounts.push_back(settle.account);
  }
  EXPECT_EQ(accounts, (std::vector<std::string>{kAccount, kOtherAccount}));
  EXPECT_NE(refresh->reader().key_status().state(), KeyStatusState::KEY);
}

TEST_F(KeyStatusRefreshTest, ABoundaryClearDuringAFlightStillGetsOneFreshRead) {
  keys.hold();
  build();
  refresh->start_key_status_refresh();
  ASSERT_TRUE(keys.wait_for_calls(1));
  refresh->clear_for_account_boundary();
  refresh->start_key_status_refresh();
  keys.release();
  settle_all();
  EXPECT_EQ(keys.calls(), 2u);
  EXPECT_EQ(refresh->reader().key_status().state(), KeyStatusState::KEY);
}

TEST_F(KeyStatusRefreshTest, ARequestFromAnotherThreadIsDispatchedOnTheGuiThread) {
  build();
  std::thread requester([this] { refresh->request_key_status_refresh(kAccount); });
  requester.join();
  EXPECT_EQ(keys.calls(), 0u);
  EXPECT_TRUE(host.settles.empty());
  QCoreApplication::processEvents();
  settle_all();
  EXPECT_EQ(keys.calls(), 1u);
  ASSERT_EQ(host.settles.size(), 3u);
  EXPECT_EQ(host.settle_threads[0], std::this_thread::get_id());
}

// A restore worker's refresh while the window's flight is in the air joins
// it: one fetch, and only the window's flight settles.
TEST_F(KeyStatusRefreshTest, AnotherThreadsRefreshJoinsTheRunningFlight) {
  keys.hold();
  build();
  refresh->start_key_status_refresh();
  ASSERT_TRUE(keys.wait_for_calls(1));
  custody::RefreshDispatch joined = custody::RefreshDispatch::STARTED;
  std::thread other([&] { joined = refresh->reader().refresh(kAccount); });
  other.join();
  EXPECT_EQ(joined, custody::RefreshDispatch::COALESCED);
  keys.release();
  settle_all();
  EXPECT_EQ(keys.calls(), 1u);
  EXPECT_EQ(host.protection_settles(), 1u);
  EXPECT_TRUE(host.coalesced.empty());
}

// Another thread's refresh of the account is already fetching when the
// window's flight reads: the flight joins it, so it settles nothing, and
// the protection actions hear that this flight (by its token) coalesced.
TEST_F(KeyStatusRefreshTest, ACoalescedFlightSettlesNothingAndNamesItsToken) {
  // The window's worker waits before its read until the other refresh is
  // in the air.
  std::mutex gate_mutex;
  std::condition_variable gate_changed;
  bool worker_may_read = false;
  const std::thread::id gui = std::this_thread::get_id();
  static thread_local bool other_reader = false;
  KeyStatusServices services;
  services.account_of_record = [&]() -> std::optional<std::string> {
    if (std::this_thread::get_id() != gui && !other_reader) {
      std::unique_lock lock(gate_mutex);
      gate_changed.wait_for(lock, std::chrono::seconds(20), [&] { return worker_may_read; });
    }
    return host.owner();
  };
  services.sealed_account = [](const std::string&) { return false; };
  services.fetch = [this](api::ElvarinClient&, std::uint64_t boundary) { return keys.answer(boundary); };
  refresh = std::make_unique<KeyStatusRefresh>(host, std::move(services), nullptr);
  std::vector<KeyStatusFlight> heard;
  refresh->set_protection_receivers([&](const std::string&, KeyStatusFlight flight) { heard.push_back(flight); },
                                    [&](KeyStatusFlight flight) { heard.push_back(flight); });

  keys.hold();
  refresh->start_key_status_refresh();
  const KeyStatusFlight flight = refresh->current_flight();
  ASSERT_NE(flight, 0u);
  custody::RefreshDispatch other_answer = custody::RefreshDispatch::NO_ACCOUNT;
  std::thread other([&] {
    other_reader = true;
    other_answer = refresh->reader().refresh(kAccount);
  });
  ASSERT_TRUE(keys.wait_for_calls(1));
  {
    std::lock_guard lock(gate_mutex);
    worker_may_read = true;
  }
  gate_changed.notify_all();
  for (int turn = 0; turn < 2000 && refresh->in_flight(); ++turn) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    QTest::qWait(1);
  }
  EXPECT_FALSE(refresh->in_flight());
  EXPECT_TRUE(host.settles.empty());
  EXPECT_EQ(host.coalesced, std::vector<KeyStatusFlight>{flight});
  EXPECT_EQ(heard, std::vector<KeyStatusFlight>{flight});

  keys.release();
  other.join();
  EXPECT_EQ(other_answer, custody::RefreshDispatch::STARTED);
  EXPECT_EQ(keys.calls(), 1u);
  EXPECT_EQ(refresh->reader().key_status().state(), KeyStatusState::KEY);
  settle_all();
  EXPECT_TRUE(host.settles.empty());
}

// Without a window flight, another thread's refresh fetches nothing: the
// fetch port refuses and the reading is unreadable, never another account's.
TEST_F(KeyStatusRefreshTest, ARefreshOutsideAWindowFlightFetchesNothing) {
  build();
  EXPECT_EQ(refresh->reader().refresh(kAccount), custody::RefreshDispatch::STARTED);
  EXPECT_EQ(keys.calls(), 0u);
  EXPECT_EQ(refresh->reader().key_status().state(), KeyStatusState::UNREADABLE);
}

// The projections of the stored reading.
TEST_F(KeyStatusRefreshTest, ProjectsTheStoredReading) {
  build();
  EXPECT_EQ(refresh->key_status_fetch()->state, custody::FetchState::UNAVAILABLE);
  EXPECT_THROW(refresh->recovery_revision_provider()(), custody::KeyStatusUnavailable);

  refresh->start_key_status_refresh();
  settle_all();
  const std::optional<custody::CustodyKeyFetch> fetch = refresh->key_status_fetch();
  ASSERT_TRUE(fetch);
  EXPECT_EQ(fetch->state, custody::FetchState::KEY);
  EXPECT_EQ(fetch->rrev, 4);
  EXPECT_TRUE(fetch->blob_digest);
  EXPECT_EQ(refresh->recovery_revision_provider()().rrev(), 4);

  sealed = true;
  EXPECT_TRUE(refresh->key_status_sealed_account(kAccount));
  EXPECT_FALSE(refresh->key_status_sealed_account(kOtherAccount));
}

struct ProjectionCase {
  const char* name;
  std::function<std::exception_ptr()> failure;
  std::optional<custody::FetchState> state;
  friend void PrintTo(const ProjectionCase& c, std::ostream* out) { *out << c.name; }
};

class KeyStatusProjection : public KeyStatusRefreshTest, public ::testing::WithParamInterface<ProjectionCase> {};

TEST_P(KeyStatusProjection, CarriesTheStateAlone) {
  keys.fail_with(GetParam().failure());
  build();
  refresh->start_key_status_refresh();
  settle_all();
  const std::optional<custody::CustodyKeyFetch> fetch = refresh->key_status_fetch();
  ASSERT_EQ(fetch.has_value(), GetParam().state.has_value());
  if (!fetch) return;
  EXPECT_EQ(fetch->state, *GetParam().state);
  EXPECT_FALSE(fetch->rrev);
  EXPECT_FALSE(fetch->blob_digest);
}

INSTANTIATE_TEST_SUITE_P(
    States, KeyStatusProjection,
    ::testing::Values(ProjectionCase{"not_registered",
                                     [] {
                                       api::ProblemMembers members;
                                       members.title = "Key not registered";
                                       return std::make_exception_ptr(api::KeyNotRegisteredError(
                                           "key_not_registered", 404, std::nullopt, members));
                                     },
                                     std::nullopt},
                      ProjectionCase{"unreadable", [] { return std::make_exception_ptr(core::ValueError("bad")); },
                                     custody::FetchState::UNREADABLE}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(KeyStatusRefreshTest, RotationObservationServesOnlyItsAccountAndGeneration) {
  RotationKeyObservation observation;
  observation.observe(kAccount, custody::kKeyId, 3);
  EXPECT_EQ(observation.key_id(kAccount, 3), custody::kKeyId);
  EXPECT_EQ(observation.key_id(kAccount, 4), std::nullopt);
  // A mismatch forgets it.
  EXPECT_EQ(observation.key_id(kAccount, 3), std::nullopt);
  observation.observe(kAccount, custody::kKeyId, 3);
  EXPECT_EQ(observation.key_id(std::string(kOtherAccount), 3), std::nullopt);
}

// The default fetch: a short-lived clone of the session over the real key
// route of the fake backend, fenced to the boundary captured at dispatch.
class KeyStatusBackendTest : public api::BackendClientTest {
 protected:
  void SetUp() override {
    BackendClientTest::SetUp();
    ui_app();
    backend.keys().with(
        [](test_support::fake_backend::KeyStore::Data& data) { data.accounts[kAccount].user_key = key_body(); });
    host.session = std::make_shared<api::ElvarinClient>(options());
    KeyStatusServices services;
    services.account_of_record = [this] { return host.owner(); };
    services.sealed_account = [](const std::string&) { return false; };
    refresh = std::make_unique<KeyStatusRefresh>(host, std::move(services), nullptr);
  }
  void TearDown() override {
    refresh.reset();
    BackendClientTest::TearDown();
  }

  RecordingHost host;
  std::unique_ptr<KeyStatusRefresh> refresh;
};

TEST_F(KeyStatusBackendTest, ReadsTheUserKeyThroughAClone) {
  refresh->start_key_status_refresh();
  for (int turn = 0; turn < 2000 && refresh->in_flight(); ++turn) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    QTest::qWait(1);
  }
  QCoreApplication::processEvents();
  EXPECT_EQ(backend.requests_to("GET", "/v1/keys/user").size(), 1u);
  EXPECT_EQ(refresh->reader().key_status().state(), KeyStatusState::KEY);
  EXPECT_EQ(host.protection_settles(), 1u);
}

}  // namespace
}  // namespace elvarin::ui
