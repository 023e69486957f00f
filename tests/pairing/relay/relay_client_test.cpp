// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "pairing/relay/relay_client.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "pairing/relay/relay_errors.h"
#include "pairing/relay/relay_fixtures.h"
#include "pairing/relay/scripted_transport.h"
#include "support/raised.h"

namespace elvarin::pairing {
namespace {

using core::json::Value;
using namespace relay_testing;
using std::chrono::seconds;
using test_support::raised;

// The dynamic kind and carried code of the refusal a call raises.
std::string refusal_kind(const std::function<void()>& call) {
  try {
    call();
  } catch (const PairingRelayRefusal& refusal) {
    // The token comes from the caught object, so a subclass caught through the base reference
    // still reports its own kind. Exceptions outside this family are not caught and fail the test.
    return std::string(refusal.type_token()) + " " + refusal.code();
  }
  return "nothing";
}

class RelayClientTest : public ::testing::Test {
 protected:
  // A session that expires `lifetime` seconds after the fake wall clock's start.
  Value live(std::string state = "created", std::int64_t generation = 0, double lifetime = 300) {
    // Expiry is counted from start_wall_ and not from the current clock, so it stays put when
    // polling has advanced the fake time. A negative lifetime gives a session that has already
    // expired.
    auto document = session_json(std::move(state), generation);
    document["expires_at"] = format_datetime(
        start_wall_ + std::chrono::duration_cast<WallTime::duration>(std::chrono::duration<double>(lifetime)));
    return document;
  }
  // Unlike live, this starts from the clocks as they stand at the call. After a poll that slept,
  // the same lifetime therefore ends later.
  PairingDeadline deadline(double lifetime = 300) {
    return PairingDeadline::start(clocks_.wall, clocks_.monotonic, lifetime);
  }
  // Accepts no snapshot, so a poll using it ends only through an error: attempts used up, deadline
  // passed or a refusal.
  static bool never(const RelaySession&) { return false; }

  // Members are initialised in declaration order, so the clocks must come before start_wall_ and
  // both clients, and the transport before the clients.
  FakeClocks clocks_;
  WallTime start_wall_ = clocks_.wall;
  std::shared_ptr<ScriptedTransport> transport_ = std::make_shared<ScriptedTransport>();
  // Both clients share one transport and one set of clocks, so the sent list mixes their requests
  // in call order.
  PairingRelayClient client_{transport_, clocks_.ports()};
  ApproverRelayClient approver_{transport_, clocks_.ports()};
};

TEST_F(RelayClientTest, PollsEightTimesWithTheDefaultBackoffThenGivesUp) {
  // One scripted answer serves all eight polls, because the transport repeats its last answer once
  // the script runs out.
  transport_->script(ScriptedTransport::body(live()));
  const auto error = raised<PairingPollExhaustedError>([&] { client_.poll_until(kSession, deadline(), never); });
  ASSERT_TRUE(error);
  EXPECT_EQ(error->message(), "Pairing polling exhausted its attempt budget.");
  EXPECT_EQ(transport_->sent.size(), 8u);
  // Eight attempts have seven waits between them. The wait doubles from 1 s to 4 s and stays
  // there, and nothing is slept after the last attempt. The total of 23 s is well inside the 300 s
  // deadline.
  EXPECT_EQ(clocks_.sleeps, (std::vector<double>{1, 2, 4, 4, 4, 4, 4}));
  // The expected deadline is built after those 23 s have passed, so on its own it would end at 323
  // s. Shortening it to the relay's expiry brings it back to 300 s after the start, on the wall
  // clock and the monotonic clock alike.
  EXPECT_EQ(error->deadline(), deadline(0.0 + 300).shorten(start_wall_ + seconds(300), start_wall_, 1000.0));
}

TEST_F(RelayClientTest, AnAcceptingFirstSnapshotReturnsWithoutSleeping) {
  transport_->script(ScriptedTransport::body(live("opened", 2)));
  const auto result =
      client_.poll_until(kSession, deadline(), [](const RelaySession& s) { return s.state == RelayState::OPENED; });
  EXPECT_EQ(result.session.generation, 2);
  EXPECT_TRUE(clocks_.sleeps.empty());
  EXPECT_EQ(transport_->sent.at(0).path, "/v1/pairing/sessions/" + kSession);
}

// The wait after a refused second attempt, by the refusal and its hint.
TEST_F(RelayClientTest, HonoursRetryAfterOnlyWithinItsBounds) {
  struct Case {
    std::string code;
    int status;
    std::optional<double> hint;
    double wait;
  };
  // The plain backoff at this point is 2 s. A hint of 30 s replaces it and one of 120 s is cut to
  // 60 s, while 7000 s, 86400 s and 0.5 s leave the 2 s in place. With code internal even a usable
  // hint of 30 s has no effect, though the poll is still retried.
  const std::vector<Case> cases = {
      {"pairing_relay_unavailable", 503, 30.0, 30.0},  {"pairing_relay_unavailable", 503, 120.0, 60.0},
      {"pairing_relay_unavailable", 503, 7000.0, 2.0}, {"pairing_rate_limited", 429, 86400.0, 2.0},
      {"pairing_rate_limited", 429, 0.5, 2.0},         {"internal", 500, 30.0, 2.0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code + " " + std::to_string(c.hint.value_or(-1)));
    // Each row gets its own clocks and client, so the list of sleeps holds that row's waits only.
    FakeClocks clocks;
    auto transport = std::make_shared<ScriptedTransport>();
    PairingRelayClient client(transport, clocks.ports());
    const auto start = PairingDeadline::start(clocks.wall, clocks.monotonic);
    auto document = session_json("created", 0);
    document["expires_at"] = format_datetime(clocks.wall + seconds(300));
    // The script runs in order: a snapshot that is not accepted, the refusal under test, then an
    // opened session that ends the poll.
    transport->script(ScriptedTransport::body(document));
    transport->script(ScriptedTransport::refusal(c.code, c.status, c.hint));
    auto opened = document;
    opened["state"] = "opened";
    // The generation moves forward with the state, because a poll result older than an earlier one
    // is refused.
    opened["generation"] = 1;
    transport->script(ScriptedTransport::body(opened));
    const auto result =
        client.poll_until(kSession, start, [](const RelaySession& s) { return s.state == RelayState::OPENED; });
    EXPECT_EQ(result.session.state, RelayState::OPENED);
    // The first entry is the ordinary wait after the first snapshot. Only the second depends on
    // the refusal.
    EXPECT_EQ(clocks.sleeps, (std::vector<double>{1.0, c.wait}));
  }
}

TEST_F(RelayClientTest, ARetryableRefusalOnTheLastAttemptPropagatesWithTheDeadline) {
  transport_->script(ScriptedTransport::refusal("pairing_relay_unavailable", 503));
  // The first 503 is retried after 1 s. The second falls on the last of the two attempts, so the
  // caller gets the refusal itself and not the exhausted error.
  const auto error = raised<PairingRelayUnavailableError>(
      [&] { client_.poll_until(kSession, deadline(), never, nullptr, PollBackoff(2, 1.0, 2.0, 4.0)); });
  ASSERT_TRUE(error);
  EXPECT_EQ(transport_->sent.size(), 2u);
  // The poll slept 1 s, so a deadline of 301 s started now reaches the same point as shortening to
  // 300 s after the start. No session was ever read, so the carried deadline is still the local
  // one.
  EXPECT_EQ(error->deadline(), deadline(300 + 1).shorten(start_wall_ + seconds(300), start_wall_, 1000.0));
}

TEST_F(RelayClientTest, ANonRetryableRefusalPropagatesOnTheFirstAttempt) {
  transport_->script(ScriptedTransport::refusal("pairing_kid_retired", 409));
  const auto error = raised<PairingKidRetiredError>([&] { client_.poll_until(kSession, deadline(), never); });
  ASSERT_TRUE(error);
  EXPECT_EQ(transport_->sent.size(), 1u);
  EXPECT_TRUE(clocks_.sleeps.empty());
  // Even a refusal before any snapshot carries the deadline, so the caller can go on with the time
  // that is left.
  EXPECT_TRUE(error->deadline());
}

TEST_F(RelayClientTest, SleepsOnlyWhatTheDeadlineLeaves) {
  // 1.5 s of life: the first wait is 1 s, the second would be 2 s but 0.5 s remain.
  transport_->script(ScriptedTransport::body(live()));
  const auto error = raised<PairingDeadlineExceededError>([&] { client_.poll_until(kSession, deadline(1.5), never); });
  ASSERT_TRUE(error);
  EXPECT_EQ(error->message(), "The local pairing deadline has passed.");
  EXPECT_EQ(clocks_.sleeps, (std::vector<double>{1.0, 0.5}));
  // Polls go out at 0 s and 1 s. After the shortened sleep the deadline is reached at 1.5 s and no
  // third request is sent.
  EXPECT_EQ(transport_->sent.size(), 2u);

  // A deadline that ends exactly now already counts as passed.
  const auto spent = PairingDeadline(clocks_.wall, clocks_.monotonic);
  // Cleared so that the emptiness check below is about the next call only.
  transport_->sent.clear();
  EXPECT_THROW(client_.poll_until(kSession, spent, never), PairingDeadlineExceededError);
  EXPECT_TRUE(transport_->sent.empty());
}

TEST_F(RelayClientTest, TheRelaysExpiryShortensTheDeadline) {
  struct Case {
    double relay_lifetime;
    std::string refusal;
  };
  // Both sessions have expired by the local clock. At 10 s past, the expiry is accepted as a
  // shorter deadline, which has then passed. At 31 s past it is rejected as too far off to be
  // clock skew.
  const std::vector<Case> cases = {
      {-10, "The local pairing deadline has passed."},
      {-31, "The relay session expiry is outside the allowed clock-skew window."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.refusal);
    *transport_ = ScriptedTransport();
    // The transport is reset by assigning to the object the clients already point to. Replacing
    // the shared pointer instead would leave them on the old one.
    transport_->script(ScriptedTransport::body(live("created", 0, c.relay_lifetime)));
    const auto error = raised<PairingDeadlineExceededError>([&] { client_.poll_until(kSession, deadline(), never); });
    ASSERT_TRUE(error);
    EXPECT_EQ(error->message(), c.refusal);
    EXPECT_TRUE(error->deadline());
  }
  FakeClocks clocks;
  auto transport = std::make_shared<ScriptedTransport>();
  PairingRelayClient client(transport, clocks.ports());
  auto far = session_json();
  // An expiry an hour away lies beyond the local deadline. The relay can shorten that deadline but
  // not extend it, so the result equals the start value.
  far["expires_at"] = format_datetime(clocks.wall + seconds(3600));
  transport->script(ScriptedTransport::body(far));
  const auto start = PairingDeadline::start(clocks.wall, clocks.monotonic);
  EXPECT_EQ(client.poll_until(kSession, start, [](const RelaySession&) { return true; }).deadline, start);
}

TEST_F(RelayClientTest, FailuresOfOtherKindsLeaveWithTheShortenedDeadline) {
  // Expiry in 100 s cuts the local 300 s on the first poll. The second poll then fails, and its
  // error must carry the cut deadline and not the one passed in.
  transport_->script(ScriptedTransport::body(live("opened", 5, 100)));
  transport_->script(ScriptedTransport::body(live("created", 4, 100)));  // a regressed generation
  try {
    client_.poll_until(kSession, deadline(), never);
    FAIL() << "no failure";
  } catch (const PairingRelayProtocolError& error) {
    EXPECT_EQ(error.message(), "A relay poll returned an older generation.");
    // This error is not a relay refusal, so the deadline is read through deadline_of.
    const auto carried = deadline_of(error);
    ASSERT_TRUE(carried);
    EXPECT_EQ(carried->wall_expires_at(), start_wall_ + seconds(100));
  }
}

TEST_F(RelayClientTest, RefusesBadArgumentsBeforeSending) {
  // Parentheses give a length, not a value, and the names state it. Only lengths matter here, and
  // 8193 is one byte over the payload limit.
  const Bytes b32(32), b63(63), b64v(64), big(8193);
  const std::string v4 = "8a4b6f2e-1c3d-4e5f-9a0b-1c2d3e4f5a6b";
  struct Case {
    std::string what;
    std::function<void()> call;
    std::string refusal;
  };
  // A row breaks one argument and keeps the others valid, so the message shows which check fired.
  // The rows with 63 bytes where 32 are due show that the length must match exactly and a longer
  // value is refused too.
  const std::vector<Case> cases = {
      {"ack of 63", [&] { client_.post_ack(kSession, b63, 0, 7); }, "ack must be exactly 64 bytes."},
      {"open of 8193", [&] { client_.post_open(kSession, big, 0); }, "payload exceeds its 8192-byte limit."},
      {"params negative generation", [&] { client_.post_approver_params(kSession, b32, -1); },
       "expected_generation must be a non-negative integer."},
      {"transfer v4 key", [&] { approver_.post_transfer(kSession, b32, 0, b64v, kKid, b32, v4, 7); },
       "The idempotency key must be a UUIDv7 string."},
      {"transfer short auth", [&] { approver_.post_transfer(kSession, b32, 0, b63, kKid, b32, kSession, 7); },
       "auth must be exactly 64 bytes."},
      {"transfer short H", [&] { approver_.post_transfer(kSession, b32, 0, b64v, kKid, b63, kSession, 7); },
       "H must be exactly 32 bytes."},
      {"transfer no boundary",
       [&] { approver_.post_transfer(kSession, b32, 0, b64v, kKid, b32, kSession, std::nullopt); },
       "A pinned credential boundary is required."},
      {"ack negative boundary", [&] { client_.post_ack(kSession, b64v, 0, -1); },
       "A pinned credential boundary is required."},
      {"poll uppercase", [&] { client_.poll_session("0190A5D1-7C2E-7C4B-AF00-3C5D7E8F9A03"); },
       "session_id must be a canonical lowercase UUID string."},
      {"create short commit", [&] { client_.create_session(kSession, kAccount, kKid, b63, b32, start_wall_); },
       "c_N must be exactly 32 bytes."},
      {"discover short digest", [&] { client_.discover_session(b63); }, "code_digest must be exactly 32 bytes."},
      {"stop v4", [&] { client_.stop_participation(v4); }, "session_id must be a UUIDv7 string."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto error = raised<core::ValueError>(c.call);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->message(), c.refusal);
  }
  // Checked once after all rows: had any call got as far as the transport, its request would be
  // listed here.
  EXPECT_TRUE(transport_->sent.empty());
}

TEST_F(RelayClientTest, SendsTheRoutesBodiesAndHeaders) {
  // Different fill bytes, so a commit and digest swapped in the body would not compare equal.
  const Bytes commit(32, std::byte{0x11}), digest(32, std::byte{0x22});
  // Create accepts the session wrapped in a session member, while the transfer below is answered
  // with the bare document.
  transport_->script(ScriptedTransport::body(Value{{"session", session_json()}}));
  // 1,500,000 microseconds after the epoch is 1.5 s, which must appear as 01.500000 with all six
  // decimals.
  client_.create_session(kSession, kAccount, kKid, commit, digest, WallTime{} + std::chrono::microseconds(1500000));
  const auto& create = transport_->sent.at(0);
  EXPECT_EQ(create.method, "POST");
  EXPECT_EQ(create.path, "/v1/pairing/sessions");
  EXPECT_EQ(create.options.json->dump(), Value({{"v", 1},
                                                {"session_id", kSession},
                                                {"account_id", kAccount},
                                                {"kid", kKid},
                                                {"commit", encode_binary(commit)},
                                                {"code_digest", encode_binary(digest)},
                                                {"expires_at", "1970-01-01T00:00:01.500000Z"}})
                                             .dump());

  // Nothing new is scripted, so this call gets the create answer again. Only the request is
  // examined.
  client_.discover_session(digest);
  const auto& discover = transport_->sent.at(1);
  EXPECT_EQ(discover.method, "GET");
  EXPECT_EQ(std::get<sealing::QueryPairs>(*discover.options.params),
            (sealing::QueryPairs{{"code_digest", encode_binary(digest)}}));

  *transport_ = ScriptedTransport();
  transport_->script(ScriptedTransport::body(session_json("transferred", 3)));
  // The idempotency key differs from the session id, so the header cannot match by accident. The
  // scripted generation 3 is not older than the expected 2, so the answer is accepted.
  approver_.post_transfer(kSession, Bytes(10), 2, Bytes(64), kKid, Bytes(32), kOtherSession, 9);
  const auto& transfer = transport_->sent.at(0);
  EXPECT_EQ(transfer.path, "/v1/pairing/sessions/" + kSession + "/transfer");
  // Refresh is off and the caller's boundary 9 is handed on, which ties the request to the
  // credential pinned beforehand.
  EXPECT_FALSE(transfer.options.allow_refresh);
  EXPECT_EQ(transfer.options.credential_boundary, 9u);
  // Stops the test when the header is absent, since the next line dereferences the pointer.
  ASSERT_NE(net::find_header(transfer.options.headers, "Idempotency-Key"), nullptr);
  EXPECT_EQ(net::find_header(transfer.options.headers, "Idempotency-Key")->value, kOtherSession);
  std::vector<std::string> members;
  for (const auto& [name, value] : transfer.options.json->items()) members.push_back(name);
  // The order counts as well as the names. The idempotency key and the boundary travel outside the
  // body.
  EXPECT_EQ(members, (std::vector<std::string>{"payload", "expected_generation", "auth", "kid", "h"}));
}

TEST_F(RelayClientTest, RefusesAnswersForAnotherSessionOrIdentity) {
  auto other = session_json("opened", 3);
  other["session_id"] = kOtherSession;
  auto other_kid = session_json("transferred", 3);
  // The account id serves here only as a value that differs from the kid that was sent.
  other_kid["kid"] = kAccount;
  auto other_account = session_json();
  other_account["account_id"] = kOtherAccount;
  const Value other_receipt{{"session_id", kOtherSession},
                            {"receipt_digest", std::string(64, 'a')},
                            {"generation", 5},
                            {"acknowledged_at", kExpires}};
  const Value old_receipt{{"session_id", kSession},
                          {"receipt_digest", std::string(64, 'a')},
                          {"generation", 1},
                          {"acknowledged_at", kExpires}};
  // The ack call expects generation 0, so a receipt at generation 1 would pass on that ground. It
  // is older only when compared with this session at generation 4.
  const auto previous = RelaySession::from_dict(session_json("transferred", 4));
  const Bytes b32(32), b64v(64);
  struct Case {
    std::string what;
    Value answer;
    std::function<void()> call;
    std::string refusal;
  };
  // Answers differ from the request in the session, the account, the kid or the generation. In the
  // two rows without a previous session, generation 1 comes back where 2 was expected.
  const std::vector<Case> cases = {
      {"create", other_account,
       [&] { client_.create_session(kSession, kAccount, kKid, Bytes(32, std::byte{0x11}), b32, start_wall_); },
       "The relay create response mutated submitted identity."},
      {"poll", other, [&] { client_.poll_session(kSession); },
       "The relay poll response did not match the requested session."},
      {"open", other, [&] { client_.post_open(kSession, b32, 0); },
       "The relay mutation did not match the requested session."},
      {"open older", session_json("opened", 1), [&] { client_.post_open(kSession, b32, 2); },
       "The relay mutation returned an older generation."},
      {"ack", other_receipt, [&] { client_.post_ack(kSession, b64v, 0, 7); },
       "The relay receipt did not match the requested session."},
      {"ack older", old_receipt, [&] { client_.post_ack(kSession, b64v, 0, 7, &previous); },
       "The relay receipt returned an older generation."},
      {"transfer kid", other_kid, [&] { approver_.post_transfer(kSession, b32, 0, b64v, kKid, b32, kSession, 7); },
       "The transfer response changed the session identity."},
      {"transfer older", session_json("transferred", 1),
       [&] { approver_.post_transfer(kSession, b32, 2, b64v, kKid, b32, kSession, 7); },
       "The transfer response returned an older generation."},
      {"list where one", Value{{"sessions", Value::array()}}, [&] { client_.poll_session(kSession); },
       "Expected one session document, not a sessions list envelope."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    *transport_ = ScriptedTransport();
    transport_->script(ScriptedTransport::body(c.answer));
    // A mismatched answer is a protocol error and not a ValueError, because the caller's arguments
    // were valid and the request was sent.
    const auto error = raised<PairingRelayProtocolError>(c.call);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->message(), c.refusal);
  }
}

TEST_F(RelayClientTest, ReadsEmptyAndMalformedBodiesByRoute) {
  struct Case {
    std::string what;
    std::string body;
    std::function<void()> call;
    std::string refusal;
  };
  const Bytes b32(32), b64v(64);
  // An empty body is malformed for ack and transfer, but a poll reads it as a document without
  // members and fails on the absent v. A repeated member is refused instead of letting one of the
  // two win, and a valid array still fails because an object is required.
  const std::vector<Case> cases = {
      {"empty ack", "", [&] { client_.post_ack(kSession, b64v, 0, 7); }, "The relay returned malformed JSON."},
      {"empty transfer", "", [&] { approver_.post_transfer(kSession, b32, 0, b64v, kKid, b32, kSession, 7); },
       "The relay returned malformed JSON."},
      {"empty poll", "", [&] { client_.poll_session(kSession); }, "v must be an integer of at least 1."},
      {"truncated poll", "{\"v\":", [&] { client_.poll_session(kSession); }, "The relay returned malformed JSON."},
      {"duplicate members", R"({"v":1,"v":1})", [&] { client_.poll_session(kSession); },
       "The relay returned malformed JSON."},
      {"array body", "[]", [&] { client_.pending_sessions(); }, "The relay response must be a JSON object."},
      {"bad utf-8", "{\"v\":\"\xff\"}", [&] { client_.poll_session(kSession); }, "The relay returned malformed JSON."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    *transport_ = ScriptedTransport();
    transport_->script(ScriptedTransport::raw(c.body));
    const auto error = raised<PairingRelayProtocolError>(c.call);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->message(), c.refusal);
  }
}

TEST_F(RelayClientTest, SingleAttemptPostsTurnA401IntoAuthRequired) {
  // This one refusal answers all three calls in the test.
  transport_->script(ScriptedTransport::refusal("token_expired", 401));
  const auto ack = raised<PairingAuthRequiredError>([&] { client_.post_ack(kSession, Bytes(64), 0, 7); });
  ASSERT_TRUE(ack);
  EXPECT_EQ(ack->code(), "pairing_auth_required");
  EXPECT_EQ(ack->status(), 401);
  EXPECT_FALSE(transport_->sent.at(0).options.allow_refresh);
  EXPECT_EQ(transport_->sent.at(0).options.credential_boundary, 7u);
  EXPECT_THROW(approver_.post_transfer(kSession, Bytes(1), 0, Bytes(64), kKid, Bytes(32), kSession, 7),
               PairingAuthRequiredError);
  EXPECT_TRUE(transport_->refreshes.empty());
  // One request per call shows that neither post was repeated after its 401.
  EXPECT_EQ(transport_->sent.size(), 2u);
  // A poll refused with 401 is an ordinary refusal (the transport refreshed already).
  EXPECT_THROW(client_.poll_session(kSession), PairingRelayRefusal);
  EXPECT_TRUE(transport_->sent.at(2).options.allow_refresh);
}

TEST_F(RelayClientTest, TheApproverClientNamesATransferAlreadySent) {
  struct Case {
    std::string code;
    std::string approver_kind;
  };
  // All three refusals share status 409, so the code alone selects the error type.
  const std::vector<Case> cases = {
      {"pairing_transfer_exists", "TransferSentError"},
      {"pairing_idempotency_conflict", "IdempotencyConflictError"},
      {"pairing_generation_conflict", "PairingGenerationConflictError"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    *transport_ = ScriptedTransport();
    transport_->script(ScriptedTransport::refusal(c.code, 409));
    // The names are compared because EXPECT_THROW would also accept a subclass of the expected
    // type.
    EXPECT_EQ(
        refusal_kind([&] { approver_.post_transfer(kSession, Bytes(1), 0, Bytes(64), kKid, Bytes(32), kSession, 7); }),
        c.approver_kind + " " + c.code);
  }
  *transport_ = ScriptedTransport();
  transport_->script(ScriptedTransport::refusal("pairing_transfer_exists", 409));
  EXPECT_THROW(approver_.post_transfer(kSession, Bytes(1), 0, Bytes(64), kKid, Bytes(32), kSession, 7),
               ApproverRelayClient::TransferSentError);
  // The same code on an ack keeps its general meaning. Only the approver's transfer turns it into
  // the sent error.
  EXPECT_EQ(refusal_kind([&] { client_.post_ack(kSession, Bytes(64), 0, 7); }),
            "PairingDuplicateMessageError pairing_transfer_exists");
}

TEST_F(RelayClientTest, PreRefreshGivesTheBoundaryToPin) {
  EXPECT_EQ(client_.pre_refresh(), 7);
  // One refresh was requested, with the flag set.
  EXPECT_EQ(transport_->refreshes, std::vector<bool>{true});
  // A 401 during refresh means the user must authenticate again, while the 500 below becomes a
  // refusal that may be retried.
  transport_->refresh_failure = std::make_exception_ptr(api::ElvarinAPIError("invalid_token", 401));
  EXPECT_THROW(client_.pre_refresh(), PairingAuthRequiredError);
  transport_->refresh_failure = std::make_exception_ptr(api::ElvarinAPIError("internal", 500));
  const auto refused = raised<PairingRelayRefusal>([&] { client_.pre_refresh(); });
  ASSERT_TRUE(refused);
  EXPECT_TRUE(refused->retryable());
  transport_->refresh_failure = nullptr;
  // A negative boundary is refused when it is read, before it could be pinned to a request.
  transport_->boundary = -1;
  const auto broken = raised<core::ValueError>([&] { client_.credential_boundary(); });
  ASSERT_TRUE(broken);
  EXPECT_EQ(broken->message(), "A valid credential boundary is required.");
}

TEST_F(RelayClientTest, DiscoverTurnsA429IntoTheLookupBudget) {
  transport_->script(ScriptedTransport::refusal("pairing_rate_limited", 429, 30.0));
  const auto budget = raised<PairingCodeLookupBudgetError>([&] { client_.discover_session(Bytes(32)); });
  ASSERT_TRUE(budget);
  // Polling retries a 429, but a code lookup must not, even though the relay sent a usable hint of
  // 30 s. The original refusal stays available as the cause.
  EXPECT_FALSE(budget->retryable());
  ASSERT_TRUE(budget->cause());
  // The same scripted 429 on a poll keeps its rate-limit type, so the conversion belongs to
  // discovery alone.
  EXPECT_THROW(client_.poll_session(kSession), PairingRateLimitedError);
}

}  // namespace
}  // namespace elvarin::pairing
