// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "pairing/relay/relay_protocol.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "pairing/relay/relay_errors.h"
#include "pairing/relay/relay_fixtures.h"
#include "support/raised.h"

namespace elvarin::pairing {
namespace {

using core::json::Value;
using namespace relay_testing;
using test_support::raised;

// Checks how JSON documents become sessions, receipts and pending lists, and the exact text with
// which malformed ones are refused. Most tests take a valid document from the fixtures, change one
// member and parse it. refusal_of returns the error's message, or an empty string when parsing
// succeeds, so an accepted document cannot match an expected refusal. Later tests parse two
// snapshots and judge whether the second may follow the first, and the last one checks what the
// printed form leaves out. No transport is involved.
std::string refusal_of(const Value& document) {
  const auto error = raised<PairingRelayProtocolError>([&] { RelaySession::from_dict(document); });
  return error ? error->message() : "";
}

TEST(RelaySessionDocument, ReadsAValidDocument) {
  auto document = session_json("transferred", 3);
  document["transfer"] = transfer_json();
  // Fractional seconds and a numeric offset are accepted here, next to the Z form that expires_at
  // uses.
  document["transfer_posted_at"] = "2026-01-02T03:05:00.500000+00:00";
  // One slot is given as a bare string and the next as an object with a payload, so both accepted
  // forms pass through a single document.
  document["approver_params"] = b64(10, 1);
  document["opening"] = Value{{"payload", b64(8192, 2)}};
  // Members the parser does not know are skipped, so an added field does not break reading.
  document["unknown_member"] = "ignored";
  document["ack"] = nullptr;  // null counts as absent
  const auto session = RelaySession::from_dict(document);
  EXPECT_EQ(session.state, RelayState::TRANSFERRED);
  EXPECT_EQ(session.session_id, kSession);
  EXPECT_EQ(session.generation, 3);
  // c_N holds the decoded bytes of the wire member commit.
  EXPECT_EQ(session.c_N, filled(32, 0x11));
  ASSERT_TRUE(session.transfer);
  EXPECT_EQ(session.transfer->H, filled(32, 0x44));
  EXPECT_EQ(session.approver_params->payload, filled(10, 1));
  EXPECT_EQ(session.opening->payload.size(), 8192u);
  EXPECT_FALSE(session.ack);
  EXPECT_TRUE(session.transfer_posted_at);
}

TEST(RelaySessionDocument, SlotsReadTheSameAsStringOrObject) {
  auto bare = session_json();
  bare["approver_params"] = b64(10, 1);
  auto wrapped = session_json();
  wrapped["approver_params"] = Value{{"payload", b64(10, 1)}};
  // Compares whole sessions, so the form a slot arrived in leaves no trace in the parsed value.
  EXPECT_EQ(RelaySession::from_dict(bare), RelaySession::from_dict(wrapped));
}

TEST(RelaySessionDocument, RefusesEachBreachWithItsText) {
  struct Case {
    std::string what;
    // Takes the document by reference and edits it in place, turning the valid one into a single
    // breach.
    std::function<void(Value&)> change;
    std::string refusal;
  };
  // The range check on v comes before the version check: 0 and a missing v give the integer text,
  // while 2 is a proper integer and gets the unsupported text. A generation of 1.0 or true is
  // refused like -1, so values are not converted to integers.
  const std::vector<Case> cases = {
      {"v 2", [](Value& d) { d["v"] = 2; }, "The relay returned an unsupported pairing version."},
      {"v 0", [](Value& d) { d["v"] = 0; }, "v must be an integer of at least 1."},
      {"v missing", [](Value& d) { d.erase("v"); }, "v must be an integer of at least 1."},
      {"state empty", [](Value& d) { d["state"] = ""; }, "state must be a non-empty string."},
      {"state unknown", [](Value& d) { d["state"] = "paused"; }, "The relay returned an unknown state."},
      {"transfer a list", [](Value& d) { d["transfer"] = Value::array(); },
       "The relay transfer envelope is malformed."},
      {"transfer h short",
       [](Value& d) {
         // Starts from a complete envelope so that the 31-byte h is its one defect.
         d["transfer"] = transfer_json();
         d["transfer"]["h"] = b64(31, 1);
       },
       "transfer.h must be exactly 32 bytes."},
      {"transfer payload over",
       [](Value& d) {
         d["transfer"] = transfer_json();
         // One byte over the limit of 16384.
         d["transfer"]["payload"] = b64(16385, 1);
       },
       "transfer.payload exceeds its 16384-byte limit."},
      {"transfer kid uppercase",
       [](Value& d) {
         d["transfer"] = transfer_json();
         // The same id as kKid but with uppercase hex digits: equal as a UUID, yet refused because
         // the canonical form is lowercase.
         d["transfer"]["kid"] = "0190A5D1-7C2E-7B4B-8F00-3C5D7E8F9A02";
       },
       "transfer.kid must be a canonical lowercase UUID string."},
      {"digest without time", [](Value& d) { d["receipt_digest"] = std::string(64, 'a'); },
       "The retained receipt is incomplete."},
      {"time without digest", [](Value& d) { d["acknowledged_at"] = kExpires; }, "The retained receipt is incomplete."},
      {"digest uppercase",
       [](Value& d) {
         // The time is set as well, since a digest on its own would be refused earlier as an
         // incomplete receipt and the letter case would go untested.
         d["receipt_digest"] = std::string(64, 'A');
         d["acknowledged_at"] = kExpires;
       },
       "The retained receipt is malformed."},
      {"ack not object", [](Value& d) { d["ack"] = b64(64, 1); }, "The relay ack must be a JSON object."},
      {"ack short",
       [](Value& d) {
         d["ack"] = Value{{"payload", b64(63, 1)}};
       },
       "ack.payload must be exactly 64 bytes."},
      {"session id v4", [](Value& d) { d["session_id"] = "8a4b6f2e-1c3d-4e5f-9a0b-1c2d3e4f5a6b"; },
       "session_id must be a UUIDv7 string."},
      {"account braces", [](Value& d) { d["account_id"] = "{" + kAccount + "}"; },
       "account_id must be a canonical lowercase UUID string."},
      {"commit short", [](Value& d) { d["commit"] = b64(31, 1); }, "commit must be exactly 32 bytes."},
      {"expires naive", [](Value& d) { d["expires_at"] = "2026-01-02T03:09:05"; },
       "expires_at must be timezone-aware."},
      {"generation -1", [](Value& d) { d["generation"] = -1; }, "generation must be an integer of at least 0."},
      {"generation 1.0", [](Value& d) { d["generation"] = 1.0; }, "generation must be an integer of at least 0."},
      {"generation true", [](Value& d) { d["generation"] = true; }, "generation must be an integer of at least 0."},
      {"params over", [](Value& d) { d["approver_params"] = b64(8193, 1); },
       "approver_params exceeds its 8192-byte limit."},
      {"opening payload padded",
       [](Value& d) {
         // Four base64 characters encode three whole bytes and need no padding, so the trailing
         // equals sign breaks the unpadded form.
         d["opening"] = Value{{"payload", "AAAA="}};
       },
       "opening.payload must be canonical unpadded base64url."},
      {"posted_at naive", [](Value& d) { d["transfer_posted_at"] = "2026-01-02T03:09:05"; },
       "transfer_posted_at must be timezone-aware."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Built anew for each case, so one breach cannot carry over into the next.
    auto document = session_json();
    c.change(document);
    EXPECT_EQ(refusal_of(document), c.refusal);
  }
  EXPECT_EQ(refusal_of(Value::array()), "The relay session must be a JSON object.");
}

TEST(RelaySessionDocument, UnwrapsSessionAndRefusesAListEnvelope) {
  const auto bare = session_json();
  // Compares addresses: a bare document is handed back as the same object, not a copy. The result
  // is therefore usable only while the argument lives.
  EXPECT_EQ(&session_document(bare), &bare);
  // Kept in a named variable, so the document outlives the reference that session_document
  // returns.
  const Value wrapped{{"session", bare}};
  EXPECT_EQ(RelaySession::from_dict(session_document(wrapped)), RelaySession::from_dict(bare));
  const auto list = raised<PairingRelayProtocolError>([] { session_document(Value{{"sessions", Value::array()}}); });
  ASSERT_TRUE(list);
  EXPECT_EQ(list->message(), "Expected one session document, not a sessions list envelope.");
  // The envelope is recognised by its session member, and the value inside must still be an
  // object.
  const auto not_object = raised<PairingRelayProtocolError>([] { session_document(Value{{"session", 1}}); });
  ASSERT_TRUE(not_object);
  EXPECT_EQ(not_object->message(), "The relay session must be a JSON object.");
}

TEST(RelayReceiptDocument, ReadsAndRefuses) {
  // A complete receipt; the refused variants below are copies that differ from it in one member.
  const Value good{{"session_id", kSession},
                   {"receipt_digest", std::string(64, 'e')},
                   {"generation", 5},
                   {"acknowledged_at", kExpires}};
  EXPECT_EQ(RelayReceipt::from_dict(good).generation, 5);
  auto upper = good;
  upper["receipt_digest"] = std::string(64, 'E');
  auto missing = good;
  // With the digest gone the non-empty text is expected, not the hex one, so presence is checked
  // before format.
  missing.erase("receipt_digest");
  for (const auto& [document, text] :
       std::vector<std::pair<Value, std::string>>{{upper, "receipt_digest must be 64 lowercase hex characters."},
                                                  {missing, "receipt_digest must be a non-empty string."},
                                                  {Value::array(), "The relay response must be a JSON object."}}) {
    // The init-capture gives the lambda its own name for the structured binding, which C++17 does
    // not let a lambda capture directly.
    const auto error = raised<PairingRelayProtocolError>([&document = document] { RelayReceipt::from_dict(document); });
    ASSERT_TRUE(error);
    EXPECT_EQ(error->message(), text);
  }
}

TEST(RelayPendingList, KeepsWireOrderAndRefusesOtherShapes) {
  auto second = session_json("approver_joined", 1);
  // A different id makes the second entry distinguishable, so the check on list[1] really tests
  // the order.
  second["session_id"] = kOtherSession;
  const auto list = pending_sessions_from_dict(Value{{"sessions", Value::array({session_json(), second})}});
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[1].session_id, kOtherSession);
  // An empty list is a valid answer meaning nothing is pending, unlike a missing sessions member,
  // which is refused below.
  EXPECT_TRUE(pending_sessions_from_dict(Value{{"sessions", Value::array()}}).empty());
  // A missing member and one of the wrong type share a text. In the last case a single bad entry
  // refuses the whole list, with the text of the session parser.
  for (const auto& [document, text] : std::vector<std::pair<Value, std::string>>{
           {Value::object(), "Pending sessions must be a list."},
           {Value{{"sessions", Value::object()}}, "Pending sessions must be a list."},
           {Value{{"sessions", Value::array({1})}}, "The relay session must be a JSON object."}}) {
    const auto error =
        raised<PairingRelayProtocolError>([&document = document] { pending_sessions_from_dict(document); });
    ASSERT_TRUE(error);
    EXPECT_EQ(error->message(), text);
  }
}

TEST(RelayMonotonicRule, JudgesSnapshotPairs) {
  struct Case {
    std::string previous_state;
    std::int64_t previous_generation;
    std::string current_state;
    std::int64_t current_generation;
    std::string refusal;  // empty: accepted
  };
  // Generation and state are judged together. From opened at 5, generation 4 is refused even with
  // the state unchanged, and approver_joined at 6 is refused as a step back, while created at an
  // equal 5 passes. Created at 0 to transferred at 3 is accepted, since a poller can miss the
  // steps between. A terminal state may repeat at a higher generation but not reopen.
  const std::vector<Case> cases = {
      {"opened", 5, "approver_joined", 6, "A relay poll returned an out-of-order state."},
      {"opened", 5, "created", 5, ""},
      {"transferred", 7, "expired", 7, ""},
      {"cancelled", 3, "cancelled", 4, ""},
      {"cancelled", 3, "created", 4, "A relay poll reopened a terminal state."},
      {"opened", 5, "opened", 4, "A relay poll returned an older generation."},
      {"created", 0, "transferred", 3, ""},
      {"opened", 5, "failed", 6, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.previous_state + " -> " + c.current_state);
    // Both documents are parsed outside the checked call, so a refusal below comes from the
    // comparison and not from parsing.
    const auto previous = RelaySession::from_dict(session_json(c.previous_state, c.previous_generation));
    const auto current = RelaySession::from_dict(session_json(c.current_state, c.current_generation));
    if (c.refusal.empty()) {
      EXPECT_NO_THROW(require_monotonic_snapshot(previous, current));
    } else {
      const auto error = raised<PairingRelayProtocolError>([&] { require_monotonic_snapshot(previous, current); });
      ASSERT_TRUE(error);
      EXPECT_EQ(error->message(), c.refusal);
    }
  }
}

TEST(RelayMonotonicRule, RefusesChangedFixedFields) {
  const auto base = session_json("opened", 2);
  struct Case {
    std::string what;
    std::function<void(Value&)> change;
    std::string refusal;
  };
  // The replacement values are valid in themselves, for example an account id used as the kid, so
  // parsing accepts them and the comparison has to notice the change. Session and account count as
  // identity; kid and commit share the text for frozen fields.
  const std::vector<Case> cases = {
      {"session", [](Value& d) { d["session_id"] = kOtherSession; }, "A relay poll changed the session identity."},
      {"account", [](Value& d) { d["account_id"] = kOtherAccount; }, "A relay poll changed the session identity."},
      {"kid", [](Value& d) { d["kid"] = kAccount; }, "A relay poll mutated frozen session fields."},
      {"commit", [](Value& d) { d["commit"] = b64(32, 0x12); }, "A relay poll mutated frozen session fields."},
  };
  const auto previous = RelaySession::from_dict(base);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Copied from base, so the state and generation equal those of the previous snapshot and the
    // one changed member decides the outcome.
    auto document = base;
    c.change(document);
    const auto error = raised<PairingRelayProtocolError>(
        [&] { require_monotonic_snapshot(previous, RelaySession::from_dict(document)); });
    ASSERT_TRUE(error);
    EXPECT_EQ(error->message(), c.refusal);
  }

  // A posting time, once seen, must stay. The second snapshot has a higher generation and the same
  // state, yet is refused because the time has disappeared.
  auto posted = session_json("transferred", 3);
  posted["transfer_posted_at"] = kExpires;
  const auto seen = RelaySession::from_dict(posted);
  const auto gone = RelaySession::from_dict(session_json("transferred", 4));
  const auto error = raised<PairingRelayProtocolError>([&] { require_monotonic_snapshot(seen, gone); });
  ASSERT_TRUE(error);
  EXPECT_EQ(error->message(), "A relay poll mutated frozen session fields.");
}

TEST(RelaySessionPrinting, ShowsNoCommitmentPayloadOrDigest) {
  auto document = session_json("acknowledged", 4);
  // Digest and time are set together, because either one alone would be refused while parsing.
  document["receipt_digest"] = std::string(64, 'd');
  document["acknowledged_at"] = kExpires;
  document["ack"] = Value{{"payload", b64(64, 0x77)}};
  const auto text = to_string(RelaySession::from_dict(document));
  // These two positive checks keep the test meaningful: an empty text would pass all the searches
  // below.
  EXPECT_NE(text.find(kSession), std::string::npos);
  EXPECT_NE(text.find("acknowledged"), std::string::npos);
  // Searches for the encoded form of the commit that session_json puts in the document. The digest
  // and the ack payload are likewise searched for as they stood on the wire.
  EXPECT_EQ(text.find(b64(32, 0x11)), std::string::npos);
  EXPECT_EQ(text.find(std::string(64, 'd')), std::string::npos);
  EXPECT_EQ(text.find(b64(64, 0x77)), std::string::npos);
}

}  // namespace
}  // namespace elvarin::pairing
