// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include <gtest/gtest.h>

#include <csignal>
#include <cstdint>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "custody/custody_error.h"
#include "custody/custody_record.h"
#include "pairing/new_device/new_device_fixtures.h"
#include "pairing/new_device/pairing_session.h"
#include "support/child_process.h"

namespace elvarin::pairing::new_device::testing {
namespace {

std::vector<std::byte> bytes(std::span<const std::byte> span) { return {span.begin(), span.end()}; }

TEST_F(NewDeviceTest, AGenuineTransferIsAcknowledgedFirstThenInstalled) {
  ASSERT_EQ(confirmed().phase, PairingPhase::AWAITING_TRANSFER);
  post_genuine_transfer();
  // One advance runs the whole chain: verify the transfer, post the acknowledgement, stage the
  // keys, then promote them to the live record.
  const PairingView view = session().advance();
  EXPECT_EQ(view.phase, PairingPhase::INSTALLED);
  EXPECT_EQ(view.terminal_reason, std::nullopt);
  EXPECT_TRUE(session().outcome().custody_changed);
  EXPECT_EQ(session().retryable_state(), std::nullopt);
  EXPECT_EQ(requests("POST", "/ack"), 1u);
  EXPECT_EQ(relay_snapshot().state, RelayState::ACKNOWLEDGED);

  const auto live = custody()->read_record(account(), custody::CustodyPurpose::RECOVERY);
  ASSERT_TRUE(live);
  const auto material = live->custody_material(custody::CustodyPurpose::RECOVERY);
  ASSERT_TRUE(material);
  EXPECT_EQ(bytes(material->uk.bytes()), approver_side_.uk_private);
  EXPECT_EQ(bytes(material->uak.bytes()), approver_side_.uak_seed);
  const auto stored = row();
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->terminal_or_installed, StoredOutcome::INSTALLED);
  // committed_at and secrets_deleted are separate facts: the first records the promotion, the
  // second that the pairing secrets are gone while the keys live on in custody.
  EXPECT_TRUE(stored->committed_at);
  EXPECT_TRUE(stored->secrets_deleted);
  // Installed is final.
  EXPECT_EQ(session().advance().phase, PairingPhase::INSTALLED);
  EXPECT_EQ(requests("POST", "/ack"), 1u);
}

TEST_F(NewDeviceTest, BadTransfersEndBeforeAnythingIsAcknowledged) {
  struct Case {
    std::string name;
    std::function<RelaySession(NewDeviceTest&)> post;
    PairingTerminal terminal;
  };
  // The first three rows break the account, the signature or the length of the transfer and end as
  // REJECTED. The last keeps payload and authorisation intact and flips one bit of h, which is
  // posted beside them, and that ends as MISMATCH.
  const std::vector<Case> cases{
      {"for another account",
       [](NewDeviceTest& t) {
         const auto built = t.approver_side_.transfer(t.relay_snapshot(), t.clocks_.wall,
                                                      std::string("0190a5d1-7c2e-7a4b-9f00-3c5d7e8f9aff"));
         return t.post_transfer(built.payload, built.auth, built.h);
       },
       PairingTerminal::REJECTED},
      {"signed by another key",
       [](NewDeviceTest& t) {
         const auto built = t.approver_side_.transfer(t.relay_snapshot(), t.clocks_.wall, std::nullopt, pattern(32, 9));
         return t.post_transfer(built.payload, built.auth, built.h);
       },
       PairingTerminal::REJECTED},
      {"truncated",
       [](NewDeviceTest& t) {
         const auto built = t.approver_side_.transfer(t.relay_snapshot(), t.clocks_.wall);
         return t.post_transfer(built.payload.substr(0, built.payload.size() - 5), built.auth, built.h);
       },
       PairingTerminal::REJECTED},
      {"another transcript",
       [](NewDeviceTest& t) {
         const auto built = t.approver_side_.transfer(t.relay_snapshot(), t.clocks_.wall);
         std::array<std::byte, 32> h = built.h;
         h[0] ^= std::byte{1};
         return t.post_transfer(built.payload, built.auth, h);
       },
       PairingTerminal::MISMATCH},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    session_.reset();
    ASSERT_EQ(confirmed().phase, PairingPhase::AWAITING_TRANSFER);
    c.post(*this);
    const PairingView view = session().advance();
    EXPECT_EQ(view.terminal_reason, c.terminal);
    // The acknowledgement tells the other side that the keys arrived, so none may be sent, or even
    // saved as an envelope, before verification succeeds; a saved envelope could be posted later.
    EXPECT_EQ(requests("POST", "/ack"), 0u);
    EXPECT_EQ(secrets()->ack_envelope(account(), *session().session_id()), std::nullopt);
    EXPECT_FALSE(custody()->read_record(account(), custody::CustodyPurpose::RECOVERY));
    EXPECT_TRUE(row()->secrets_deleted);
    approver_->stop_participation(*session().session_id());
  }
}

TEST_F(NewDeviceTest, AReplayedTransferIsRetainedOnceAndADifferentOneIsRefused) {
  ASSERT_TRUE(to_gate().gate_offered);
  post_genuine_transfer();
  const RelaySession served = relay_snapshot();
  // Seen before the gate: kept byte for byte, the ceremony deadline stays.
  const PairingView kept = session().advance(served);
  // A transfer that arrives early is kept but does not stand in for the user's decision, so the
  // phase stays COMPARE.
  EXPECT_EQ(kept.phase, PairingPhase::COMPARE);
  EXPECT_EQ(kept.posted_at_source, PostedAtProvenance::RELAY);
  // The ceremony limit of about 300 seconds still holds here. The longer one starts with
  // confirm(true): a day is 86400 seconds, so the 5 that pass below leave it well above the 86000
  // that is checked.
  EXPECT_LE(kept.remaining_seconds, 300.0);
  const auto before = secrets()->read(account(), *session().session_id()).fields().retained_transfer;
  ASSERT_TRUE(before);

  // The same transfer again writes nothing and keeps the anchor.
  clocks_.wall += std::chrono::seconds(5);
  EXPECT_EQ(session().advance(served).terminal_reason, std::nullopt);
  // Equal to the copy taken before the clock moved. Had the later time been taken as a new anchor,
  // repeated delivery could push the retention deadline out.
  EXPECT_EQ(secrets()->read(account(), *session().session_id()).fields().retained_transfer, before);

  // Confirming switches to the retention deadline (a day from the anchor).
  EXPECT_GT(session().confirm(true).remaining_seconds, 86000.0);

  // A different transfer for the same session is refused.
  RelaySession other = served;
  // Sets the last byte to a closing brace or, when it already is one, to a space, so the payload
  // differs whatever it ended with and keeps its length.
  other.transfer->payload.back() = std::byte{'}'} == other.transfer->payload.back() ? std::byte{' '} : std::byte{'}'};
  session().set_installation_allowed([] { return false; });
  // Installation is switched off, so a session that went on to install the kept transfer would end
  // as CANCELLED. REJECTED shows that the different bytes were refused first.
  EXPECT_EQ(session().advance(other).terminal_reason, PairingTerminal::REJECTED);
  EXPECT_EQ(requests("POST", "/ack"), 0u);
}

TEST_F(NewDeviceTest, ASessionEndedByAnotherActorIsNeverAcknowledged) {
  ASSERT_EQ(confirmed().phase, PairingPhase::AWAITING_TRANSFER);
  // Start-up clean-up of another process ends the stored session.
  secrets()->write_tombstone(
      PairingTombstone{account(), *session().session_id(), StoredOutcome::CANCELLED, unix_seconds(clocks_.wall)});
  post_genuine_transfer();
  // The object in memory was last told to wait for a transfer, so it has to consult the store
  // before it acknowledges. It ends as REJECTED, even though the tombstone carries CANCELLED.
  EXPECT_EQ(session().advance().terminal_reason, PairingTerminal::REJECTED);
  EXPECT_EQ(requests("POST", "/ack"), 0u);
  EXPECT_FALSE(custody()->read_record(account(), custody::CustodyPurpose::RECOVERY));
}

TEST_F(NewDeviceTest, TheOwnerRefusingInstallationCancelsAndStagesNothing) {
  ASSERT_EQ(confirmed().phase, PairingPhase::AWAITING_TRANSFER);
  post_genuine_transfer();
  // The callback is asked before the acknowledgement goes out, so a refusal at this point leaves
  // the relay without a receipt as well as custody without a record.
  session().set_installation_allowed([] { return false; });
  EXPECT_EQ(session().advance().terminal_reason, PairingTerminal::CANCELLED);
  EXPECT_EQ(requests("POST", "/ack"), 0u);
  EXPECT_FALSE(custody()->read_record(account(), custody::CustodyPurpose::RECOVERY));
  EXPECT_EQ(row()->terminal_or_installed, StoredOutcome::CANCELLED);
}

TEST_F(NewDeviceTest, ARefusalAfterStagingDiscardsTheStagedInstall) {
  ASSERT_EQ(confirmed().phase, PairingPhase::AWAITING_TRANSFER);
  post_genuine_transfer();
  // The callback's ++calls < 2 answers true at count 1 and false at count 2. The session must ask
  // again right before promotion, and the final count of exactly 2 checks that it does not rely on
  // the first answer.
  int calls = 0;
  // Allowed when the install starts, refused just before promotion.
  session().set_installation_allowed([&calls] { return ++calls < 2; });
  EXPECT_EQ(session().advance().terminal_reason, PairingTerminal::CANCELLED);
  EXPECT_EQ(calls, 2);
  // The acknowledgement is already out when the second answer comes, so the relay has been told of
  // keys this device did not install. The local ending is still CANCELLED.
  EXPECT_EQ(requests("POST", "/ack"), 1u);
  EXPECT_FALSE(custody()->read_record(account(), custody::CustodyPurpose::RECOVERY));
  EXPECT_EQ(row()->terminal_or_installed, StoredOutcome::CANCELLED);
  EXPECT_FALSE(row()->committed_at);
  // Nothing staged is left for a later promotion.
  EXPECT_THROW(custody()->promote_staged_install(account(), *session().session_id()), custody::CustodyError);
}

TEST_F(NewDeviceTest, AFailedAcknowledgementIsPacedAndPostsTheSameBytesAgain) {
  ASSERT_EQ(confirmed().phase, PairingPhase::AWAITING_TRANSFER);
  post_genuine_transfer();
  backend.fail("POST", "/v1/pairing/sessions/{id}/ack", Fault::problem(503, "pairing_relay_unavailable"));
  const PairingView failed = session().advance();
  EXPECT_EQ(failed.phase, PairingPhase::VERIFYING);
  EXPECT_EQ(session().retryable_state(), RetryableState::RELAY_UNAVAILABLE);
  EXPECT_EQ(row()->ack_attempt_count, 1);
  EXPECT_EQ(requests("POST", "/ack"), 1u);

  // Before the paced time nothing is sent.
  session().advance();
  EXPECT_EQ(requests("POST", "/ack"), 1u);

  clocks_.monotonic += 10;
  EXPECT_EQ(session().advance().phase, PairingPhase::INSTALLED);
  const auto acks = backend.requests_to("POST", "/v1/pairing/sessions/" + *session().session_id() + "/ack");
  ASSERT_EQ(acks.size(), 2u);
  // The second post must carry identical bytes, so it has to repeat the saved envelope and not
  // build a new one; a different body could conflict with a first post that did reach the relay.
  EXPECT_EQ(acks[0].body, acks[1].body);
}

TEST_F(NewDeviceTest, AnUnreachableKeyStatusKeepsEverythingAndRetries) {
  bool reachable = false;
  session_ = std::make_unique<PairingSession>([&] {
    PairingSessionPorts p = ports();
    p.recovery_revision = [&reachable]() -> std::optional<PairedRevision> {
      // The mapping turns a plain runtime_error into STORAGE_FAILURE, which would end the
      // ceremony. From this port it has to mean that the session asks again later, since the
      // acknowledgement is already delivered and the secrets are still needed to install.
      if (!reachable) throw std::runtime_error("key status unreachable");
      return PairedRevision::make(7, std::string(64, 'c'));
    };
    return p;
  }());
  ASSERT_EQ(confirmed().phase, PairingPhase::AWAITING_TRANSFER);
  post_genuine_transfer();
  EXPECT_EQ(session().advance().phase, PairingPhase::VERIFYING);
  EXPECT_EQ(session().retryable_state(), RetryableState::RELAY_UNAVAILABLE);
  // Delivery is recorded before the key status is read. That is why the next advance can go
  // straight on to staging and the count of posts stays at 1.
  EXPECT_TRUE(row()->ack_delivered);
  EXPECT_TRUE(secrets()->ack_envelope(account(), *session().session_id()));

  reachable = true;
  EXPECT_EQ(session().advance().phase, PairingPhase::INSTALLED);
  EXPECT_EQ(requests("POST", "/ack"), 1u);
  const auto live = custody()->read_record(account(), custody::CustodyPurpose::RECOVERY);
  ASSERT_TRUE(live);
  EXPECT_EQ(live->metadata().captured_rrev, 7);
}

TEST_F(NewDeviceTest, ACrashBetweenStagingAndPromotionIsFinishedByTheNextStart) {
  bool reachable = false;
  // Builds the ports for three sessions: this one, the child's and the one after the crash. The
  // shared flag holds back staging at first; once it is set, the port returns nullopt, and
  // installation still goes through without a revision.
  const auto with_revision = [&] {
    PairingSessionPorts p = ports();
    p.recovery_revision = [&reachable]() -> std::optional<PairedRevision> {
      if (!reachable) throw std::runtime_error("key status unreachable");
      return std::nullopt;
    };
    return p;
  };
  session_ = std::make_unique<PairingSession>(with_revision());
  ASSERT_EQ(confirmed().phase, PairingPhase::AWAITING_TRANSFER);
  post_genuine_transfer();
  // Acknowledged and delivered; staging waits for the key status.
  ASSERT_EQ(session().advance().phase, PairingPhase::VERIFYING);
  ASSERT_TRUE(row()->ack_delivered);
  const std::string id = *session().session_id();
  reachable = true;

  // The next start stages without touching the network and dies before
  // promoting.
  const int status = test_support::run_in_child([&] {
    PairingSession child(with_revision());
    child.resume(account(), id);
    int calls = 0;
    child.set_installation_allowed([&calls] {
      // The second question comes after staging and before promotion, as in the refusal test
      // above. SIGKILL can't be caught, so no destructor or clean-up runs and the child leaves
      // just what it had already written.
      if (++calls == 2) ::raise(SIGKILL);
      return true;
    });
    child.advance();
    return 0;
  });
  // A child killed by a signal is reported as 128 plus the signal number, here 128 + 9 = 137. If
  // the second question had not come, the child would have returned 0 and this would stop the
  // test.
  ASSERT_EQ(status, 128 + SIGKILL);
  // Drops the parent's handles, so the checks below reopen the stores and read what the child
  // left, not state held since before it ran.
  secrets_.reset();
  custody_.reset();
  EXPECT_EQ(row()->staging_session_id, id);
  EXPECT_FALSE(row()->committed_at);

  session_ = std::make_unique<PairingSession>(with_revision());
  session().resume(account(), id);
  // The restarted session picks up the staged install and promotes it; the post count of 1 shows
  // that it did not acknowledge again.
  EXPECT_EQ(session().advance().phase, PairingPhase::INSTALLED);
  EXPECT_EQ(requests("POST", "/ack"), 1u);
  EXPECT_TRUE(custody()->read_record(account(), custody::CustodyPurpose::RECOVERY));
  EXPECT_TRUE(row()->committed_at);
}

// The received key's identity is recorded only when the key status shows
// it is the account's registered key: the session's key id and the public
// key of the received private key. Any other reading installs the key
// without an identity, which never passes for the current key.
struct RegisteredKeyCase {
  // Becomes the suffix of the generated test name, so it may hold only letters, digits and
  // underscores and must be unique within the suite.
  const char* name;
  // The registered key from the genuine one; none: the reading carries none.
  std::function<std::optional<PairedRevision::RegisteredKey>(PairedRevision::RegisteredKey)> registered;
  bool recorded;
  std::optional<std::int64_t> epoch;
};

// googletest finds this by argument-dependent lookup and prints the name; without it a failure
// would show the raw bytes of the struct.
void PrintTo(const RegisteredKeyCase& c, std::ostream* out) { *out << c.name; }

// NewDeviceTest already derives from testing::Test, so the parameter interface is added alone;
// TestWithParam would bring in a second Test base.
class RegisteredKeyInstall : public NewDeviceTest, public ::testing::WithParamInterface<RegisteredKeyCase> {};

TEST_P(RegisteredKeyInstall, RecordsTheKeyIdentityOnlyForTheRegisteredKey) {
  const auto uk_pub = crypto::x25519_public_key(approver_side_.uk_private);
  const PairedRevision::RegisteredKey genuine{account(), kKid, std::vector<std::byte>(uk_pub.begin(), uk_pub.end()), 4};
  // The row's function turns the matching key into the reading under test, so a row states only
  // its difference from the genuine one.
  const std::optional<PairedRevision::RegisteredKey> registered = GetParam().registered(genuine);
  session_ = std::make_unique<PairingSession>([&] {
    PairingSessionPorts p = ports();
    p.recovery_revision = [registered]() -> std::optional<PairedRevision> {
      PairedRevision revision = PairedRevision::make(7, std::string(64, 'c'));
      if (registered) revision = revision.with_registered_key(*registered);
      return revision;
    };
    return p;
  }());
  ASSERT_EQ(confirmed().phase, PairingPhase::AWAITING_TRANSFER);
  post_genuine_transfer();
  ASSERT_EQ(session().advance().phase, PairingPhase::INSTALLED);

  const auto live = custody()->read_record(account(), custody::CustodyPurpose::RECOVERY);
  ASSERT_TRUE(live);
  EXPECT_EQ(live->metadata().state, custody::CustodyState::UK_ONLY);
  EXPECT_FALSE(live->registration_blob());
  const auto material = live->custody_material(custody::CustodyPurpose::RECOVERY);
  ASSERT_TRUE(material);
  EXPECT_EQ(bytes(material->uk.bytes()), approver_side_.uk_private);
  if (GetParam().recorded) {
    EXPECT_EQ(live->key_id(), std::optional<std::string>(kKid));
    EXPECT_EQ(live->key_epoch(), GetParam().epoch);
    const auto unit = live->custody_unit(custody::CustodyPurpose::RECOVERY);
    ASSERT_TRUE(unit);
    // The private key sits at bytes 1 to 32 of the unit, after one leading byte, hence the offset.
    EXPECT_EQ(bytes(unit->bytes().subspan(1, 32)), approver_side_.uk_private);
  } else {
    EXPECT_EQ(live->key_id(), std::nullopt);
    EXPECT_EQ(live->key_epoch(), std::nullopt);
    EXPECT_FALSE(live->custody_unit(custody::CustodyPurpose::RECOVERY));
  }
}

using Registered = PairedRevision::RegisteredKey;

// Three rows match the received key on account, key id and public key, and record its identity.
// The other five carry no key or differ in one of these, and record none. An absent or
// out-of-range epoch does not spoil the match; the key is recorded without it.
INSTANTIATE_TEST_SUITE_P(
    Readings, RegisteredKeyInstall,
    ::testing::Values(RegisteredKeyCase{"the_registered_key", [](Registered key) { return std::optional(key); }, true,
                                        4},
                      RegisteredKeyCase{"the_registered_key_without_an_epoch",
                                        [](Registered key) {
                                          key.key_epoch.reset();
                                          return std::optional(key);
                                        },
                                        true, std::nullopt},
                      RegisteredKeyCase{"an_epoch_out_of_range_is_left_out",
                                        [](Registered key) {
                                          // 1 << 31 is 2147483648, one above the largest signed
                                          // 32-bit value. Shifting a 64-bit one keeps it positive;
                                          // it would not fit in a 32-bit int.
                                          key.key_epoch = std::int64_t{1} << 31;
                                          return std::optional(key);
                                        },
                                        true, std::nullopt},
                      RegisteredKeyCase{"no_registered_key_in_the_reading",
                                        [](Registered) { return std::optional<Registered>(); }, false, std::nullopt},
                      RegisteredKeyCase{"a_newer_key_is_registered",
                                        [](Registered key) {
                                          key.key_id = "0190a5d1-7c2e-7b4b-8f00-3c5d7e8f9a03";
                                          return std::optional(key);
                                        },
                                        false, std::nullopt},
                      RegisteredKeyCase{"another_public_key_is_registered",
                                        [](Registered key) {
                                          const auto other = crypto::x25519_public_key(pattern(32, 9));
                                          key.public_key.assign(other.begin(), other.end());
                                          return std::optional(key);
                                        },
                                        false, std::nullopt},
                      RegisteredKeyCase{"a_short_public_key",
                                        [](Registered key) {
                                          // An X25519 public key is 32 bytes. The 31 left here are
                                          // all correct, so a comparison that stopped at the
                                          // shorter length would wrongly match.
                                          key.public_key.resize(31);
                                          return std::optional(key);
                                        },
                                        false, std::nullopt},
                      RegisteredKeyCase{"another_accounts_reading",
                                        [](Registered key) {
                                          key.account_id = "0190a5d1-7c2e-7a4b-9f00-3c5d7e8f9aff";
                                          return std::optional(key);
                                        },
                                        false, std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace elvarin::pairing::new_device::testing

namespace elvarin::pairing::new_device::testing {
namespace {

// An acknowledgement whose result the device never saw: the first post
// failed, and the envelope's bytes reach the relay some other way.
class ReceiptReconciliationTest : public NewDeviceTest {
 protected:
  // Leaves the session in VERIFYING with one failed post on record and its envelope saved, the
  // starting point for the tests below.
  void acknowledge_unseen() {
    ASSERT_EQ(confirmed().phase, PairingPhase::AWAITING_TRANSFER);
    post_genuine_transfer();
    backend.fail("POST", "/v1/pairing/sessions/{id}/ack", Fault::problem(503, "pairing_relay_unavailable"));
    ASSERT_EQ(session().advance().phase, PairingPhase::VERIFYING);
    ASSERT_EQ(row()->ack_attempt_count, 1);
  }
  void deliver_elsewhere() {
    // Posts the saved envelope through the relay client, past the session. It uses the stored
    // bytes and expected generation, so the relay's receipt matches what the session would have
    // sent, while the session itself learns nothing of the delivery.
    const auto envelope = secrets()->ack_envelope(account(), *session().session_id());
    ASSERT_TRUE(envelope);
    const RelaySession at = relay_snapshot();
    device_->post_ack(*session().session_id(), envelope->ack, envelope->expected_generation, device_->pre_refresh(),
                      &at);
  }
};

TEST_F(ReceiptReconciliationTest, AMatchingReceiptRecordsDeliveryAndInstallsWithoutPosting) {
  acknowledge_unseen();
  deliver_elsewhere();
  // Counted after the outside delivery, so that post can't be mistaken for one made by
  // reconciling, which may add none.
  const std::size_t posts = requests("POST", "/ack");
  EXPECT_EQ(session().reconcile_receipt().phase, PairingPhase::INSTALLED);
  EXPECT_EQ(requests("POST", "/ack"), posts);
  EXPECT_TRUE(custody()->read_record(account(), custody::CustodyPurpose::RECOVERY));
}

TEST_F(ReceiptReconciliationTest, NoReceiptLeavesItUnconfirmedUntilRetentionEnds) {
  acknowledge_unseen();
  const std::size_t posts = requests("POST", "/ack");
  // A missing receipt does not prove that the acknowledgement was lost, so the session neither
  // ends nor posts again; it stays open as unconfirmed.
  const PairingView open = session().reconcile_receipt();
  EXPECT_EQ(open.terminal_reason, std::nullopt);
  EXPECT_EQ(session().retryable_state(), RetryableState::RECEIPT_UNCONFIRMED);

  clocks_.wall += std::chrono::hours(25);
  // 25 hours is 90000 seconds, past the one-day retention of 86400. Both clocks move by the same
  // amount, as they would in real time.
  clocks_.monotonic += 25 * 3600;
  EXPECT_EQ(session().reconcile_receipt().terminal_reason, PairingTerminal::EXPIRED);
  EXPECT_EQ(requests("POST", "/ack"), posts);
  EXPECT_FALSE(custody()->read_record(account(), custody::CustodyPurpose::RECOVERY));
}

// The relay applied the acknowledgement but its reply could not be read.
// The other device may already show the receipt, so nothing ends and no
// secret goes; the receipt is read from the relay's snapshot, never re-sent.
TEST_F(NewDeviceTest, AnUnreadableReplyToAnAppliedAcknowledgementIsReconciled) {
  ASSERT_EQ(confirmed().phase, PairingPhase::AWAITING_TRANSFER);
  post_genuine_transfer();
  // The relay handles this request and only the reply is spoiled, unlike the 503 tests, where the
  // session may post again. The state is therefore RECEIPT_UNCONFIRMED and not RELAY_UNAVAILABLE.
  backend.fail("POST", "/v1/pairing/sessions/{id}/ack", Fault::malformed_body());
  const PairingView unread = session().advance();
  EXPECT_EQ(unread.terminal_reason, std::nullopt);
  EXPECT_EQ(session().retryable_state(), RetryableState::RECEIPT_UNCONFIRMED);
  EXPECT_EQ(relay_snapshot().state, RelayState::ACKNOWLEDGED);
  ASSERT_TRUE(row());
  EXPECT_FALSE(row()->secrets_deleted);
  EXPECT_FALSE(row()->tombstone_present);

  EXPECT_EQ(session().advance().phase, PairingPhase::INSTALLED);
  EXPECT_EQ(requests("POST", "/ack"), 1u);
  EXPECT_TRUE(custody()->read_record(account(), custody::CustodyPurpose::RECOVERY));
}

TEST_F(NewDeviceTest, AReceiptForOtherBytesEndsTheCeremonyAndStagesNothing) {
  ASSERT_EQ(confirmed().phase, PairingPhase::AWAITING_TRANSFER);
  post_genuine_transfer();
  // The reply names the right session and the next generation, so the digest of 64 letters a is
  // the part that does not match. A well-formed 200 is not enough: the receipt must be for the
  // bytes that were sent.
  const core::json::Value forged{{"session_id", *session().session_id()},
                                 {"receipt_digest", std::string(64, 'a')},
                                 {"generation", relay_snapshot().generation + 1},
                                 {"acknowledged_at", format_datetime(clocks_.wall)}};
  backend.fail("POST", "/v1/pairing/sessions/{id}/ack",
               Fault::respond(test_support::fake_backend::json_response(200, forged)));
  EXPECT_EQ(session().advance().terminal_reason, PairingTerminal::REJECTED);
  EXPECT_FALSE(custody()->read_record(account(), custody::CustodyPurpose::RECOVERY));
  EXPECT_FALSE(row()->staging_session_id);
}

}  // namespace
}  // namespace elvarin::pairing::new_device::testing
