// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <ostream>
#include <string>
#include <thread>

#include "approver_session_fixtures.h"
#include "custody/custody_operation_guard.h"
#include "support/child_process.h"

namespace elvarin::pairing::testing {
namespace {

using S = ApproverState;
// The fault injector takes this route template with its "{id}" placeholder, while the request
// counters in the same tests match on the shorter "/transfer".
const std::string kTransferRoute = "/v1/pairing/sessions/{id}/transfer";

// True while the stored row still has material a transfer could be sent from. One remaining field
// of the three is enough, and a row without a commit counts as holding nothing, so clearing the
// fields and dropping the whole commit both satisfy the tests.
bool holds_send_bytes(const ApproverRow& row) {
  return row.commit && (row.commit->payload || row.commit->auth || row.commit->request_body);
}

TEST_F(ApproverSessionTest, ATokenOfAnotherSessionIsSpentAndRefused) {
  ASSERT_EQ(to_compare().state, S::COMPARE);
  const auto pending = session().pending_confirmation();
  ASSERT_TRUE(pending);
  // The token is bound to a freshly made session id instead of this ceremony's, so the gate has a
  // token it knows but for the wrong session.
  const GateTokenHandle foreign = token(core::uuid7());
  EXPECT_EQ(session().confirm(*pending, foreign).condition, "gate_refused");
  EXPECT_FALSE(gate_->consume(foreign, kApproverAccount, n_.session_id));
  const GateTokenHandle own = token();
  // A default-constructed confirmation is not the pending one. Even with a token for this session,
  // it cancels the ceremony instead of being reported as a condition to try again.
  const ApproverUpdate wrong_confirmation = session().confirm(ApproverConfirmation{}, own);
  EXPECT_EQ(wrong_confirmation.state, S::CANCELLED);
  EXPECT_EQ(requests("POST", "/transfer"), 0u);
}

TEST_F(ApproverSessionTest, AHeldCustodyLeaseMakesConfirmBusyAndChangesNothing) {
  ASSERT_EQ(to_compare().state, S::COMPARE);
  auto& guard = custody::default_operation_guard();
  // The lease is held for the same account under a different operation, which is what confirm()
  // collides with. It has to be released before the second confirm(), whose success shows that
  // "busy" left the stored row in COMPARE and the ceremony usable.
  const auto lease = guard.acquire(kApproverAccount, custody::CustodyOperation::RESTORATION);
  ASSERT_TRUE(lease);
  EXPECT_EQ(confirm().condition, "busy");
  guard.release(kApproverAccount, *lease);
  EXPECT_EQ(stored().phase, S::COMPARE);
  EXPECT_EQ(requests("POST", "/transfer"), 0u);
  EXPECT_EQ(confirm().state, S::POSTED);
}

TEST_F(ApproverSessionTest, AMismatchBeforeTheClaimWinsAndOneAfterIsTooLate) {
  ASSERT_EQ(to_compare().state, S::COMPARE);
  // The hook runs while confirm() is still in progress. At "after_posted" the row already says
  // POSTED but the send is not yet claimed, so request_mismatch() is still accepted and confirm()
  // has to honour it: no POST, one DELETE, and the send bytes gone from the row.
  on_stage = [this](std::string_view stage) {
    if (stage == "after_posted") {
      EXPECT_TRUE(session().request_mismatch());
    }
  };
  const ApproverUpdate refused = confirm();
  EXPECT_EQ(refused.condition, "gate_refused");
  EXPECT_EQ(refused.state, S::MISMATCH);
  EXPECT_EQ(stored().terminal_reason, "gate_refused");
  EXPECT_FALSE(holds_send_bytes(stored()));
  EXPECT_EQ(requests("POST", "/transfer"), 0u);
  EXPECT_EQ(requests("DELETE"), 1u);
}

TEST_F(ApproverSessionTest, AMismatchAfterTheClaimIsTooLate) {
  ASSERT_EQ(to_compare().state, S::COMPARE);
  ASSERT_EQ(confirm().state, S::POSTED);
  // Once confirm() has returned POSTED the send is claimed, so both ways of reporting a mismatch
  // are turned down: request_mismatch() returns false, and mismatch() answers "too_late" without
  // touching the stored phase.
  EXPECT_FALSE(session().request_mismatch());
  const ApproverUpdate late = session().mismatch();
  EXPECT_EQ(late.condition, "too_late");
  EXPECT_EQ(stored().phase, S::POSTED);
}

// How a refused or unanswered transfer POST ends; never a second POST.
struct PostCase {
  std::string name;
  Fault fault;
  S phase;
  // Set just in the cases that end the ceremony. Those that stay POSTED have no terminal reason
  // and carry a condition instead, so each case fills exactly one of the two.
  std::optional<std::string> reason;
  std::optional<std::string> condition;
  std::optional<ApproverDisposition> disposition;
};

// GoogleTest finds this by argument-dependent lookup and uses it to print the parameter. Without
// it, failure messages would show a dump of the struct's raw bytes.
void PrintTo(const PostCase& c, std::ostream* out) { *out << c.name; }

class ApproverSessionPostTest : public ApproverSessionTest, public ::testing::WithParamInterface<PostCase> {};

TEST_P(ApproverSessionPostTest, FinishesTheSendWithoutTheBytes) {
  const PostCase& c = GetParam();
  ASSERT_EQ(to_compare().state, S::COMPARE);
  // Armed after to_compare() and before confirm(), so the fault meets the one transfer POST this
  // test makes.
  fail("POST", kTransferRoute, c.fault);
  const ApproverUpdate update = confirm();
  EXPECT_EQ(update.state, c.phase);
  EXPECT_EQ(update.terminal_reason, c.reason);
  EXPECT_EQ(update.condition, c.condition);
  EXPECT_EQ(update.disposition, c.disposition);
  EXPECT_EQ(stored().phase, c.phase);
  EXPECT_FALSE(holds_send_bytes(stored()));
  // Time moves on and a reconcile runs to give the session a chance to send again. The count must
  // still be one, even for the case whose disposition is RETRY_BOUNDED.
  advance(6);
  session().reconcile(1);
  EXPECT_EQ(requests("POST", "/transfer"), 1u);
}

// Status alone does not decide the outcome. Of the three 409 answers, "pairing_transfer_exists"
// keeps the row POSTED and counts as "sent", "pairing_idempotency_conflict" ends it with that same
// code as reason, and "pairing_kid_retired" ends it as "key_retired". A 401 leaves the row POSTED,
// whereas a 400 ends it as "verification". The names become test name suffixes, so they must be
// unique and use only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Refusals, ApproverSessionPostTest,
    ::testing::Values(PostCase{"already_on_the_relay", Fault::problem(409, "pairing_transfer_exists"), S::POSTED,
                               std::nullopt, "sent", ApproverDisposition::REFUSE_AND_RETAIN},
                      PostCase{"idempotency_conflict", Fault::problem(409, "pairing_idempotency_conflict"),
                               S::TRANSFERRED_UNACKNOWLEDGED, "pairing_idempotency_conflict", std::nullopt,
                               ApproverDisposition::REFUSE_AND_RETAIN},
                      PostCase{"key_retired", Fault::problem(409, "pairing_kid_retired"), S::TRANSFERRED_UNACKNOWLEDGED,
                               "key_retired", std::nullopt, ApproverDisposition::REFUSE_AND_RETAIN},
                      PostCase{"expired", Fault::problem(410, "pairing_expired"), S::TRANSFERRED_UNACKNOWLEDGED,
                               "deadline", std::nullopt, ApproverDisposition::REFUSE_AND_RETAIN},
                      PostCase{"other_client_error", Fault::problem(400, "pairing_invalid_request"),
                               S::TRANSFERRED_UNACKNOWLEDGED, "verification", std::nullopt,
                               ApproverDisposition::REFUSE_AND_RETAIN},
                      PostCase{"credentials_refused", Fault::problem(401, "unauthorized"), S::POSTED, std::nullopt,
                               "auth_required", ApproverDisposition::REFUSE_AND_RETAIN},
                      PostCase{"answer_lost", Fault::dropped_after_route(), S::POSTED, std::nullopt,
                               "lost_transfer_response", ApproverDisposition::RETRY_BOUNDED}),
    [](const auto& info) { return info.param.name; });

TEST_F(ApproverSessionTest, ALostAnswerIsReconciledFromLaterSnapshotsNeverReposted) {
  ASSERT_EQ(to_compare().state, S::COMPARE);
  // The connection drops after the relay has handled the request, so the transfer is there to be
  // verified and acknowledged although confirm() never saw an answer. The receipt then has to come
  // from a later snapshot.
  fail("POST", kTransferRoute, Fault::dropped_after_route());
  EXPECT_EQ(confirm().condition, "lost_transfer_response");
  advance(5);
  EXPECT_EQ(session().reconcile(0).condition, "missing_ack");
  n_verify_and_ack();
  advance(5);
  const ApproverUpdate receipt = session().reconcile(1);
  EXPECT_EQ(receipt.state, S::ACKNOWLEDGED);
  EXPECT_EQ(receipt.event, "receipt_confirmed");
  EXPECT_EQ(requests("POST", "/transfer"), 1u);
}

TEST_F(ApproverSessionTest, AnAckUnderAnotherKeyIsInvalidAndTheRowStaysPosted) {
  ASSERT_EQ(to_compare().state, S::COMPARE);
  ASSERT_EQ(confirm().state, S::POSTED);
  const RelaySession s = n_poll();
  const cp::Bytes wrong_seed = run_of(32, 0x66);
  // The signed message is the correct one for this session, built from the stored row. Only the
  // seed is different, so the signature check against the expected key is what must fail.
  const auto ack = crypto::ed25519_sign(wrong_seed, cp::signature_message("ack", *stored().H, n_.session_id));
  device_->post_ack(n_.session_id, ack, s.generation, device_->pre_refresh(), &s);
  advance(5);
  const ApproverUpdate update = session().reconcile(1);
  EXPECT_EQ(update.condition, "invalid_ack");
  EXPECT_EQ(update.state, S::POSTED);
  EXPECT_EQ(stored().phase, S::POSTED);
}

TEST_F(ApproverSessionTest, AReceiptThatNeverComesEndsAfterADay) {
  ASSERT_EQ(to_compare().state, S::COMPARE);
  ASSERT_EQ(confirm().state, S::POSTED);
  // The limit is 86400 seconds after the send. At 86390 the receipt is merely missing; 11 more
  // seconds make 86401, and the next reconcile ends the ceremony with "deadline".
  advance(86400 - 10, false);
  EXPECT_EQ(session().reconcile(1).condition, "missing_ack");
  advance(11, false);
  const ApproverUpdate ended = session().reconcile(2);
  EXPECT_EQ(ended.state, S::TRANSFERRED_UNACKNOWLEDGED);
  EXPECT_EQ(ended.terminal_reason, "deadline");
  EXPECT_EQ(requests("POST", "/transfer"), 1u);
}

TEST_F(ApproverSessionTest, TheRelayExpiringAResumedSendIsALostResponse) {
  ASSERT_EQ(to_compare().state, S::COMPARE);
  ASSERT_EQ(confirm().state, S::POSTED);
  // A new session object over the same ports stands for a restart: it knows the ceremony only
  // through the stored row. Resuming gives POSTED without a countdown, and a second resume of the
  // same ceremony is a "duplicate".
  session_ = std::make_unique<ApproverSession>(ports());
  const ApproverUpdate resumed = session().resume(kApproverAccount, n_.session_id);
  EXPECT_EQ(resumed.state, S::POSTED);
  EXPECT_FALSE(resumed.remaining_seconds);
  EXPECT_EQ(session().resume(kApproverAccount, n_.session_id).condition, "duplicate");
  relay().expire(n_.session_id);
  const ApproverUpdate ended = session().reconcile(0);
  // For a resumed send, expiry at the relay ends with "lost_response", not with the "deadline"
  // reason that a receipt overdue by a day gives.
  EXPECT_EQ(ended.state, S::TRANSFERRED_UNACKNOWLEDGED);
  EXPECT_EQ(ended.terminal_reason, "lost_response");
}

// A process killed inside confirm never sends afterwards.
struct CrashCase {
  // Names the hook stage at which the child dies and also serves as the test name suffix, so it
  // must be a valid identifier part.
  std::string stage;
  S resumed_phase;
  std::optional<std::string> reason;
};

void PrintTo(const CrashCase& c, std::ostream* out) { *out << c.stage; }

class ApproverSessionCrashTest : public ApproverSessionTest, public ::testing::WithParamInterface<CrashCase> {};

TEST_P(ApproverSessionCrashTest, RestartsWithoutASecondSend) {
  const CrashCase& c = GetParam();
  // Everything up to the crash happens in a child process, so nothing it held in memory reaches
  // the parent. The session built afterwards can rely only on what was stored before the kill.
  const int status = test_support::run_in_child([&] {
    if (to_compare().state != S::COMPARE) return 1;
    on_stage = [&](std::string_view stage) {
      // SIGKILL cannot be caught, so no destructor or cleanup code gets to tidy the row before the
      // process is gone.
      if (stage == c.stage) ::raise(SIGKILL);
    };
    confirm();
    return 2;
  });
  // 128 + 9 = 137 proves the kill happened at the chosen stage. An exit of 1 means COMPARE was not
  // reached, and 2 means confirm() returned without passing that stage.
  ASSERT_EQ(status, 128 + SIGKILL);
  session_ = std::make_unique<ApproverSession>(ports());
  const ApproverUpdate resumed = session().resume(kApproverAccount, n_.session_id);
  EXPECT_EQ(resumed.state, c.resumed_phase);
  EXPECT_EQ(resumed.terminal_reason, c.reason);
  EXPECT_FALSE(holds_send_bytes(stored()));
  EXPECT_FALSE(stored().d_a);
  EXPECT_EQ(requests("POST", "/transfer"), 0u);
  // The adopted checkpoints stay in custody.
  EXPECT_EQ(custody_->read_record(kApproverAccount, custody::CustodyPurpose::RECOVERY)->checkpoint(),
            cp::encode_checkpoint({}));
}

// The two stages lie on either side of the POSTED write. Killed after adoption, the row is not yet
// POSTED and resume cancels it with "no_continuity"; killed after the write, resume keeps POSTED
// although no request went out.
INSTANTIATE_TEST_SUITE_P(Stages, ApproverSessionCrashTest,
                         ::testing::Values(CrashCase{"after_adopt", S::CANCELLED, "no_continuity"},
                                           CrashCase{"after_posted", S::POSTED, std::nullopt}),
                         [](const auto& info) { return info.param.stage; });

}  // namespace
}  // namespace elvarin::pairing::testing

namespace elvarin::pairing::testing {
namespace {

// Custody or the ceremony changing under a confirmation, just before
// adoption: the ceremony ends without sending.
struct ChangeCase {
  std::string name;
  // Receives the running test so that it can alter custody, the file system or the session from
  // inside the hook.
  std::function<void(ApproverSessionTest&)> change;
  S phase;
  std::string reason;
  // Set just when adoption itself was refused. A changed key or an invalidated session ends the
  // ceremony by another path and leaves this empty.
  std::optional<std::string> adoption_refused;
};

void PrintTo(const ChangeCase& c, std::ostream* out) { *out << c.name; }

class ApproverSessionChangeTest : public ApproverSessionTest, public ::testing::WithParamInterface<ChangeCase> {};

TEST_P(ApproverSessionChangeTest, EndsWithoutSending) {
  const ChangeCase& c = GetParam();
  ASSERT_EQ(to_compare().state, S::COMPARE);
  // "after_refresh" is the last point before adoption, so the change lands after confirm() has
  // started but before it adopts anything.
  on_stage = [&](std::string_view stage) {
    if (stage == "after_refresh") c.change(*this);
  };
  const ApproverUpdate update = confirm();
  EXPECT_EQ(update.state, c.phase);
  EXPECT_EQ(update.terminal_reason, c.reason);
  EXPECT_EQ(stored().adoption_refused_reason, c.adoption_refused);
  EXPECT_EQ(requests("POST", "/transfer"), 0u);
  EXPECT_EQ(requests("DELETE"), 1u);
}

// Reads the record afresh at the moment of the change, because replace() is given the current
// record along with its successor. The record must exist, since the result is dereferenced
// directly.
custody::CustodyRecord live_record(ApproverSessionTest& t) {
  return *t.custody_->read_record(kApproverAccount, custody::CustodyPurpose::RECOVERY);
}

// The last case joins its thread inside the hook, so invalidate() has finished before confirm()
// goes on. The join would also hang if confirm() held a lock across the hook that invalidate()
// needs.
INSTANTIATE_TEST_SUITE_P(
    Changes, ApproverSessionChangeTest,
    ::testing::Values(ChangeCase{"record_replaced",
                                 [](ApproverSessionTest& t) {
                                   const custody::CustodyRecord record = live_record(t);
                                   custody::CustodyRecordChanges changes;
                                   // Only the checkpoint differs and the key id stays, which makes
                                   // this "superseded". The "key_replaced" case does the reverse
                                   // and ends in KEY_CHANGED.
                                   changes.checkpoint =
                                       cp::encode_checkpoint(std::vector<cp::Checkpoint>{cp::Checkpoint{
                                           "0190a5d1-7c2e-7d4b-bf00-3c5d7e8f9a77", 1, 1, run_of(32, 1), 0, 1}});
                                   t.custody_->replace(record, record.with_changes(std::move(changes)));
                                 },
                                 S::CANCELLED, "adoption_refused", "superseded"},
                      ChangeCase{"erase_pending",
                                 [](ApproverSessionTest& t) {
                                   const auto folder = t.temp_.path() / "custody" / kApproverAccount;
                                   std::filesystem::create_directories(folder);
                                   // The temporary stream creates an empty file and closes it at
                                   // the end of the statement, so the marker is on disk before the
                                   // hook returns.
                                   std::ofstream(folder / "erase.pending").flush();
                                 },
                                 S::CANCELLED, "adoption_refused", "deleted"},
                      ChangeCase{"key_replaced",
                                 [](ApproverSessionTest& t) {
                                   const custody::CustodyRecord record = live_record(t);
                                   custody::CustodyRecordChanges changes;
                                   changes.key_id = std::string("0190a5d1-7c2e-7b4b-8f00-3c5d7e8f9aee");
                                   t.custody_->replace(record, record.with_changes(std::move(changes)));
                                 },
                                 S::KEY_CHANGED, "key_changed", std::nullopt},
                      ChangeCase{"invalidated_from_another_thread",
                                 [](ApproverSessionTest& t) { std::thread([&t] { t.session().invalidate(); }).join(); },
                                 S::CANCELLED, "no_continuity", std::nullopt}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace elvarin::pairing::testing

namespace elvarin::pairing::testing {
namespace {

TEST_F(ApproverSessionTest, ALateAcknowledgementIsReportedButNotStored) {
  ASSERT_EQ(to_compare().state, S::COMPARE);
  ASSERT_EQ(confirm().state, S::POSTED);
  // One second past the 86400-second limit, so the ceremony is already terminal before an
  // acknowledgement exists. Later reconciles still judge what the relay serves, first
  // "invalid_late_ack" and then "valid_late_ack", but the stored phase no longer moves.
  advance(86401, false);
  ASSERT_EQ(session().reconcile(1).state, S::TRANSFERRED_UNACKNOWLEDGED);
  advance(5, false);
  EXPECT_EQ(session().reconcile(2).condition, "invalid_late_ack");
  n_verify_and_ack();
  advance(5, false);
  const ApproverUpdate late = session().reconcile(3);
  EXPECT_EQ(late.condition, "valid_late_ack");
  EXPECT_EQ(late.event, "receipt_confirmed");
  EXPECT_EQ(stored().phase, S::TRANSFERRED_UNACKNOWLEDGED);
}

TEST_F(ApproverSessionTest, ADeadlinePassingAtTheClaimEndsWithoutAPost) {
  ASSERT_EQ(to_compare().state, S::COMPARE);
  on_stage = [this](std::string_view stage) {
    // The clock jumps past the ceremony's deadline when the row already says POSTED but the send
    // is unclaimed. The result is therefore EXPIRED with a DELETE, not the
    // TRANSFERRED_UNACKNOWLEDGED that an expiry answer to an actual POST gives.
    if (stage == "after_posted") advance(301, false);
  };
  const ApproverUpdate update = confirm();
  EXPECT_EQ(update.state, S::EXPIRED);
  EXPECT_EQ(update.condition, "expired");
  EXPECT_FALSE(holds_send_bytes(stored()));
  EXPECT_EQ(requests("POST", "/transfer"), 0u);
  EXPECT_EQ(requests("DELETE"), 1u);
}

}  // namespace
}  // namespace elvarin::pairing::testing

namespace elvarin::pairing::testing {
namespace {

// Receipt snapshots the relay serves after the send: none of them ends
// the posted ceremony.
struct ReceiptCase {
  std::string name;
  // Edits the snapshot in place, after it has been brought into the form the relay serves.
  std::function<void(core::json::Value&)> change;
  std::string condition;
};

void PrintTo(const ReceiptCase& c, std::ostream* out) { *out << c.name; }

class ApproverSessionReceiptTest : public ApproverSessionTest, public ::testing::WithParamInterface<ReceiptCase> {};

TEST_P(ApproverSessionReceiptTest, KeepsThePostedRow) {
  ASSERT_EQ(to_compare().state, S::COMPARE);
  ASSERT_EQ(confirm().state, S::POSTED);
  core::json::Value served = relay().stored(n_.session_id).value();
  // The relay's stored document is turned into a served one by dropping "code_digest" and adding
  // "v". That leaves the case's own change as the one deviation, so the expected condition cannot
  // come from something else.
  served.erase("code_digest");
  served["v"] = 1;
  GetParam().change(served);
  fail("GET", "/v1/pairing/sessions/{id}", Fault::respond(test_support::fake_backend::json_response(200, served)));
  advance(5);
  const ApproverUpdate update = session().reconcile(1);
  EXPECT_EQ(update.condition, GetParam().condition);
  EXPECT_EQ(update.state, S::POSTED);
  EXPECT_EQ(stored().phase, S::POSTED);
  // A confirmed receipt would carry the "receipt_confirmed" event; these snapshots must not raise
  // any event.
  EXPECT_FALSE(update.event);
}

INSTANTIATE_TEST_SUITE_P(Snapshots, ApproverSessionReceiptTest,
                         ::testing::Values(ReceiptCase{"acknowledged_without_a_signature",
                                                       [](core::json::Value& s) {
                                                         s["state"] = "acknowledged";
                                                         // The generation goes up by one, as from 4 to 5, so
                                                         // the snapshot looks like real progress. With "ack"
                                                         // removed nothing signed backs the claimed state,
                                                         // and the row must not advance on it.
                                                         s["generation"] = s["generation"].get<std::int64_t>() + 1;
                                                         s.erase("transfer");
                                                         s.erase("ack");
                                                       },
                                                       "unsigned_metadata"},
                                           ReceiptCase{"another_commitment",
                                                       [](core::json::Value& s) {
                                                         // Correctly encoded and 32 bytes long, but not this
                                                         // ceremony's commitment, so it is the value and not
                                                         // the format that gets the snapshot reported as
                                                         // "malformed".
                                                         s["commit"] = cp::encode_base64url(run_of(32, 0x05));
                                                       },
                                                       "malformed"}),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace elvarin::pairing::testing
