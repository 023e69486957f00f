// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include <gtest/gtest.h>

#include <algorithm>

#include "pairing/controller/markers.h"
#include "ui/pairing/two_devices_fixture.h"

namespace elvarin::ui::pairing_testing {
namespace {

// Runs one pairing ceremony between two controllers, the new device n_ and the approver a_, over a
// shared relay store, then restarts one side or makes it refuse at a chosen point. Each test
// starts with to_fingerprints(), which fills session_id_; both_confirm() and the store lookups use
// that id, so it has to come first. Between steps the tests pump pending work with settle(),
// step_until() or wait_until() before reading results. Outcomes are read from the devices'
// counters and logs, their own stores, and the relay's record.
class TwoDevicesPairingTest : public TwoDevicesTest {
 public:
  // N shows its code; A finds the session by the code's digest and both
  // reach the fingerprint.
  void to_fingerprints() {
    restart(n_);
    restart(a_);
    // The helpers return void because the ASSERT macros expand to a bare return, which would not
    // compile in a function with a result.
    ASSERT_TRUE(n_.controller->start_new(account()));
    settle(n_);
    // codes.front() is read next, which is undefined on an empty vector, so the wait has to
    // succeed first.
    ASSERT_TRUE(step_until([this] { return !n_.codes.empty(); }));
    const std::optional<np::RelaySession> found = discover(n_.codes.front());
    ASSERT_TRUE(found);
    session_id_ = found->session_id;
    ASSERT_TRUE(a_.controller->start_approver(account(), *found));
    settle(a_);
    // Two empty lists would pass the equality check below, so both sides must have shown something
    // before it.
    ASSERT_TRUE(step_until([this] { return !n_.fingerprints.empty() && !a_.fingerprints.empty(); }));
    ASSERT_EQ(n_.fingerprints, a_.fingerprints);
  }
  // Both people say the fingerprints match; A through the presence gate.
  void both_confirm() {
    EXPECT_EQ(n_.controller->confirm(true).status, ConfirmationStatus::ACCEPTED);
    settle(n_);
    // The pending confirmation is fetched and handed back with the token, so the approval is tied
    // to the fingerprint this device displayed.
    const std::optional<np::ApproverConfirmation> pending = a_.controller->pending_approver_confirmation();
    ASSERT_TRUE(pending);
    EXPECT_EQ(pending->displayed_fingerprint, a_.fingerprints.front());
    const np::GateTokenHandle token = gate_token(session_id_);
    ASSERT_TRUE(token);
    EXPECT_EQ(a_.controller->confirm_approver(*pending, token), ConfirmationResult::accepted());
    settle(a_);
  }

  // Empty until to_fingerprints() has discovered the session on the relay.
  std::string session_id_;
};

TEST_F(TwoDevicesPairingTest, TwoDevicesPairEndToEndOverTheRelay) {
  to_fingerprints();
  both_confirm();
  // The install and the receipt happen on different devices, so waiting for just one could leave
  // the other unfinished.
  ASSERT_TRUE(step_until([this] { return n_.installs > 0 && a_.receipts > 0; }));
  // N holds the account's key now, as A does.
  const auto installed = n_.custody->read_record(account(), custody::CustodyPurpose::RECOVERY);
  ASSERT_TRUE(installed);
  const auto material = installed->custody_material(custody::CustodyPurpose::RECOVERY);
  ASSERT_TRUE(material);
  // Comparing bytes with the fixture's constants proves the content; a record that merely exists
  // would not.
  EXPECT_TRUE(std::ranges::equal(material->uk.bytes(), custody::uk().bytes()));
  EXPECT_TRUE(std::ranges::equal(material->uak.bytes(), custody::uak().bytes()));
  EXPECT_TRUE(n_.log->contains("state_changed=installed"));
  EXPECT_TRUE(a_.log->contains("event:receipt_confirmed="));
  // One code and one fingerprint in total: the repeated stepping must not have shown either again.
  EXPECT_EQ(n_.codes.size(), 1u);
  EXPECT_EQ(n_.fingerprints.size(), 1u);
  EXPECT_FALSE(n_.controller->invalidated());
  EXPECT_FALSE(a_.controller->invalidated());
  const std::optional<core::json::Value> stored = relay_store().stored(session_id_);
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->at("state"), "acknowledged");
}

TEST_F(TwoDevicesPairingTest, AMismatchOnTheApprovingDeviceEndsBothSidesWithoutAKey) {
  to_fingerprints();
  EXPECT_EQ(a_.controller->mismatch_approver(), ConfirmationResult::accepted());
  settle(a_);
  EXPECT_TRUE(a_.log->contains("event:state_changed=mismatch"));
  EXPECT_FALSE(a_.controller->approver_busy());
  // Even a yes on the new device gets no key now.
  EXPECT_EQ(n_.controller->confirm(true).status, ConfirmationStatus::ACCEPTED);
  // ACCEPTED only says the local answer was taken. The approver's refusal shows up on this side
  // later, so the test steps until the log has it.
  settle(n_);
  ASSERT_TRUE(step_until([this] { return n_.log->contains("failed=cancelled"); }));
  EXPECT_FALSE(n_.custody->read_record(account(), custody::CustodyPurpose::RECOVERY));
  EXPECT_EQ(n_.installs, 0);
  const std::optional<core::json::Value> stored = relay_store().stored(session_id_);
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->at("state"), "cancelled");
}

TEST_F(TwoDevicesPairingTest, AnApproverRestartedBeforeTheTransferEndsItsCeremony) {
  to_fingerprints();
  PairingController& restarted = restart(a_);
  ASSERT_TRUE(restarted.resume_after_reconcile(account()));
  // A true result from resume does not mean the ceremony is over yet; its end appears in the log
  // afterwards.
  ASSERT_TRUE(wait_until([this] { return a_.log->contains("event:failed=no_continuity"); }));
  settle(a_);
  EXPECT_FALSE(restarted.approver_busy());
  // Nothing could confirm it any more.
  EXPECT_FALSE(restarted.pending_approver_confirmation());
  const auto rows = approver_store(a_)->rows(account());
  ASSERT_EQ(rows.size(), 1u);
  // std::get throws if the row holds another alternative, so this also checks the row's kind.
  EXPECT_EQ(std::get<np::ApproverRow>(rows.front()).phase, np::ApproverState::CANCELLED);
}

TEST_F(TwoDevicesPairingTest, AnApproverRestartedAfterTheTransferStillConfirmsTheReceipt) {
  to_fingerprints();
  both_confirm();
  // This is what sets the case apart from the previous test: the transfer has left the approver
  // before it restarts.
  ASSERT_TRUE(a_.log->contains("state_changed=posted"));
  PairingController& restarted = restart(a_);
  // N installs and acknowledges while A is down.
  ASSERT_TRUE(step_until([this] { return n_.installs > 0; }));
  ASSERT_TRUE(restarted.resume_after_reconcile(account()));
  ASSERT_TRUE(wait_until([this] { return a_.log->contains("state_changed=posted"); }));
  settle(a_);
  ASSERT_TRUE(step_until([this] { return a_.receipts > 0; }));
  EXPECT_TRUE(a_.log->contains("event:receipt_confirmed="));
  EXPECT_FALSE(restarted.approver_busy());
}

TEST_F(TwoDevicesPairingTest, ANewDeviceRestartedBeforeTheTransferEndsItsSessionLocally) {
  to_fingerprints();
  EXPECT_EQ(n_.controller->confirm(true).status, ConfirmationStatus::ACCEPTED);
  settle(n_);
  PairingController& restarted = restart(n_);
  ASSERT_TRUE(restarted.resume_after_reconcile(account()));
  settle(n_);
  // qWait runs the event loop for a few milliseconds, so work queued by the first settle can
  // surface for the second.
  QTest::qWait(5);
  settle(n_);
  EXPECT_FALSE(restarted.approver_busy());
  const std::optional<np::PairingCatalogueRow> row = new_device_store(n_)->read_row(account(), session_id_);
  ASSERT_TRUE(row);
  EXPECT_EQ(row->phase, np::RowPhase::TERMINAL);
  EXPECT_TRUE(row->secrets_deleted);
}

TEST_F(TwoDevicesPairingTest, AnInstallTheHostDidNotTakeOverIsHandedOverAgainAfterARestart) {
  // The refusal affects only the handover: installs still rises below, while the baseline marker
  // stays unset.
  refuse_install_ = true;
  to_fingerprints();
  both_confirm();
  ASSERT_TRUE(step_until([this] { return n_.installs > 0; }));
  EXPECT_FALSE(np::baseline_queued(*new_device_store(n_), account(), session_id_));
  refuse_install_ = false;
  // The count so far is the base line, so the end of the test can demand exactly one more call.
  const int hooks = hook_calls_;
  PairingController& restarted = restart(n_);
  ASSERT_TRUE(restarted.resume_after_reconcile(account()));
  ASSERT_TRUE(wait_until([&] { return hook_calls_ > hooks; }));
  settle(n_);
  EXPECT_TRUE(np::baseline_queued(*new_device_store(n_), account(), session_id_));
  // Handed over: the next launch leaves it.
  PairingController& again = restart(n_);
  ASSERT_TRUE(again.resume_after_reconcile(account()));
  settle(n_);
  // A call that should not happen needs time to happen, hence the extra wait before counting.
  QTest::qWait(5);
  // With 1 call before the restart the total must be 2: one from the first relaunch, none from the
  // second.
  EXPECT_EQ(hook_calls_, hooks + 1);
}

}  // namespace
}  // namespace elvarin::ui::pairing_testing
