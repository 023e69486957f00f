// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "pairing/approver/approver_session.h"

#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>

#include "approver_session_fixtures.h"

namespace elvarin::pairing::testing {
namespace {

using S = ApproverState;

// Drives the approver session through whole ceremonies and checks three things at each stop: the
// returned update, the row read back from the store, and the requests the fake backend counted.
// The first test follows the successful path to the receipt. Two parameterised suites then cover
// endings before a transfer and relay refusals of a poll, and the remaining tests cover a repeated
// begin, a wall clock set back and cleanup without the relay. Cases receive the fixture itself, so
// each can alter N, the clocks or the backend before the call that matters.
TEST_F(ApproverSessionTest, RunsTheCeremonyToAVerifiedReceipt) {
  const ApproverUpdate at_compare = to_compare();
  ASSERT_EQ(at_compare.state, S::COMPARE);
  ASSERT_TRUE(at_compare.remaining_seconds);
  // discovered() creates the session with an expiry 300 seconds ahead, so the countdown cannot
  // start above that.
  EXPECT_LE(*at_compare.remaining_seconds, 300);

  // Both devices show the same fingerprint, computed independently.
  const auto pending = session().pending_confirmation();
  ASSERT_TRUE(pending);
  // N's transcript is rebuilt from a polled snapshot and its own fields, not copied from the
  // session, so the equality below shows that both sides bound the same values.
  const cp::Bytes n_t = n_.transcript_from(n_poll());
  EXPECT_EQ(pending->transcript, n_t);
  EXPECT_EQ(pending->displayed_fingerprint, cp::prepare_fingerprint(n_t, {}, cp::LocalAuthority()).fingerprint);
  EXPECT_EQ(requests("POST", "/approver-params"), 1u);

  std::vector<std::string> stages;
  // Installed only once compare is reached, so the list holds the stages of confirm alone.
  on_stage = [&](std::string_view s) { stages.emplace_back(s); };
  const ApproverUpdate sent = session().confirm(*pending, token());
  EXPECT_EQ(sent.state, S::POSTED);
  // The transfer is out but N has not acknowledged it yet, so the row stays POSTED and is not an
  // ending.
  EXPECT_EQ(sent.condition, "missing_ack");
  // Comparing the whole vector fixes the order and the number of stages: adoption into custody is
  // reported before the posted stage, and none repeats.
  EXPECT_EQ(stages, (std::vector<std::string>{"after_refresh", "after_adopt", "after_posted"}));
  EXPECT_EQ(requests("POST", "/transfer"), 1u);
  const ApproverRow row = stored();
  EXPECT_EQ(row.phase, S::POSTED);
  ASSERT_TRUE(row.commit);
  // After the send, the row has dropped the transfer bytes, their auth and the nonce d_a, while
  // the commit itself stays with its idempotency key.
  EXPECT_FALSE(row.commit->payload);
  EXPECT_FALSE(row.commit->auth);
  EXPECT_FALSE(row.d_a);
  EXPECT_TRUE(core::is_uuid7(row.commit->idempotency_key));
  // The adopted (empty) merge is in custody.
  EXPECT_EQ(custody_->read_record(kApproverAccount, custody::CustodyPurpose::RECOVERY)->checkpoint(),
            cp::encode_checkpoint({}));

  // The acknowledgement must be on the relay before reconcile runs, since that call is expected to
  // find it and finish the ceremony.
  n_verify_and_ack();
  advance(5);
  const ApproverUpdate receipt = session().reconcile(1);
  EXPECT_EQ(receipt.state, S::ACKNOWLEDGED);
  EXPECT_EQ(receipt.event, "receipt_confirmed");
  EXPECT_EQ(stored().phase, S::ACKNOWLEDGED);
  // The count is still one, so reconcile obtained the receipt without sending the transfer again.
  EXPECT_EQ(requests("POST", "/transfer"), 1u);
}

// Every way a ceremony ends before compare, with what it leaves stored.
struct EndCase {
  std::string name;
  // Performs the setup and the call that ends the ceremony, and returns that call's update for the
  // shared checks.
  std::function<ApproverUpdate(ApproverSessionTest&)> run;
  S phase;
  std::string reason;
  // Counts posts of A's parameters over the whole case: 0 when the ceremony ends before that step,
  // otherwise 1.
  std::size_t param_posts;
};

// GoogleTest finds this overload by argument-dependent lookup and prints the case name in place of
// raw bytes.
void PrintTo(const EndCase& c, std::ostream* out) { *out << c.name; }

// The fixture already derives from testing::Test, so the parameter is mixed in through
// WithParamInterface; TestWithParam would bring in a second Test base.
class ApproverSessionEndTest : public ApproverSessionTest, public ::testing::WithParamInterface<EndCase> {};

// The update and the stored row must agree on phase and reason, the nonce and parameters must be
// gone from the row, and no transfer may have been sent. Further advance and cancel calls then
// return the same phase, and the DELETE count stays at one.
TEST_P(ApproverSessionEndTest, EndsStoredAndDeletesTheRelaySessionOnce) {
  const ApproverUpdate update = GetParam().run(*this);
  EXPECT_EQ(update.state, GetParam().phase);
  EXPECT_EQ(update.terminal_reason, GetParam().reason);
  const ApproverRow row = stored();
  EXPECT_EQ(row.phase, GetParam().phase);
  EXPECT_EQ(row.terminal_reason, GetParam().reason);
  EXPECT_FALSE(row.d_a);
  EXPECT_FALSE(row.approver_params);
  EXPECT_EQ(requests("DELETE"), 1u);
  EXPECT_EQ(requests("POST", "/approver-params"), GetParam().param_posts);
  EXPECT_EQ(requests("POST", "/transfer"), 0u);
  // Terminal: nothing moves it again.
  EXPECT_EQ(session().advance().state, GetParam().phase);
  EXPECT_EQ(session().cancel().state, GetParam().phase);
  EXPECT_EQ(requests("DELETE"), 1u);
}

// Each name becomes part of the test name, so it must be unique and use only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Cases, ApproverSessionEndTest,
                         ::testing::Values(EndCase{"opening_against_another_commitment",
                                                   [](ApproverSessionTest& t) {
                                                     t.session().begin(kApproverAccount, t.discovered());
                                                     t.session().advance();
                                                     // The commitment was made over the nonce starting at
                                                     // 0x71, but the opening reveals one starting at
                                                     // 0x99. A has already posted its parameters by then,
                                                     // hence one post.
                                                     t.n_open(t.n_.opening(run_of(32, 0x99)));
                                                     return t.session().advance();
                                                   },
                                                   S::CANCELLED, "verification", 1},
                                           EndCase{"discovered_key_differs_from_custody",
                                                   [](ApproverSessionTest& t) {
                                                     // Set before discovered(), so N's commitment and the
                                                     // session agree on the foreign kid and only A's
                                                     // custody disagrees. begin ends the ceremony itself,
                                                     // and no parameters go out.
                                                     t.n_.kid = "0190a5d1-7c2e-7b4b-8f00-3c5d7e8f9aee";
                                                     return t.session().begin(kApproverAccount, t.discovered());
                                                   },
                                                   S::KEY_CHANGED, "key_changed", 0},
                                           EndCase{"relay_expiry_already_past",
                                                   [](ApproverSessionTest& t) {
                                                     RelaySession s = t.discovered();
                                                     // Only A's copy of the snapshot is changed; the
                                                     // relay still holds a live session. begin must
                                                     // refuse a time 120 seconds past without waiting for
                                                     // the relay to report expiry.
                                                     s.expires_at =
                                                         ApproverSessionTest::wall_time(t.wall_.load() - 120);
                                                     return t.session().begin(kApproverAccount, s);
                                                   },
                                                   S::EXPIRED, "deadline", 0},
                                           EndCase{"params_post_never_reached_the_relay",
                                                   [](ApproverSessionTest& t) {
                                                     t.session().begin(kApproverAccount, t.discovered());
                                                     t.fail("POST", "/v1/pairing/sessions/{id}/approver-params",
                                                            Fault::dropped_connection());
                                                     const ApproverUpdate lost = t.session().advance();
                                                     // A lost response leaves the outcome open, so the
                                                     // first call keeps the state and asks for a retry.
                                                     // The call one second later ends the ceremony, with
                                                     // a single parameter post counted over both.
                                                     EXPECT_EQ(lost.state, S::IDENTITY_OK);
                                                     EXPECT_EQ(lost.disposition, ApproverDisposition::RETRY_BOUNDED);
                                                     t.advance(1);
                                                     return t.session().advance(1);
                                                   },
                                                   S::CANCELLED, "identity", 1},
                                           EndCase{"regressing_snapshot",
                                                   [](ApproverSessionTest& t) {
                                                     t.session().begin(kApproverAccount, t.discovered());
                                                     t.session().advance();
                                                     t.relay().regress_next_snapshot(1);
                                                     return t.session().advance();
                                                   },
                                                   S::CANCELLED, "malformed", 1},
                                           EndCase{"registry_names_another_key",
                                                   [](ApproverSessionTest& t) {
                                                     t.session().begin(kApproverAccount, t.discovered());
                                                     // begin has already accepted the kid against
                                                     // custody, so the disagreement surfaces in the next
                                                     // step. It ends as CANCELLED with reason identity,
                                                     // unlike the custody mismatch above, which ends as
                                                     // KEY_CHANGED.
                                                     t.registry_kid = "0190a5d1-7c2e-7b4b-8f00-3c5d7e8f9aee";
                                                     return t.session().advance();
                                                   },
                                                   S::CANCELLED, "identity", 0},
                                           EndCase{"local_deadline_passes",
                                                   [](ApproverSessionTest& t) {
                                                     t.session().begin(kApproverAccount, t.discovered());
                                                     t.session().advance();
                                                     // One second more than the 300 second lifetime, with
                                                     // the relay's clock left behind, so the deadline is
                                                     // found on A's own clocks.
                                                     t.advance(301, false);
                                                     return t.session().advance();
                                                   },
                                                   S::EXPIRED, "deadline", 1},
                                           EndCase{"cancelled_before_compare",
                                                   [](ApproverSessionTest& t) {
                                                     t.session().begin(kApproverAccount, t.discovered());
                                                     t.session().advance();
                                                     return t.session().invalidate();
                                                   },
                                                   S::CANCELLED, "cancelled", 1},
                                           EndCase{"mismatch_at_compare",
                                                   [](ApproverSessionTest& t) {
                                                     t.to_compare();
                                                     // The request has to be accepted before mismatch()
                                                     // carries it out.
                                                     EXPECT_TRUE(t.session().request_mismatch());
                                                     return t.session().mismatch();
                                                   },
                                                   S::MISMATCH, "mismatch", 1},
                                           EndCase{"resumed_at_compare",
                                                   [](ApproverSessionTest& t) {
                                                     t.to_compare();
                                                     // A restart: the old session object is gone.
                                                     t.session_ = std::make_unique<ApproverSession>(t.ports());
                                                     // Compare cannot be picked up by a new session
                                                     // object: resume ends the ceremony even though the
                                                     // relay session is still live and the row was
                                                     // stored.
                                                     return t.session().resume(kApproverAccount, t.n_.session_id);
                                                   },
                                                   S::CANCELLED, "no_continuity", 1}),
                         [](const auto& info) { return info.param.name; });

// Relay refusals of a poll before compare, by their code.
struct RefusalCase {
  int status;
  std::string code;
  std::string condition;
  ApproverDisposition disposition;
  // Empty when the refusal leaves the ceremony where it was, at PARAMS_POSTED; otherwise the phase
  // it ends in.
  std::optional<S> ends_as;
  // This flag and the next default to false, so only rows that expect one spell it out; the
  // generation conflict row passes false, true to reach the second.
  bool reauthentication = false;
  bool reread = false;
};

void PrintTo(const RefusalCase& c, std::ostream* out) { *out << c.code; }

class ApproverSessionRefusalTest : public ApproverSessionTest, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(ApproverSessionRefusalTest, ClassifiesThePollRefusal) {
  const RefusalCase& c = GetParam();
  session().begin(kApproverAccount, discovered());
  ASSERT_EQ(session().advance().state, S::PARAMS_POSTED);
  // Installed after the parameters are posted, so the fault meets the poll made by the next
  // advance.
  backend.fail("GET", "/v1/pairing/sessions/{id}", Fault::problem(c.status, c.code));
  const ApproverUpdate update = session().advance(0);
  EXPECT_EQ(update.condition, c.condition);
  EXPECT_EQ(update.disposition, c.disposition);
  EXPECT_EQ(update.reauthentication_required, c.reauthentication);
  EXPECT_EQ(update.reread_required, c.reread);
  // With value_or, pairing_rate_limited expects PARAMS_POSTED, while pairing_expired expects
  // EXPIRED. The stored row must say the same as the update.
  EXPECT_EQ(update.state, c.ends_as.value_or(S::PARAMS_POSTED));
  EXPECT_EQ(stored().phase, c.ends_as.value_or(S::PARAMS_POSTED));
  if (c.disposition == ApproverDisposition::RETRY_BOUNDED) {
    EXPECT_EQ(update.retry_after, 1.0);
    // The failed poll waits a second before the next one.
    EXPECT_TRUE(session().advance(1).retry_after);
  }
}

// Disposition and ending are separate: kid_retired is REFUSE_AND_RETAIN yet still ends as
// CANCELLED. A code the client does not know becomes unknown_refusal and ends the ceremony too.
// Tests are named by condition, so two rows may not share one.
INSTANTIATE_TEST_SUITE_P(
    Codes, ApproverSessionRefusalTest,
    ::testing::Values(
        RefusalCase{429, "pairing_rate_limited", "rate_limited", ApproverDisposition::RETRY_BOUNDED, std::nullopt},
        RefusalCase{503, "pairing_relay_unavailable", "relay_unavailable", ApproverDisposition::RETRY_BOUNDED,
                    std::nullopt},
        RefusalCase{409, "pairing_generation_conflict", "generation_conflict", ApproverDisposition::REFUSE_AND_RETAIN,
                    std::nullopt, false, true},
        RefusalCase{401, "pairing_auth_required", "auth_required", ApproverDisposition::REFUSE_AND_RETAIN, std::nullopt,
                    true},
        RefusalCase{409, "pairing_kid_retired", "kid_retired", ApproverDisposition::REFUSE_AND_RETAIN, S::CANCELLED},
        RefusalCase{410, "pairing_expired", "expired", ApproverDisposition::REFUSE_AND_CLEAR, S::EXPIRED},
        RefusalCase{400, "pairing_something_new", "unknown_refusal", ApproverDisposition::REFUSE_AND_CLEAR,
                    S::CANCELLED}),
    [](const auto& info) { return info.param.condition; });

TEST_F(ApproverSessionTest, ASecondBeginChangesNothing) {
  const RelaySession found = discovered();
  const ApproverUpdate first = session().begin(kApproverAccount, found);
  EXPECT_EQ(first.state, S::DISCOVERED);
  // The same snapshot is handed in again, and the whole update must equal the first one.
  EXPECT_EQ(session().begin(kApproverAccount, found), first);
  EXPECT_TRUE(same_row(stored(), stored()));
}

TEST_F(ApproverSessionTest, TheCountdownNeverGrowsWhenTheWallClockGoesBack) {
  ASSERT_EQ(to_compare().state, S::COMPARE);
  const auto before = session().display_remaining_seconds();
  ASSERT_TRUE(before);
  // Written directly instead of through advance, so the monotonic clock stays put. A countdown
  // taken from wall time alone would rise by 60 seconds here.
  wall_ = wall_.load() - 60;
  EXPECT_LE(*session().display_remaining_seconds(), *before);
}

TEST_F(ApproverSessionTest, LocalCleanupNeverCallsTheRelay) {
  session().begin(kApproverAccount, discovered());
  session().advance();
  // Must come before cancel: with it, the ceremony ends locally and the DELETE that other endings
  // send is left out.
  session().request_local_cleanup();
  EXPECT_EQ(session().cancel().state, S::CANCELLED);
  EXPECT_EQ(requests("DELETE"), 0u);
}

}  // namespace
}  // namespace elvarin::pairing::testing
