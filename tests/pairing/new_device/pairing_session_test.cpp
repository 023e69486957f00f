// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "pairing/new_device/pairing_session.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "crypto/pairing/fingerprint.h"
#include "crypto/pairing/transcript.h"
#include "pairing/new_device/new_device_fixtures.h"
#include "pairing/store/pairing_secrets_error.h"
#include "security/key_vault_error.h"

namespace elvarin::pairing::new_device::testing {
namespace {

std::string text_of(const cp::Bytes& bytes) {
  return std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

// The fingerprint the approving device computes from what the relay carried.
std::string approver_fingerprint(const Approver& a, const RelaySession& snapshot) {
  // The snapshot must already hold the opening, so this can run only after the session's second
  // advance has posted it.
  const core::json::Value opening = cp::decode_body("opening", text_of(snapshot.opening->payload));
  // The fields are positional and several share a type. Swapping the two public keys, both 32
  // bytes, would still compile and would show only as a different fingerprint. Those keys are
  // derived from the approver's own private halves, while e_N.pub and CKPT_N come from the
  // opening, so a match shows that both sides built the same transcript independently.
  const cp::Bytes t = cp::transcript(
      cp::TranscriptFields{snapshot.account_id,
                           snapshot.kid,
                           snapshot.session_id,
                           [&] {
                             const auto pub = crypto::x25519_public_key(a.uk_private);
                             return cp::Bytes(pub.begin(), pub.end());
                           }(),
                           [&] {
                             const auto pub = crypto::ed25519_public_key(a.uak_seed);
                             return cp::Bytes(pub.begin(), pub.end());
                           }(),
                           a.d_a,
                           cp::decode_base64url(opening.at("e_N.pub").get<std::string>()),
                           {},
                           cp::decode_checkpoint(cp::decode_base64url(opening.at("CKPT_N").get<std::string>()))});
  return cp::prepare_fingerprint(t, {}, cp::LocalAuthority()).fingerprint;
}

TEST_F(NewDeviceTest, BothDevicesReachTheSameFingerprintAndTheGateStoresTheDecision) {
  const PairingView created = session().create(account(), kKid);
  EXPECT_EQ(created.phase, PairingPhase::AWAITING_APPROVER);
  ASSERT_TRUE(created.code_to_show);
  EXPECT_EQ(created.code_to_show->size(), 10u);
  EXPECT_TRUE(created.cancel_offered);
  EXPECT_GT(created.remaining_seconds, 299.0);
  EXPECT_EQ(row()->phase, RowPhase::AWAITING_APPROVER);
  // The relay sees the code's digest, never the code.
  const std::string create_body = backend.requests_to("POST", "/v1/pairing/sessions").at(0).body;
  EXPECT_EQ(create_body.find(*created.code_to_show), std::string::npos);

  post_params(approver_side_.params_body());
  // The first advance after the approver's parameters arrive stores them and stops there; the
  // phase does not move yet. The opening goes out on the next advance, so the parameters are
  // already fixed in the store before anything is opened.
  const PairingView pinned = session().advance();
  EXPECT_EQ(pinned.phase, PairingPhase::AWAITING_APPROVER);
  EXPECT_TRUE(secrets()->read(account(), *session().session_id()).fields().approver_params);

  const PairingView compare = session().advance();
  ASSERT_EQ(compare.phase, PairingPhase::COMPARE);
  ASSERT_TRUE(compare.fingerprint);
  // Four groups of four characters and three hyphens: 4 * 4 + 3 = 19.
  EXPECT_EQ(compare.fingerprint->size(), 19u);
  EXPECT_TRUE(compare.gate_offered);
  EXPECT_FALSE(compare.code_to_show);
  EXPECT_EQ(requests("POST", "/open"), 1u);
  EXPECT_EQ(*compare.fingerprint, approver_fingerprint(approver_side_, relay_snapshot()));
  // The code has left the stored record as well as the view, so a later resume can't take it from
  // there.
  EXPECT_TRUE(secrets()->read(account(), *session().session_id()).fields().display_code.empty());

  // Comparing sends nothing; a second decision is ignored.
  const std::size_t before = backend.requests().size();
  const PairingView confirmed = session().confirm(true);
  EXPECT_EQ(confirmed.phase, PairingPhase::AWAITING_TRANSFER);
  EXPECT_FALSE(confirmed.gate_offered);
  EXPECT_FALSE(confirmed.cancel_offered);
  EXPECT_EQ(session().confirm(true), confirmed);
  EXPECT_EQ(session().confirm(false), confirmed);
  EXPECT_EQ(backend.requests().size(), before);
  const PairingSessionRecord stored = secrets()->read(account(), *session().session_id());
  ASSERT_TRUE(stored.fields().confirmed);
  EXPECT_EQ(stored.fields().confirmed->text().substr(0, 4), "ELC1");
  // The stored confirmation is text: characters 0 to 3 are the tag ELC1 and characters 4 to 22 the
  // fingerprint the user saw, so the decision is tied to that one fingerprint.
  EXPECT_EQ(stored.fields().confirmed->text().substr(4, 19), *compare.fingerprint);

  // Cancel after the decision changes nothing and sends no delete.
  EXPECT_EQ(session().cancel().phase, PairingPhase::AWAITING_TRANSFER);
  EXPECT_EQ(requests("DELETE"), 0u);
}

TEST_F(NewDeviceTest, CreatingTwiceSendsOnce) {
  const PairingView first = session().create(account(), kKid);
  EXPECT_EQ(session().create(account(), kKid), first);
  EXPECT_EQ(backend.requests_to("POST", "/v1/pairing/sessions").size(), 1u);
}

TEST_F(NewDeviceTest, ARetryableFailureWhileCreatingEndsRejectedAndDeletesTheSecrets) {
  // The same 503 while polling leaves a retry open. Here the relay has not confirmed a session
  // that could be returned to, so the ceremony ends as REJECTED.
  backend.fail("POST", "/v1/pairing/sessions", Fault::problem(503, "pairing_relay_unavailable"));
  const PairingView view = session().create(account(), kKid);
  EXPECT_EQ(view.phase, PairingPhase::TERMINAL);
  EXPECT_EQ(view.terminal_reason, PairingTerminal::REJECTED);
  EXPECT_EQ(session().retryable_state(), std::nullopt);
  EXPECT_FALSE(view.code_to_show);
  const auto stored = row();
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->terminal_or_installed, StoredOutcome::REJECTED);
  EXPECT_TRUE(stored->secrets_deleted);
}

TEST_F(NewDeviceTest, AVaultRefusalOnTheFirstSaveSuspendsWithoutSendingOrWriting) {
  vault_->fail_writes(std::make_exception_ptr(security::KeyVaultUnavailable(-1)));
  const PairingView view = session().create(account(), kKid);
  EXPECT_TRUE(session().blocked());
  EXPECT_EQ(view.terminal_reason, PairingTerminal::VAULT_UNAVAILABLE);
  // A suspended session is not an ended one: it carries a terminal reason, but its phase stays
  // CREATED instead of TERMINAL, and blocked() tells the two apart.
  EXPECT_EQ(view.phase, PairingPhase::CREATED);
  EXPECT_EQ(view.remaining_seconds, 0);
  EXPECT_FALSE(view.code_to_show);
  // The first save comes before the create request, so a vault that refuses the write can't leave
  // a session on the relay whose keys this device failed to keep.
  EXPECT_EQ(backend.requests_to("POST", "/v1/pairing/sessions").size(), 0u);
  vault_->fail_writes(nullptr);
  // The vault accepts writes again by now. These reads show that no row or intent was left behind,
  // and the advance below shows that suspension lasts after its cause is gone.
  EXPECT_EQ(secrets()->read_row(account(), *session().session_id()), std::nullopt);
  EXPECT_FALSE(secrets()->intent(account(), *session().session_id()));
  // A suspended session answers every later call with the same snapshot.
  EXPECT_EQ(session().advance(), view);
}

TEST_F(NewDeviceTest, TheDecisionEndsTheCeremonyAsTheTableSays) {
  struct Case {
    std::string name;
    std::function<PairingView(PairingSession&)> act;
    PairingTerminal terminal;
    StoredOutcome stored;
    std::size_t deletes;
  };
  // Declaring a mismatch sends no DELETE, while cancelling sends one. In the last row the cancel
  // request comes first and the confirm(true) after it still ends as CANCELLED, so a pending
  // cancel outranks the decision.
  const std::vector<Case> cases{
      {"mismatch", [](PairingSession& s) { return s.confirm(false); }, PairingTerminal::MISMATCH,
       StoredOutcome::MISMATCH, 0},
      {"cancel at compare", [](PairingSession& s) { return s.cancel(); }, PairingTerminal::CANCELLED,
       StoredOutcome::CANCELLED, 1},
      {"cancel requested",
       [](PairingSession& s) {
         s.request_cancel();
         return s.confirm(true);
       },
       PairingTerminal::CANCELLED, StoredOutcome::CANCELLED, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Dropping the session makes session() build a fresh one. The expected DELETE counts of 0, 1
    // and 1 are per case, not running totals.
    session_.reset();
    ASSERT_TRUE(to_gate().gate_offered);
    const PairingView ended = c.act(session());
    EXPECT_EQ(ended.phase, PairingPhase::TERMINAL);
    EXPECT_EQ(ended.terminal_reason, c.terminal);
    EXPECT_FALSE(ended.fingerprint);
    EXPECT_EQ(requests("DELETE"), c.deletes);
    EXPECT_EQ(row()->terminal_or_installed, c.stored);
    EXPECT_TRUE(row()->secrets_deleted);
  }
}

TEST_F(NewDeviceTest, CancelEndsEvenWhenTheRelayDeleteFails) {
  ASSERT_TRUE(to_gate().gate_offered);
  // The user's cancel is final on this device whether or not the relay hears of it, so a 503 here
  // does not change the reason.
  backend.fail("DELETE", "/v1/pairing/sessions/{id}", Fault::problem(503, "pairing_relay_unavailable"));
  EXPECT_EQ(session().cancel().terminal_reason, PairingTerminal::CANCELLED);
}

TEST_F(NewDeviceTest, ParamsThatChangeByOneByteEndTheCeremony) {
  session().create(account(), kKid);
  post_params(approver_side_.params_body());
  session().advance();
  RelaySession served = relay_snapshot();
  // The same bytes again change nothing.
  EXPECT_EQ(session().advance(served).terminal_reason, std::nullopt);
  // Flipping one bit keeps the length the same, so only a comparison with the pinned bytes can
  // notice it. The resulting reason has its own stored outcome and is not folded into TERMINAL.
  served.approver_params->payload.back() ^= std::byte{1};
  EXPECT_EQ(session().advance(served).terminal_reason, PairingTerminal::PARAMS_MUTATED);
  EXPECT_EQ(row()->terminal_or_installed, StoredOutcome::PARAMS_MUTATED);
}

TEST_F(NewDeviceTest, SnapshotsOfAnotherSessionOrAnOlderGenerationAreRejected) {
  struct Case {
    std::string name;
    std::function<void(RelaySession&)> mutate;
  };
  // Each row alters a single field, so the rejection can be put down to that field. The lower
  // generation counts as old because the loop's own advance has already taken in the current one
  // before the snapshot is altered.
  const std::vector<Case> cases{
      {"account", [](RelaySession& s) { s.account_id = "0190a5d1-7c2e-7a4b-9f00-3c5d7e8f9aff"; }},
      {"kid", [](RelaySession& s) { s.kid = "0190a5d1-7c2e-7b4b-8f00-3c5d7e8f9aff"; }},
      {"session", [](RelaySession& s) { s.session_id = "0190a5d1-7c2e-7c4b-af00-3c5d7e8f9a0f"; }},
      {"commitment", [](RelaySession& s) { s.c_N[0] ^= std::byte{1}; }},
      {"generation", [](RelaySession& s) { s.generation -= 1; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    session_.reset();
    session().create(account(), kKid);
    post_params(approver_side_.params_body());
    session().advance();
    RelaySession served = relay_snapshot();
    c.mutate(served);
    EXPECT_EQ(session().advance(served).terminal_reason, PairingTerminal::REJECTED);
    // Frees the account's pending slot for the next case.
    approver_->stop_participation(*session().session_id());
  }
}

TEST_F(NewDeviceTest, AnOpenWhoseOutcomeIsUnknownIsNeverPostedAgain) {
  session().create(account(), kKid);
  post_params(approver_side_.params_body());
  session().advance();
  // The fault is set after the parameters are stored, so it hits the open request itself. A 503
  // does not tell whether the relay applied the opening, so the session ends instead of keeping a
  // retry. An acknowledgement, by contrast, is posted again with the same bytes.
  backend.fail("POST", "/v1/pairing/sessions/{id}/open", Fault::problem(503, "pairing_relay_unavailable"));
  const PairingView view = session().advance();
  EXPECT_EQ(view.terminal_reason, PairingTerminal::REJECTED);
  EXPECT_EQ(requests("POST", "/open"), 1u);
  EXPECT_EQ(session().advance(), view);
  EXPECT_EQ(requests("POST", "/open"), 1u);
}

TEST_F(NewDeviceTest, ASessionStoredAsOpenedResumesAsRejected) {
  session().create(account(), kKid);
  post_params(approver_side_.params_body());
  session().advance();
  const std::string id = *session().session_id();
  // A crash between saving "opened" and posting the opening.
  {
    const PairingSessionRecord stored = secrets()->read(account(), id);
    const auto& f = stored.fields();
    // Rebuilds the stored record by hand with phase OPENED. The secret fields are cloned, which
    // leaves the record just read intact. checkpoint_a and approver_params are dereferenced,
    // relying on the advance above having stored them. display_code stays unset, as it is after a
    // real opening.
    PairingSessionRecordFields opened;
    opened.session_id = f.session_id;
    opened.account_id = f.account_id;
    opened.kid = f.kid;
    opened.e_n_private = f.e_n_private.clone();
    opened.r_n = f.r_n.clone();
    opened.c_n = f.c_n.clone();
    opened.checkpoint_n = f.checkpoint_n.clone();
    opened.phase = RowPhase::OPENED;
    opened.deadline_wall = f.deadline_wall;
    opened.deadline_monotonic = f.deadline_monotonic;
    opened.checkpoint_a = f.checkpoint_a->clone();
    opened.approver_params = f.approver_params->clone();
    secrets()->save(PairingSessionRecord::make(std::move(opened)));
  }
  session_.reset();
  // OPENED in the store means the post may or may not have gone out. The resumed session can't
  // tell which, so it ends as REJECTED and sends nothing.
  const PairingView resumed = session().resume(account(), id);
  EXPECT_EQ(resumed.terminal_reason, PairingTerminal::REJECTED);
  EXPECT_EQ(requests("POST", "/open"), 0u);
  EXPECT_EQ(row()->terminal_or_installed, StoredOutcome::REJECTED);
}

TEST_F(NewDeviceTest, AResumeAtTheGateOffersTheSameFingerprint) {
  const PairingView before = to_gate();
  ASSERT_TRUE(before.fingerprint);
  const std::string id = *session().session_id();
  // With the object gone, the fingerprint has to be rebuilt from what outlives it. It must come
  // out the same, or the user would compare a different value from the one the approver shows.
  session_.reset();
  const PairingView resumed = session().resume(account(), id);
  EXPECT_EQ(resumed.phase, PairingPhase::COMPARE);
  EXPECT_EQ(resumed.fingerprint, before.fingerprint);
  EXPECT_TRUE(resumed.gate_offered);
  EXPECT_EQ(session().confirm(true).phase, PairingPhase::AWAITING_TRANSFER);
  // After the decision a resume validates the stored confirmation.
  session_.reset();
  EXPECT_EQ(session().resume(account(), id).phase, PairingPhase::AWAITING_TRANSFER);
}

TEST_F(NewDeviceTest, AnEndedRowResumesAsItsStoredReason) {
  ASSERT_TRUE(to_gate().gate_offered);
  const std::string id = *session().session_id();
  session().confirm(false);
  session_.reset();
  const PairingView resumed = session().resume(account(), id);
  EXPECT_EQ(resumed.phase, PairingPhase::TERMINAL);
  EXPECT_EQ(resumed.terminal_reason, PairingTerminal::MISMATCH);
}

TEST_F(NewDeviceTest, ARelayThatTimesOutAtEachStepLeavesTheSessionRetryableOrEnded) {
  // Waiting for the approver: the batch runs out and the next poll is paced.
  session().create(account(), kKid);
  const PairingView waiting = session().advance();
  EXPECT_EQ(waiting.terminal_reason, std::nullopt);
  EXPECT_EQ(session().retryable_state(), RetryableState::POLL_EXHAUSTED);
  const std::size_t polls = requests("GET");
  session().advance();
  EXPECT_EQ(requests("GET"), polls);

  // An unavailable relay while polling is retryable too.
  clocks_.monotonic += 10;
  // Ten seconds is past the longest pause between polls, which is five, so the next advance does
  // poll and meets this fault.
  backend.fail("GET", "/v1/pairing/sessions/{id}", Fault::problem(503, "pairing_relay_unavailable"));
  session().advance();
  EXPECT_EQ(session().retryable_state(), RetryableState::RELAY_UNAVAILABLE);

  // The local deadline passing ends the ceremony as expired.
  clocks_.monotonic += 400;
  // Both clocks move by 400 seconds, beyond the 300 or so that a ceremony has. Expiry ends the
  // session even though it was retryable a moment ago.
  clocks_.wall += std::chrono::seconds(400);
  const PairingView late = session().advance();
  EXPECT_EQ(late.terminal_reason, PairingTerminal::EXPIRED);
  EXPECT_EQ(row()->terminal_or_installed, StoredOutcome::EXPIRED);
}

TEST_F(NewDeviceTest, TheRelayReportingTheSessionCancelledEndsIt) {
  session().create(account(), kKid);
  approver_->stop_participation(*session().session_id());
  const PairingView view = session().advance();
  EXPECT_EQ(view.terminal_reason, PairingTerminal::CANCELLED);
  EXPECT_TRUE(view.relay_cancelled);
}

TEST_F(NewDeviceTest, AFailedCleanupIsRetriedByTheNextAdvance) {
  ASSERT_TRUE(to_gate().gate_offered);
  vault_->fail_deletes(std::make_exception_ptr(security::KeyVaultUnavailable(-1)));
  // The vault fault hits the deletion of the secrets, not the decision: the session has ended but
  // reports CLEANUP_PENDING, and an advance on an ended session tries the deletion again.
  session().confirm(false);
  EXPECT_EQ(session().retryable_state(), RetryableState::CLEANUP_PENDING);
  vault_->fail_deletes(nullptr);
  session().advance();
  EXPECT_EQ(session().retryable_state(), std::nullopt);
  EXPECT_TRUE(row()->secrets_deleted);
}

}  // namespace
}  // namespace elvarin::pairing::new_device::testing

namespace elvarin::pairing::new_device::testing {
namespace {

TEST_F(NewDeviceTest, TheRelaysExpiryOnlyEverShortensTheDeadline) {
  struct Case {
    std::string name;
    std::chrono::seconds relay_expiry_from_now;
    std::optional<PairingTerminal> terminal;
    bool shortened;
  };
  // The local limit is about 300 seconds from now. 400 lies beyond it and changes nothing; 100
  // replaces it. At -29 the expiry is in the past but within the allowed clock difference, so the
  // deadline is shortened and the following advance ends the session. At -31 it is outside, and
  // the same advance ends it. The allowed difference thus lies between 29 and 31 seconds.
  const std::vector<Case> cases{
      {"later than ours", std::chrono::seconds(400), std::nullopt, false},
      {"earlier than ours", std::chrono::seconds(100), std::nullopt, true},
      {"just behind the clock", std::chrono::seconds(-29), std::nullopt, true},
      {"beyond the skew", std::chrono::seconds(-31), PairingTerminal::EXPIRED, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    session_.reset();
    session().create(account(), kKid);
    const double stored = row()->deadline_wall;
    RelaySession served = relay_snapshot();
    served.expires_at = clocks_.wall + c.relay_expiry_from_now;
    const PairingView view = session().advance(served);
    EXPECT_EQ(view.terminal_reason, c.terminal);
    if (!c.terminal) {
      // Reads the row again, since a shortened deadline must reach the store; otherwise a resume
      // would bring back the longer one.
      EXPECT_EQ(row()->deadline_wall != stored, c.shortened);
      if (c.relay_expiry_from_now.count() < 0) {
        EXPECT_EQ(view.remaining_seconds, 0);
        EXPECT_EQ(session().advance().terminal_reason, PairingTerminal::EXPIRED);
      }
    }
    approver_->stop_participation(*session().session_id());
  }
}

TEST_F(NewDeviceTest, PollsThatFindNothingArePacedByTheBackOff) {
  session().create(account(), kKid);
  session().advance();
  ASSERT_EQ(session().retryable_state(), RetryableState::POLL_EXHAUSTED);
  // One attempt per batch, at most five seconds between them.
  for (const double delay : {1.0, 2.0, 4.0, 5.0, 5.0}) {
    SCOPED_TRACE(delay);
    const std::size_t polls = requests("GET");
    // Half a second short of the pause there must be no request; the other half reaches it exactly
    // and must give one. The pauses double from 1 to 4, and the next would be 8 but is capped at
    // 5. Moving the monotonic clock alone is enough, so this pacing does not need wall time to
    // pass.
    clocks_.monotonic += delay - 0.5;
    session().advance();
    EXPECT_EQ(requests("GET"), polls);
    clocks_.monotonic += 0.5;
    session().advance();
    EXPECT_EQ(requests("GET"), polls + 1);
    EXPECT_EQ(session().retryable_state(), RetryableState::POLL_EXHAUSTED);
  }
}

}  // namespace
}  // namespace elvarin::pairing::new_device::testing
