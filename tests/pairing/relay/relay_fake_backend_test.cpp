// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "api/client_test_support.h"
#include "core/sha256.h"
#include "core/uuid7.h"
#include "pairing/relay/relay_client.h"
#include "pairing/relay/relay_errors.h"
#include "pairing/relay/scripted_transport.h"
#include "support/fake_backend/pairing_relay_store.h"

namespace elvarin::pairing {
namespace {

using core::json::Value;
using test_support::raised;
using test_support::fake_backend::AccountStore;
using test_support::fake_backend::Fault;
using test_support::fake_backend::problem_response;
using test_support::fake_backend::RouteResponse;
using test_support::fake_backend::Times;

// Runs both ends of a pairing, device and approver, through one shared API client against a fake
// backend. Calls return session snapshots: the generation in one goes into the next write, and the
// snapshot itself serves as the baseline that the next answer is checked against. Tests arm a
// fault with backend.fail, make a call, then compare the typed error with what the relay store
// holds or which requests arrived. Time comes from fake clocks, so waits are recorded in
// clocks_.sleeps.
const std::string kKid = "0190a5d1-7c2e-7b4b-8f00-3c5d7e8f9a02";
const std::string kSessions = "/v1/pairing/sessions";

// Repeats one byte value. Tests give each message its own value and length, such as 40 bytes of 2
// for the approver params and 50 bytes of 3 for the opening, so a mixed-up payload fails a
// comparison.
Bytes filled(std::size_t size, int value) { return Bytes(size, static_cast<std::byte>(value)); }

// True when the call fails with a failure of the connection (passed on
// unchanged), not a relay refusal.
bool fails_outside_the_relay(const std::function<void()>& call) {
  try {
    call();
  } catch (const PairingRelayRefusal&) {
    // Handlers are tried in order, so the refusal handler stands before the general one; otherwise
    // a refusal derived from std::exception would count as a connection failure.
    return false;
  } catch (const std::exception&) {
    return true;
  }
  // A call that returns normally also gives false, so a true result proves that something was
  // thrown.
  return false;
}

// Both devices of one account over the real client and the fake relay.
class RelayOverBackendTest : public api::BackendClientTest {
 protected:
  // Builds in order of dependency: base fixture, client, one transport over that client, then both
  // relay clients on the same transport and the same fake clocks.
  void SetUp() override {
    api::BackendClientTest::SetUp();
    backend_client_ = std::make_unique<api::ElvarinClient>(client());
    auto transport = std::make_shared<ClientRelayTransport>(*backend_client_);
    device_ = std::make_unique<PairingRelayClient>(transport, clocks_.ports());
    approver_ = std::make_unique<ApproverRelayClient>(transport, clocks_.ports());
  }
  // Releases in reverse of SetUp. The relay clients go before backend_client_, because their
  // transport was built over it.
  void TearDown() override {
    device_.reset();
    approver_.reset();
    backend_client_.reset();
    api::BackendClientTest::TearDown();
  }

  // Reaches the fake's store directly, so a test can inspect or steer the relay without adding a
  // request to the log.
  test_support::fake_backend::PairingRelayStore& relay() { return backend.state().pairing_relay(); }
  // Reads session_id_ at call time, so the path follows a test that switches sessions. With
  // "/transfer" it yields /v1/pairing/sessions/, the id, then /transfer.
  std::string path(std::string_view suffix = "") const { return kSessions + "/" + session_id_ + std::string(suffix); }

  // Uses the current session_id_, so a second call is a duplicate create unless the test assigns a
  // new id first. The session expires 300 seconds after wall_now().
  RelaySession create() {
    return device_->create_session(session_id_, AccountStore::kSeededId, kKid, filled(32, 1), code_digest_,
                                   wall_now() + std::chrono::seconds(300));
  }
  // Created, joined and opened: ready for the transfer.
  RelaySession opened() {
    // The generation passes from one end to the other: the approver writes against the one the
    // device got from create, and the device then opens against the one the join returned.
    const auto created = create();
    const auto joined = approver_->post_approver_params(session_id_, filled(40, 2), created.generation, &created);
    return device_->post_open(session_id_, filled(50, 3), joined.generation, &joined);
  }
  // The caller supplies the idempotency key, so the same send intent can be repeated by passing
  // the same key again. The credential boundary is taken anew from pre_refresh() on each call.
  RelaySession post_transfer(const RelaySession& at, const std::string& key) {
    return approver_->post_transfer(session_id_, filled(300, 4), at.generation, filled(64, 5), kKid, filled(32, 6), key,
                                    approver_->pre_refresh());
  }

  // Pinned to the boundary as it stands, without the pre-refresh.
  RelaySession post_transfer_without_refresh(const RelaySession& at) {
    return approver_->post_transfer(session_id_, filled(300, 4), at.generation, filled(64, 5), kKid, filled(32, 6),
                                    core::uuid7(), approver_->credential_boundary());
  }

  relay_testing::FakeClocks clocks_;
  std::unique_ptr<api::ElvarinClient> backend_client_;
  std::unique_ptr<PairingRelayClient> device_;
  std::unique_ptr<ApproverRelayClient> approver_;
  // GoogleTest constructs a new fixture object for each test, so each starts with its own id.
  // Tests that need further sessions overwrite it.
  std::string session_id_ = core::uuid7();
  // Sent at create and used again for discovery, which is how the approver finds a session without
  // knowing its id.
  Bytes code_digest_ = filled(32, 9);
};

TEST_F(RelayOverBackendTest, RunsACeremonyFromCreateToAck) {
  const auto created = create();
  EXPECT_EQ(created.state, RelayState::CREATED);
  // Inspects the body as sent: the digest of the code is on the wire, and there is no member
  // holding the code itself.
  const auto create_body = Value::parse(backend.requests_to("POST", kSessions).at(0).body);
  EXPECT_EQ(create_body["code_digest"], encode_binary(code_digest_));
  EXPECT_FALSE(create_body.contains("code"));

  const auto found = approver_->discover_session(code_digest_);
  EXPECT_EQ(found.session_id, session_id_);
  // back() is the latest request, so this check must directly follow the discovery call. The
  // pending list below uses the same path with no query.
  EXPECT_EQ(backend.requests().back().target, kSessions + "?code_digest=" + encode_binary(code_digest_));
  const auto pending = approver_->pending_sessions();
  ASSERT_EQ(pending.size(), 1u);
  EXPECT_EQ(backend.requests().back().target, kSessions);

  const auto joined = approver_->post_approver_params(session_id_, filled(40, 2), found.generation, &found);
  // The device learns of the join by polling until the predicate holds. Passing created makes it
  // the baseline for the snapshots that come back.
  const auto seen = device_->poll_until(
      session_id_, PairingDeadline::start(clocks_.wall, clocks_.monotonic),
      [](const RelaySession& s) { return s.state == RelayState::APPROVER_JOINED; }, &created);
  ASSERT_TRUE(seen.session.approver_params);
  EXPECT_EQ(seen.session.approver_params->payload, filled(40, 2));
  // The expected generation comes from the approver's answer, while the baseline is the snapshot
  // the device itself polled; both describe the joined state.
  const auto opened = device_->post_open(session_id_, filled(50, 3), joined.generation, &seen.session);
  EXPECT_EQ(opened.opening->payload, filled(50, 3));

  // Held in a variable because the replay below must carry the same key; a new one would be a new
  // send intent.
  const auto key = core::uuid7();
  const auto transferred = post_transfer(opened, key);
  EXPECT_EQ(transferred.state, RelayState::TRANSFERRED);
  EXPECT_EQ(backend.requests_to("POST", path("/transfer")).at(0).header("Idempotency-Key"), key);
  // A replay of the same send intent answers the same snapshot.
  EXPECT_EQ(post_transfer(opened, key), transferred);

  const auto polled = device_->poll_session(session_id_, &opened);
  ASSERT_TRUE(polled.transfer);
  EXPECT_EQ(polled.transfer->H, filled(32, 6));

  const auto ack = filled(64, 7);
  const auto receipt = device_->post_ack(session_id_, ack, polled.generation, device_->pre_refresh(), &polled);
  // The receipt digest is the SHA-256 of the 64 raw ack bytes in hex, so the test computes it
  // independently.
  EXPECT_EQ(receipt.receipt_digest, core::sha256_hex(std::span<const std::byte>(ack)));
  // Repeating the ack with the same bytes and the old generation gives an equal receipt, though
  // the first ack has already moved the session on.
  EXPECT_EQ(device_->post_ack(session_id_, ack, polled.generation, device_->pre_refresh(), &polled), receipt);

  const auto done = device_->poll_session(session_id_, &polled);
  EXPECT_EQ(done.state, RelayState::ACKNOWLEDGED);
  // After the ack the snapshot no longer carries the transfer, but the ack and the receipt digest
  // remain readable.
  EXPECT_FALSE(done.transfer);
  EXPECT_TRUE(done.ack);
  EXPECT_EQ(done.receipt_digest, receipt.receipt_digest);
  EXPECT_TRUE(approver_->pending_sessions().empty());
  EXPECT_NO_THROW(device_->stop_participation(session_id_));
}

TEST_F(RelayOverBackendTest, TheRelaysOwnRefusalsArriveTyped) {
  const auto created = create();
  struct Case {
    std::string what;
    std::function<void()> call;
    std::string kind;
  };
  // All the calls run against the one created session, and a refused call must leave it as it was
  // for the next. Opening right after create skips the approver's join, hence out of order. The
  // generation case sends one above the stored value, which is refused as a mismatch.
  const std::vector<Case> cases = {
      {"stale generation", [&] { approver_->post_approver_params(session_id_, filled(1, 1), created.generation + 1); },
       "PairingGenerationConflictError"},
      {"out of order", [&] { device_->post_open(session_id_, filled(1, 1), created.generation); },
       "PairingOutOfOrderError"},
      {"unknown session", [&] { device_->poll_session(core::uuid7()); }, "PairingSessionNotFoundError"},
      {"duplicate create", [&] { create(); }, "PairingOutOfOrderError"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    try {
      c.call();
      // Reached when the call returned without throwing. It records the failure and lets the
      // remaining cases run.
      ADD_FAILURE() << "no refusal";
    } catch (const PairingRelayRefusal& refusal) {
      EXPECT_EQ(refusal.type_token(), c.kind);
    }
  }
  // A fourth pending session is refused.
  for (int i = 0; i < 2; ++i) {
    // Each session needs a new id, or the refusal would be for a duplicate. The session created at
    // the start plus these two makes three pending, so the next create is the fourth.
    session_id_ = core::uuid7();
    create();
  }
  session_id_ = core::uuid7();
  EXPECT_THROW(create(), PairingCapacityError);
}

TEST_F(RelayOverBackendTest, ScriptedRefusalsOfEveryCodeArriveTyped) {
  const auto created = create();
  struct Case {
    std::string code;
    int status;
    std::string kind;
  };
  // Status 409 comes with several codes that map to different kinds, so the type has to follow the
  // code. client_upgrade_required is expected as the plain PairingRelayRefusal.
  const std::vector<Case> cases = {
      {"pairing_kid_retired", 409, "PairingKidRetiredError"},
      {"pairing_state_conflict", 409, "PairingOutOfOrderError"},
      {"pairing_slots_exhausted", 409, "PairingCapacityError"},
      {"pairing_retention_exhausted", 409, "PairingRetentionExhaustedError"},
      {"pairing_expired", 410, "PairingExpiredError"},
      {"pairing_transfer_exists", 409, "PairingDuplicateMessageError"},
      {"pairing_deadline_invalid", 400, "PairingDeadlineInvalidError"},
      {"pairing_generation_conflict", 409, "PairingGenerationConflictError"},
      {"pairing_rate_limited", 429, "PairingRateLimitedError"},
      {"pairing_payload_too_large", 413, "PairingPayloadTooLargeError"},
      {"pairing_auth_required", 403, "PairingAuthRequiredError"},
      {"pairing_session_tombstoned", 409, "PairingSessionTombstonedError"},
      {"pairing_relay_unavailable", 503, "PairingRelayUnavailableError"},
      {"invalid_request", 400, "PairingInvalidRequestError"},
      {"not_found", 404, "PairingSessionNotFoundError"},
      {"client_upgrade_required", 409, "PairingRelayRefusal"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    // Armed anew for each case. The session is still only created, so an open handled by the relay
    // itself would be out of order; the other kinds can come only from the scripted answer.
    backend.fail("POST", "/v1/pairing/sessions/{id}/open", Fault::problem(c.status, c.code));
    try {
      device_->post_open(session_id_, filled(1, 1), created.generation);
      ADD_FAILURE() << "no refusal";
    } catch (const PairingRelayRefusal& refusal) {
      EXPECT_EQ(refusal.type_token(), c.kind);
      EXPECT_EQ(refusal.status(), c.status);
    }
  }
  // The pairing path never latches the client's upgrade refusal.
  EXPECT_FALSE(backend_client_->upgrade_required());
}

TEST_F(RelayOverBackendTest, ADroppedAnswerAfterTheRelayAppliedIsReconciledFromTheNextSnapshot) {
  const auto created = create();
  const auto joined = approver_->post_approver_params(session_id_, filled(40, 2), created.generation, &created);
  // Taken before the fault, so that an increase of exactly one shows the open was applied once
  // although the caller saw a failure.
  const auto applied_before = relay().applied();
  backend.fail("POST", "/v1/pairing/sessions/{id}/open", Fault::dropped_after_route());
  EXPECT_TRUE(
      fails_outside_the_relay([&] { device_->post_open(session_id_, filled(50, 3), joined.generation, &joined); }));
  EXPECT_EQ(relay().applied(), applied_before + 1);
  // The answer is lost; the state is not.
  const auto after = device_->poll_session(session_id_, &joined);
  EXPECT_EQ(after.state, RelayState::OPENED);
  EXPECT_EQ(after.generation, joined.generation + 1);
  // The applied open moved the generation on, so sending it again with the old one is a conflict.
  // A caller has to poll for the current state before deciding what to send.
  EXPECT_THROW(device_->post_open(session_id_, filled(50, 3), joined.generation, &joined),
               PairingGenerationConflictError);

  // The irreversible transfer is never replayed by the transport.
  backend.fail("POST", "/v1/pairing/sessions/{id}/transfer", Fault::dropped_after_route());
  EXPECT_TRUE(fails_outside_the_relay([&] { post_transfer(after, core::uuid7()); }));
  EXPECT_EQ(backend.requests_to("POST", path("/transfer")).size(), 1u);
  EXPECT_EQ(device_->poll_session(session_id_, &after).state, RelayState::TRANSFERRED);
}

TEST_F(RelayOverBackendTest, RefusesRegressedAndForeignAnswers) {
  const auto created = create();
  const auto joined = approver_->post_approver_params(session_id_, filled(40, 2), created.generation, &created);
  // Makes the next snapshot one generation older than joined, which is the baseline of the poll
  // below.
  relay().regress_next_snapshot(1);
  const auto regressed = raised<PairingRelayProtocolError>([&] { device_->poll_session(session_id_, &joined); });
  ASSERT_TRUE(regressed);
  EXPECT_EQ(regressed->message(), "A relay poll returned an older generation.");

  // Starts from the stored record and reshapes it into a session document by dropping code_digest
  // and adding v. The changed identity is then what gets refused, not the format.
  auto foreign = relay().stored(session_id_).value();
  foreign.erase("code_digest");
  foreign["v"] = 1;
  foreign["account_id"] = "0190b5a8-7b1e-7c3d-9f00-0000000000ff";
  backend.fail("GET", "/v1/pairing/sessions/{id}",
               Fault::respond(test_support::fake_backend::json_response(200, foreign)));
  const auto other_account = raised<PairingRelayProtocolError>([&] { device_->poll_session(session_id_, &joined); });
  ASSERT_TRUE(other_account);
  EXPECT_EQ(other_account->message(), "A relay poll changed the session identity.");

  // Restores the account so that the session id alone differs. The poll below passes no baseline,
  // so the refusal comes from comparing the answer with the requested id.
  foreign["account_id"] = AccountStore::kSeededId;
  foreign["session_id"] = core::uuid7();
  backend.fail("GET", "/v1/pairing/sessions/{id}",
               Fault::respond(test_support::fake_backend::json_response(200, foreign)));
  const auto other_session = raised<PairingRelayProtocolError>([&] { device_->poll_session(session_id_); });
  ASSERT_TRUE(other_session);
  EXPECT_EQ(other_session->message(), "The relay poll response did not match the requested session.");
}

TEST_F(RelayOverBackendTest, AnOversizedAnswerIsCutOffAtTheRelaysCeiling) {
  create();
  // Content-Length announces the size up front and chunked framing does not, so the ceiling must
  // also hold for a body of undeclared length. The body is one byte over it.
  for (const auto framing : {Fault::Framing::kContentLength, Fault::Framing::kChunked}) {
    backend.fail("GET", "/v1/pairing/sessions/{id}", Fault::oversized_body(RELAY_RESPONSE_MAX_BYTES + 1, framing));
    const auto refused = raised<PairingRelayRefusal>([&] { device_->poll_session(session_id_); });
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->code(), "response_too_large");
    EXPECT_FALSE(refused->retryable());
  }
  // An ordinary poll still works afterwards, so the cut-off answers did not leave the client
  // unusable.
  EXPECT_EQ(device_->poll_session(session_id_).state, RelayState::CREATED);
}

TEST_F(RelayOverBackendTest, ARetryAfterOfADayDoesNotStallThePoll) {
  create();
  auto unavailable = problem_response(503, "pairing_relay_unavailable", "Unavailable");
  unavailable.headers.emplace_back("Retry-After", "86400");
  // The fault serves one request, so the poll after the wait reaches the relay and succeeds.
  backend.fail("GET", "/v1/pairing/sessions/{id}", Fault::respond(unavailable));
  const auto result = device_->poll_until(session_id_, PairingDeadline::start(clocks_.wall, clocks_.monotonic),
                                          [](const RelaySession&) { return true; });
  EXPECT_EQ(result.session.state, RelayState::CREATED);
  // One recorded sleep of 1.0 second, against the 86400 seconds the header asked for.
  EXPECT_EQ(clocks_.sleeps, std::vector<double>{1.0});
}

TEST_F(RelayOverBackendTest, SingleAttemptPostsNeverRefreshAnExpiredToken) {
  const auto at = opened();
  // Expired after opened(), whose own calls need a valid token. Clearing the log next keeps the
  // setup requests out of the counts below.
  backend.accounts().expire_access_token();
  backend.clear_requests();
  EXPECT_THROW(post_transfer_without_refresh(at), PairingAuthRequiredError);
  EXPECT_TRUE(backend.requests_to("POST", "/v1/auth/refresh").empty());
  EXPECT_EQ(backend.requests_to("POST", path("/transfer")).size(), 1u);
  // Read from the store itself: the refused transfer left the session in its earlier state.
  EXPECT_EQ(relay().stored(session_id_).value()["state"], "opened");
}

TEST_F(RelayOverBackendTest, APollRefreshesAnExpiredTokenThroughTheClient) {
  create();
  backend.accounts().expire_access_token();
  backend.clear_requests();
  EXPECT_EQ(device_->poll_session(session_id_).state, RelayState::CREATED);
  EXPECT_EQ(backend.requests_to("POST", "/v1/auth/refresh").size(), 1u);
  // The first GET meets the expired token and the second follows the single refresh. A poll
  // changes nothing, so it can be repeated, unlike the transfer in the test above.
  EXPECT_EQ(backend.requests_to("GET", path()).size(), 2u);
}

}  // namespace
}  // namespace elvarin::pairing
