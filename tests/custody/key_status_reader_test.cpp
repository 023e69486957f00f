// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
// The key-status reader over the real key route and the fake backend: how
// each answer and each failure is classified, how long a reading is served,
// one flight per account, and a clear that voids a flight in the air.
#include "custody/key_status_reader.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <limits>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "api/client_test_support.h"
#include "api/routes/key_routes.h"
#include "api/routes/key_routes_client.h"
#include "api/scripted_transport_pipeline.h"
#include "crypto/base64url.h"
#include "crypto/recovery_blob.h"
#include "custody_fixtures.h"
#include "support/fake_backend/key_store.h"

namespace elvarin::custody {
namespace {

using core::json::Value;
using test_support::fake_backend::Fault;
using test_support::fake_backend::json_response;
using test_support::fake_backend::RouteResponse;
using test_support::fake_backend::Times;

// The account the fixture names and the id under which set_key stores the key, so refresh(kSeeded)
// and the fake backend agree on whose key is read.
const std::string kSeeded = test_support::fake_backend::AccountStore::kSeededId;
// The reader's clock counts seconds. Tests move it by whole offsets from this value, which a
// double holds exactly, so fetched_at can be compared with plain equality.
constexpr double kStart = 1767225600.0;

// 32 bytes are 256 bits and take 43 base64url characters, which hold 258. The last two bits are
// spare and must be zero, a rule one of the refusal cases breaks.
std::string public_key_text() { return crypto::encode_base64url(run(0x60, 32)); }

// The revision goes into both the blob and recovery_revision, because a body whose two revisions
// differ is unreadable. Callers that want such a mismatch change one of them afterwards.
Value key_body(std::int64_t rrev = 4) {
  return Value{{"key_id", kKeyId},
               {"public_key", public_key_text()},
               {"wrapped_private_key", sample_blob(rrev)},
               {"recovery_revision", rrev},
               {"status", "active"},
               {"key_epoch", 7},
               {"key_rotation_required", false}};
}

// A gate a fetch waits at until the test opens it.
class Gate {
 public:
  // The arrival is counted and announced before the wait, so wait_for_waiter can return while the
  // fetch is still held. If the gate is already open, the predicate is true at once and the fetch
  // passes without blocking.
  void wait_open() {
    std::unique_lock lock(mutex_);
    ++waiting_;
    changed_.notify_all();
    changed_.wait(lock, [&] { return open_; });
  }
  // Returning from here means a refresh has got as far as its fetch and is held there. There is no
  // timeout, so a test whose fetch never arrives hangs instead of failing.
  void wait_for_waiter() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return waiting_ > 0; });
  }
  // An opened gate stays open, and later fetches run straight through. A test that must hold
  // another fetch needs a new Gate.
  void open() {
    std::lock_guard lock(mutex_);
    open_ = true;
    changed_.notify_all();
  }

 private:
  std::mutex mutex_;
  // Two conditions share this variable, a waiter arriving and the gate opening. That is why both
  // sides notify all: waking a single thread could pick one whose condition is still false.
  std::condition_variable changed_;
  int waiting_ = 0;
  bool open_ = false;
};

// The seeded account signed in on the fake backend, the reader fetching
// through the real key route, and a clock the test moves.
class KeyStatusReaderTest : public api::BackendClientTest {
 protected:
  // The base is set up before options() is used to build the client. The rest is built from the
  // inside out, since the routes work on the pipeline and the pipeline takes the client.
  void SetUp() override {
    BackendClientTest::SetUp();
    client = std::make_shared<api::ElvarinClient>(options());
    pipeline = std::make_unique<api::KeyClientPipeline>(client);
    routes = std::make_unique<api::KeyRoutes>(*pipeline);
    set_key(key_body());
  }

  // An empty optional leaves the account without a registered key, which the reader reports as
  // NOT_REGISTERED and not as a failed read.
  void set_key(const std::optional<Value>& key) {
    backend.keys().with(
        [&](test_support::fake_backend::KeyStore::Data& data) { data.accounts[kSeeded].user_key = key; });
  }

  // The closures capture the fixture and read its members at call time, so a test can swap the
  // gate, the routes, the account or the clock under a reader that already exists.
  // sealed_account_provider is left unset, and readings then say the account is not sealed.
  KeyStatusReader::Ports ports() {
    KeyStatusReader::Ports built;
    built.account_provider = [this] { return named(); };
    // The account argument is ignored because the route takes none. The count goes up only after
    // the gate, so a fetch still held there is not yet counted.
    built.fetch_user_key = [this](const std::string&) {
      if (gate) gate->wait_open();
      ++fetches;
      return routes->fetch_user_key();
    };
    // Only the request is recorded and no refresh is run. A stale reading therefore stays stale
    // until the test refreshes it, and the number of requests can be checked.
    built.schedule_refresh = [this](const std::string& account) {
      std::lock_guard lock(mutex);
      scheduled.push_back(account);
    };
    built.clock = [this] {
      if (clock_fails) throw core::RuntimeError("clock");
      return now.load();
    };
    return built;
  }
  // The flight's thread and the test's thread can both ask for the account, so the copy is taken
  // under the lock.
  std::optional<std::string> named() {
    std::lock_guard lock(mutex);
    return account;
  }
  // Counts what reached the backend, while fetches counts calls that passed through the port. A
  // refresh answered from a fresh reading adds to neither.
  std::size_t key_requests() { return backend.requests_to("GET", "/v1/keys/user").size(); }

  // Declared in the order they depend on each other. Members are destroyed in reverse, so the
  // routes go before the pipeline they refer to.
  std::shared_ptr<api::ElvarinClient> client;
  std::unique_ptr<api::KeyClientPipeline> pipeline;
  std::unique_ptr<api::KeyRoutes> routes;
  std::mutex mutex;
  std::optional<std::string> account = kSeeded;
  std::vector<std::string> scheduled;
  // The clock values and the counter are atomic because a refresh may run on a second thread while
  // the test reads or moves them.
  std::atomic<double> now{kStart};
  std::atomic<bool> clock_fails{false};
  std::atomic<int> fetches{0};
  // Null means fetches are not held. Tests set or reset it only while no flight is running, since
  // the fetch closure reads it without a lock.
  std::shared_ptr<Gate> gate;
};

// paired_revision reports a missing reading by throwing, and this turns the throw into a
// comparable value. An empty result means a revision was returned; an exception of another type
// passes through and fails the test.
std::optional<KeyStatusUnavailableCode> unavailable_code(const KeyStatusReader& reader) {
  try {
    (void)reader.paired_revision();
  } catch (const KeyStatusUnavailable& error) {
    return error.code();
  }
  return std::nullopt;
}

TEST_F(KeyStatusReaderTest, ARegisteredKeyIsServedWithItsRevisionDigestAndEpoch) {
  KeyStatusReader reader(ports());
  // A refresh fetches on the calling thread and returns once the reading is stored, which is why
  // the status can be checked on the next line without waiting.
  EXPECT_EQ(reader.refresh(kSeeded), RefreshDispatch::STARTED);

  const KeyStatus status = reader.key_status();
  ASSERT_EQ(status.state(), KeyStatusState::KEY);
  // The response body names no account, so acct and user come from the account the refresh was
  // made for.
  EXPECT_EQ(status.acct(), kSeeded);
  EXPECT_EQ(status.kid(), kKeyId);
  EXPECT_EQ(status.user(), kSeeded);
  EXPECT_EQ(status.public_key(), run(0x60, 32));
  EXPECT_EQ(status.rrev(), 4);
  EXPECT_EQ(status.key_version(), 2);
  EXPECT_EQ(status.key_epoch(), 7);
  EXPECT_EQ(status.fetched_at(), kStart);
  EXPECT_FALSE(status.sealed_account());
  // The digest is computed here from a second, separately built blob. It matches only if the
  // reader kept the blob's content unchanged.
  const std::string digest = crypto::recovery_blob_digest(sample_blob(4));
  EXPECT_EQ(status.blob_digest(), digest);

  const BlobFetch blob = reader.recovery_blob();
  ASSERT_EQ(blob.state(), BlobFetchState::BLOB);
  EXPECT_EQ(*blob.blob(), sample_blob(4));
  EXPECT_EQ(reader.epoch(), EpochReading::known(7, false));
  // With the registered key of the same reading, for a pairing install to
  // check the key it received against.
  EXPECT_EQ(reader.paired_revision(),
            PairedRevision(4, digest, PairedRevision::RegisteredKey{kSeeded, kKeyId, run(0x60, 32), 7}));

  // A fresh reading is served without a second request.
  EXPECT_EQ(reader.refresh(kSeeded), RefreshDispatch::SERVED_FRESH);
  // Two refreshes at the same instant cost one request, because the second was answered from the
  // stored reading.
  EXPECT_EQ(key_requests(), 1u);
}

TEST_F(KeyStatusReaderTest, AnswersOfTheWrongShapeAreUnreadableAndANewerBlobIsUnsupported) {
  struct Case {
    const char* name;
    std::function<void(Value&)> change;
    KeyStatusState expected;
  };
  // Each change spoils one property of a valid body. The blob version must be an integer, so true
  // and 2.0 are unreadable, and only a version above 2 counts as unsupported: 3 is newer, 1 is
  // merely wrong. The key with a plus keeps its 43 characters, so the alphabet and not the length
  // refuses it.
  const std::vector<Case> cases = {
      {"a revoked key", [](Value& b) { b["status"] = "revoked"; }, KeyStatusState::UNREADABLE},
      {"no status", [](Value& b) { b.erase("status"); }, KeyStatusState::UNREADABLE},
      {"blob version 1", [](Value& b) { b["wrapped_private_key"]["v"] = 1; }, KeyStatusState::UNREADABLE},
      {"blob version 3", [](Value& b) { b["wrapped_private_key"]["v"] = 3; }, KeyStatusState::UNSUPPORTED_VERSION},
      {"blob version true", [](Value& b) { b["wrapped_private_key"]["v"] = true; }, KeyStatusState::UNREADABLE},
      {"blob version 2.0", [](Value& b) { b["wrapped_private_key"]["v"] = 2.0; }, KeyStatusState::UNREADABLE},
      {"a damaged blob", [](Value& b) { b["wrapped_private_key"]["ct"] = "AAAA"; }, KeyStatusState::UNREADABLE},
      {"revision 5 over blob 4", [](Value& b) { b["recovery_revision"] = 5; }, KeyStatusState::UNREADABLE},
      {"key id in upper case", [](Value& b) { b["key_id"] = "0190A5D1-7C2E-7B4B-8F00-3C5D7E8F9A02"; },
       KeyStatusState::UNREADABLE},
      {"key id not a UUIDv7", [](Value& b) { b["key_id"] = "key-1"; }, KeyStatusState::UNREADABLE},
      {"public key padded", [](Value& b) { b["public_key"] = public_key_text() + "="; }, KeyStatusState::UNREADABLE},
      {"public key with stray low bits",
       [](Value& b) {
         // Raising the last character by one sets a spare bit and leaves the 32 bytes as they
         // were. For example E (000100) becomes F (000101): the top four bits carry data and are
         // equal, the low two must be zero. A lenient decoder would accept both spellings of one
         // key.
         std::string text = public_key_text();
         text.back() = text.back() == 'A' ? 'B' : static_cast<char>(text.back() + 1);
         b["public_key"] = text;
       },
       KeyStatusState::UNREADABLE},
      {"public key of 31 bytes", [](Value& b) { b["public_key"] = crypto::encode_base64url(run(0x60, 31)); },
       KeyStatusState::UNREADABLE},
      {"public key with a plus", [](Value& b) { b["public_key"] = "+" + public_key_text().substr(1); },
       KeyStatusState::UNREADABLE},
      {"an array", [](Value& b) { b = Value::array({b}); }, KeyStatusState::UNREADABLE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Value body = key_body();
    c.change(body);
    backend.fail("GET", "/v1/keys/user", Fault::respond(json_response(200, body)));
    // A new reader per case is needed, since one that already held a fresh reading would answer
    // SERVED_FRESH and not fetch the changed body.
    KeyStatusReader reader(ports());
    EXPECT_EQ(reader.refresh(kSeeded), RefreshDispatch::STARTED);
    const KeyStatus status = reader.key_status();
    EXPECT_EQ(status.state(), c.expected);
    if (c.expected == KeyStatusState::KEY) continue;
    // An unreadable answer is still a reading with the time it was made, but it carries no part of
    // the key, not even a key id that was well formed.
    EXPECT_EQ(status.fetched_at(), kStart);
    EXPECT_FALSE(status.kid());
    // These views are coarser than key_status: a blob of an unsupported version is also UNREADABLE
    // here. Code that wants to tell the user about a newer version has to look at the key status.
    EXPECT_EQ(reader.recovery_blob().state(), BlobFetchState::UNREADABLE);
    EXPECT_EQ(reader.epoch(), EpochReading::unknown());
    EXPECT_EQ(unavailable_code(reader), KeyStatusUnavailableCode::UNREADABLE);
  }
}

TEST_F(KeyStatusReaderTest, FailedReadsAreClassifiedAndNeverRaised) {
  struct Case {
    const char* name;
    std::optional<Fault> fault;  // none: no key registered
    KeyStatusState expected;
    // The three views are listed separately because they do not map one to one. A closed gate has
    // its own key and blob state, yet its code is plain UNAVAILABLE.
    BlobFetchState blob;
    KeyStatusUnavailableCode code;
  };
  // The status is the same as for the closed gate, but the body is a web page and not a problem
  // document. A 404 alone is therefore not taken as the backend's statement that the gate is
  // closed.
  const RouteResponse html{404, {{"Content-Type", "text/html"}}, "<html><body>Not here</body></html>"};
  const RouteResponse upgrade{409,
                              {{"Content-Type", "application/problem+json"}},
                              R"({"code":"conflict","title":"Upgrade","conflict_reason":"client_upgrade_required"})"};
  const std::vector<Case> cases = {
      {"no key registered", std::nullopt, KeyStatusState::NOT_REGISTERED, BlobFetchState::NOT_REGISTERED,
       KeyStatusUnavailableCode::NOT_REGISTERED},
      {"404 not_found", Fault::problem(404, "not_found", "Closed"), KeyStatusState::CLOSED_GATE,
       BlobFetchState::CLOSED_GATE, KeyStatusUnavailableCode::UNAVAILABLE},
      {"404 page", Fault::respond(html), KeyStatusState::UNAVAILABLE, BlobFetchState::UNAVAILABLE,
       KeyStatusUnavailableCode::UNAVAILABLE},
      {"403", Fault::problem(403, "forbidden"), KeyStatusState::UNAUTHENTICATED, BlobFetchState::UNAUTHENTICATED,
       KeyStatusUnavailableCode::UNAUTHENTICATED},
      {"400", Fault::problem(400, "invalid_request"), KeyStatusState::UNAVAILABLE, BlobFetchState::UNAVAILABLE,
       KeyStatusUnavailableCode::UNAVAILABLE},
      {"429", Fault::problem(429, "rate_limited"), KeyStatusState::UNAVAILABLE, BlobFetchState::UNAVAILABLE,
       KeyStatusUnavailableCode::UNAVAILABLE},
      {"503", Fault::problem(503, "provider_unavailable"), KeyStatusState::UNAVAILABLE, BlobFetchState::UNAVAILABLE,
       KeyStatusUnavailableCode::UNAVAILABLE},
      {"a dropped connection", Fault::dropped_connection(), KeyStatusState::UNAVAILABLE, BlobFetchState::UNAVAILABLE,
       KeyStatusUnavailableCode::UNAVAILABLE},
      {"a body that is not JSON",
       Fault::respond(RouteResponse{200, {{"Content-Type", "application/json"}}, R"({"key_id": )"}),
       KeyStatusState::UNREADABLE, BlobFetchState::UNREADABLE, KeyStatusUnavailableCode::UNREADABLE},
      // Last: the refusal latches for the backend's address.
      {"upgrade required", Fault::respond(upgrade), KeyStatusState::UNAVAILABLE, BlobFetchState::UNAVAILABLE,
       KeyStatusUnavailableCode::UNAVAILABLE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The key is put back first because the case without a key removes it, and the store outlives
    // the loop's rounds.
    set_key(key_body());
    if (c.fault) {
      // The fault stands for every request of the round, so a client that tried again would meet
      // the same failure and not the good key behind it.
      backend.fail("GET", "/v1/keys/user", *c.fault, Times::kAlways);
    } else {
      set_key(std::nullopt);
    }
    // A new client, pipeline and routes keep what one case left in them out of the next. The ports
    // look up routes at each fetch, so the reader built below uses the new ones.
    client = std::make_shared<api::ElvarinClient>(options());
    pipeline = std::make_unique<api::KeyClientPipeline>(client);
    routes = std::make_unique<api::KeyRoutes>(*pipeline);
    KeyStatusReader reader(ports());
    EXPECT_EQ(reader.refresh(kSeeded), RefreshDispatch::STARTED);
    EXPECT_EQ(reader.key_status().state(), c.expected);
    // Failures are stamped with the clock like good readings, so they too have an age.
    EXPECT_EQ(reader.key_status().fetched_at(), kStart);
    EXPECT_EQ(reader.recovery_blob().state(), c.blob);
    EXPECT_EQ(unavailable_code(reader), c.code);
    backend.fail("GET", "/v1/keys/user", Fault{}, Times::kAlways);
  }
}

TEST_F(KeyStatusReaderTest, ARefusedConnectionIsOffline) {
  KeyStatusReader reader(ports());
  // Stopping the backend refuses the connection itself. A connection that was made and then
  // dropped is UNAVAILABLE instead, as the table of failed reads shows.
  backend.stop();
  // STARTED says that a fetch was run, not that it succeeded. The outcome is found only in the
  // reading.
  EXPECT_EQ(reader.refresh(kSeeded), RefreshDispatch::STARTED);
  EXPECT_EQ(reader.key_status().state(), KeyStatusState::OFFLINE);
  EXPECT_EQ(reader.recovery_blob().state(), BlobFetchState::OFFLINE);
  EXPECT_EQ(unavailable_code(reader), KeyStatusUnavailableCode::OFFLINE);
}

// The real key route over a transport that reports its connection steps
// and then fails: only a connection never made (refused, unresolved, or
// timed out before the socket was ready) is offline.
class KeyStatusTransportTest : public ::testing::TestWithParam<api::TransportScript> {};

TEST_P(KeyStatusTransportTest, OnlyAConnectionNeverMadeIsOffline) {
  api::ScriptedTransportPipeline pipeline(GetParam());
  api::KeyRoutes routes(pipeline);
  // The reader accepts empty functions for schedule_refresh and sealed_account_provider. The clock
  // stands still, so the reading stays fresh for all the checks and no refresh falls due.
  KeyStatusReader reader({.account_provider = [] { return std::optional<std::string>(kSeeded); },
                          .fetch_user_key = [&](const std::string&) { return routes.fetch_user_key(); },
                          .schedule_refresh = {},
                          .clock = [] { return kStart; },
                          .sealed_account_provider = {}});
  ASSERT_EQ(reader.refresh(kSeeded), RefreshDispatch::STARTED);
  // The script carries the expected result itself, so a new script extends this test without a
  // change here.
  const bool offline = GetParam().offline;
  EXPECT_EQ(reader.key_status().state(), offline ? KeyStatusState::OFFLINE : KeyStatusState::UNAVAILABLE);
  EXPECT_EQ(reader.recovery_blob().state(), offline ? BlobFetchState::OFFLINE : BlobFetchState::UNAVAILABLE);
  EXPECT_EQ(unavailable_code(reader),
            offline ? KeyStatusUnavailableCode::OFFLINE : KeyStatusUnavailableCode::UNAVAILABLE);
}

INSTANTIATE_TEST_SUITE_P(Failures, KeyStatusTransportTest, ::testing::ValuesIn(api::transport_failure_scripts()),
                         [](const ::testing::TestParamInfo<api::TransportScript>& info) { return info.param.name; });

TEST_F(KeyStatusReaderTest, AReadingIsServedForAtMostFiveMinutesAndStaleOnlyOnceAsksForARefresh) {
  KeyStatusReader reader(ports());
  ASSERT_EQ(reader.refresh(kSeeded), RefreshDispatch::STARTED);
  // The limit is inclusive: an age of exactly 300 seconds is served, and 301 is not.
  now = kStart + 300;
  EXPECT_EQ(reader.key_status().state(), KeyStatusState::KEY);
  now = kStart + 301;
  // Three rounds of four stale reads make twelve chances to ask for a refresh, and the list below
  // must still hold one entry. Without that rule a polling caller would flood the scheduler.
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(reader.key_status().state(), KeyStatusState::UNAVAILABLE);
    EXPECT_EQ(reader.recovery_blob().state(), BlobFetchState::UNAVAILABLE);
    EXPECT_EQ(reader.epoch(), EpochReading::unknown());
    EXPECT_EQ(unavailable_code(reader), KeyStatusUnavailableCode::STALE);
  }
  EXPECT_EQ(scheduled, std::vector<std::string>{kSeeded});

  // The refresh brings a fresh reading back, and a later staleness asks again.
  EXPECT_EQ(reader.refresh(kSeeded), RefreshDispatch::STARTED);
  EXPECT_EQ(reader.key_status().fetched_at(), kStart + 301);
  // The second reading was stamped at kStart + 301, so its age is now 399 seconds. A new stamped
  // reading allows one more request, which brings the total to two.
  now = kStart + 700;
  EXPECT_EQ(unavailable_code(reader), KeyStatusUnavailableCode::STALE);
  EXPECT_EQ(scheduled.size(), 2u);
}

TEST_F(KeyStatusReaderTest, AClockThatStepsBackOrFailsServesNothing) {
  KeyStatusReader reader(ports());
  ASSERT_EQ(reader.refresh(kSeeded), RefreshDispatch::STARTED);
  now = kStart - 1;  // the reading is now stamped in the future
  EXPECT_EQ(reader.key_status().state(), KeyStatusState::UNAVAILABLE);
  // A negative age counts as stale and asks for a refresh too. Otherwise a clock set back could
  // keep an old reading in service far beyond five minutes.
  EXPECT_EQ(scheduled.size(), 1u);

  // Unstamped readings are stale at once, and their staleness asks only once.
  clock_fails = true;
  EXPECT_EQ(reader.refresh(kSeeded), RefreshDispatch::STARTED);
  EXPECT_EQ(unavailable_code(reader), KeyStatusUnavailableCode::STALE);
  EXPECT_EQ(scheduled.size(), 2u);
  // Without a time the stored reading cannot be shown to be fresh, so this refresh fetches again.
  // Its reading is unstamped as well and does not allow another request, or a broken clock would
  // drive an endless cycle of refreshing and going stale.
  EXPECT_EQ(reader.refresh(kSeeded), RefreshDispatch::STARTED);
  EXPECT_EQ(unavailable_code(reader), KeyStatusUnavailableCode::STALE);
  EXPECT_EQ(scheduled.size(), 2u);
  EXPECT_EQ(key_requests(), 3u);
}

TEST_F(KeyStatusReaderTest, OnlyTheNamedAccountIsRead) {
  KeyStatusReader reader(ports());
  // The named account is kSeeded, so a refresh for a different one is turned away before any
  // request is made.
  EXPECT_EQ(reader.refresh(kAccount), RefreshDispatch::NO_ACCOUNT);
  // An account of nothing but blanks is treated like none at all.
  for (const std::optional<std::string>& named : {std::optional<std::string>(), std::optional<std::string>(" \t")}) {
    account = named;
    EXPECT_EQ(reader.refresh(kSeeded), RefreshDispatch::NO_ACCOUNT);
    EXPECT_EQ(reader.key_status().state(), KeyStatusState::UNAVAILABLE);
    EXPECT_EQ(unavailable_code(reader), KeyStatusUnavailableCode::ABSENT);
  }
  EXPECT_EQ(key_requests(), 0u);
  account = kSeeded;
  // Naming the account again does not produce a reading: the refused refreshes stored nothing, so
  // the code is ABSENT and not STALE.
  EXPECT_EQ(unavailable_code(reader), KeyStatusUnavailableCode::ABSENT);
}

TEST_F(KeyStatusReaderTest, ConcurrentRefreshesShareOneFlight) {
  gate = std::make_shared<Gate>();
  KeyStatusReader reader(ports());
  // Starts at a value the flight must not return, so the check for STARTED proves that the thread
  // wrote it. Reading it is sound only after the join.
  RefreshDispatch first = RefreshDispatch::NO_ACCOUNT;
  std::thread flight([&] { first = reader.refresh(kSeeded); });
  // Without this wait the test's own refresh could claim the flight first and then block at the
  // gate that only this thread opens.
  gate->wait_for_waiter();
  // A coalesced refresh returns at once and does not wait for the flight's result. Its caller may
  // therefore still find no reading.
  EXPECT_EQ(reader.refresh(kSeeded), RefreshDispatch::COALESCED);
  // The ports answer while the flight is in the air.
  EXPECT_EQ(unavailable_code(reader), KeyStatusUnavailableCode::ABSENT);
  gate->open();
  flight.join();
  EXPECT_EQ(first, RefreshDispatch::STARTED);
  EXPECT_EQ(fetches.load(), 1);
  EXPECT_EQ(key_requests(), 1u);
  EXPECT_EQ(reader.key_status().state(), KeyStatusState::KEY);
}

TEST_F(KeyStatusReaderTest, AClearDuringAFlightDiscardsTheLateReading) {
  for (const bool every_account : {true, false}) {
    SCOPED_TRACE(every_account ? "every account" : "the account");
    // A gate stays open once opened, so each round takes a new one, along with a reader that holds
    // nothing yet.
    gate = std::make_shared<Gate>();
    KeyStatusReader reader(ports());
    std::thread flight([&] { EXPECT_EQ(reader.refresh(kSeeded), RefreshDispatch::STARTED); });
    gate->wait_for_waiter();
    // The clear happens while the fetch is held, so the answer is certain to arrive after it.
    // Storing that answer would bring back an account that had just been cleared.
    if (every_account) {
      reader.clear_account();
    } else {
      reader.clear_account(kSeeded);
    }
    gate->open();
    // The join comes before the gate is reset, because the flight's fetch reads the same member.
    flight.join();
    EXPECT_EQ(reader.key_status().state(), KeyStatusState::UNAVAILABLE);
    EXPECT_EQ(unavailable_code(reader), KeyStatusUnavailableCode::ABSENT);
    // The claim was released: the next refresh reads again and is kept.
    gate.reset();
    EXPECT_EQ(reader.refresh(kSeeded), RefreshDispatch::STARTED);
    EXPECT_EQ(reader.key_status().state(), KeyStatusState::KEY);
  }
}

TEST_F(KeyStatusReaderTest, TheSealedAccountFactIsTheProvidersAndNeverInferred) {
  KeyStatusReader::Ports built = ports();
  built.sealed_account_provider = [](const std::string& account) { return account == kSeeded; };
  KeyStatusReader sealed(built);
  sealed.refresh(kSeeded);
  EXPECT_TRUE(sealed.key_status().sealed_account());

  // A provider that fails costs only the sealed fact: the key is still served and the account is
  // reported as not sealed.
  built.sealed_account_provider = [](const std::string&) -> bool { throw core::RuntimeError("mode unknown"); };
  KeyStatusReader failing(built);
  failing.refresh(kSeeded);
  EXPECT_EQ(failing.key_status().state(), KeyStatusState::KEY);
  EXPECT_FALSE(failing.key_status().sealed_account());
}

TEST(KeyStatusRecordTest, InvalidRecordsAreRefused) {
  // The smallest valid KEY record. The revision, digest, epoch and time are left unset, so a case
  // can add one of them alone.
  const auto key_fields = [] {
    KeyStatusFields fields;
    fields.state = KeyStatusState::KEY;
    fields.acct = kAccount;
    fields.kid = kKeyId;
    fields.user = kAccount;
    fields.public_key = run(0x60, 32);
    fields.key_version = 2;
    return fields;
  };
  struct Case {
    const char* name;
    std::function<void(KeyStatusFields&)> change;
  };
  // Revision and digest come together or not at all. The epoch 2147483648 is one above the largest
  // signed 32-bit value, 2147483647.
  const std::vector<Case> cases = {
      {"a revision without a digest", [](KeyStatusFields& f) { f.rrev = 1; }},
      {"a digest without a revision", [](KeyStatusFields& f) { f.blob_digest = kDigestA; }},
      {"an account in upper case", [](KeyStatusFields& f) { f.acct = "0190A5D1-7C2E-7A4B-9F00-3C5D7E8F9A01"; }},
      {"an epoch out of range", [](KeyStatusFields& f) { f.key_epoch = 2147483648; }},
      {"a short public key", [](KeyStatusFields& f) { f.public_key = run(0x60, 31); }},
      {"no key version", [](KeyStatusFields& f) { f.key_version.reset(); }},
      {"an offline status with a key id",
       [](KeyStatusFields& f) {
         // Everything else that belongs to a key is cleared, so the key id left behind is the only
         // reason for the refusal.
         f.state = KeyStatusState::OFFLINE;
         f.acct.reset();
         f.user.reset();
         f.public_key.reset();
         f.key_version.reset();
       }},
      {"a non-finite instant", [](KeyStatusFields& f) { f.fetched_at = std::numeric_limits<double>::infinity(); }},
  };
  // Shows that the unchanged fields are accepted. Without it, a fault in the base record would
  // make all the refusals below pass for the wrong reason.
  EXPECT_NO_THROW(KeyStatus{key_fields()});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    KeyStatusFields fields = key_fields();
    c.change(fields);
    const auto error = test_support::raised<core::ValueError>([&] { (void)KeyStatus{fields}; });
    // An assertion, because the next line dereferences the result. The message is the same for all
    // cases and does not say which field was wrong.
    ASSERT_TRUE(error);
    EXPECT_EQ(error->message(), "invalid key status payload");
  }
  // A blob and the BLOB state require each other: the state without a blob is refused, and so is a
  // blob beside OFFLINE.
  EXPECT_THROW((void)BlobFetch(BlobFetchState::BLOB), core::ValueError);
  EXPECT_THROW(BlobFetch(BlobFetchState::OFFLINE, std::make_shared<const Value>(sample_blob())), core::ValueError);
}

TEST(KeyStatusRecordTest, TextFormsCarryNoIdentifiers) {
  EXPECT_STREQ(KeyStatusUnavailable(KeyStatusUnavailableCode::STALE).what(), "KeyStatusUnavailable<stale>");
  std::ostringstream out;
  // The time, the digest and the account stay out of the printed text, which leaves only the state
  // and the revision number.
  out << KeyStatus::failure(KeyStatusState::OFFLINE, kStart) << " " << PairedRevision(4, kDigestA);
  EXPECT_EQ(out.str(), "KeyStatus(offline) PairedRevision(rrev 4)");
}

}  // namespace
}  // namespace elvarin::custody
