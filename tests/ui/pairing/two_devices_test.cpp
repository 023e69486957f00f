// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include <gtest/gtest.h>

#include <algorithm>

#include "ui/pairing/two_devices_fixture.h"

namespace elvarin::ui::pairing_testing {
namespace {

class TwoDevicesPairingTest : public TwoDevicesTest {
 public:
  // N shows its code; A finds the session by the code's digest and both
  // reach the fingerprint.
  void to_fingerprints() {
    restart(n_);
    restart(a_);
    ASSERT_TRUE(n_.controller->start_new(account()));
    settle(n_);
    ASSERT_TRUE(step_until([this] { return !n_.codes.empty(); }));
    const std::optional<np::RelaySession> found = discover(n_.codes.front());
    ASSERT_TRUE(found);
    session_id_ = found->session_id;
    ASSERT_TRUE(a_.controller->start_approver(account(), *found));
    settle(a_);
    ASSERT_TRUE(step_until([this] { return !n_.fingerprints.empty() && !a_.fingerprints.empty(); }));
    ASSERT_EQ(n_.fingerprints, a_.fingerprints);
  }
  // Both people say the fingerprints match; A through the presence gate.
  void both_confirm() {
    EXPECT_EQ(n_.controller->confirm(true).status, ConfirmationStatus::ACCEPTED);
    settle(n_);
    const std::optional<np::ApproverConfirmation> pending = a_.controller->pending_approver_confirmation();
    ASSERT_TRUE(pending);
    EXPECT_EQ(pending->displayed_fingerprint, a_.fingerprints.front());
    const np::GateTokenHandle token = gate_token(session_id_);
    ASSERT_TRUE(token);
    EXPECT_EQ(a_.controller->confirm_approver(*pending, token), ConfirmationResult::accepted());
    settle(a_);
  }

  std::string session_id_;
};

TEST_F(TwoDevicesPairingTest, TwoDevicesPairEndToEndOverTheRelay) {
  to_fingerprints();
  both_confirm();
  ASSERT_TRUE(step_until([this] { return n_.installs > 0 && a_.receipts > 0; }));
  // N holds the account's key now, as A does.
  const auto installed = n_.custody->read_record(account(), custody::CustodyPurpose::RECOVERY);
  ASSERT_TRUE(installed);
  const auto material = installed->custody_material(custody::CustodyPurpose::RECOVERY);
  ASSERT_TRUE(material);
  EXPECT_TRUE(std::ranges::equal(material->uk.bytes(), custody::uk().bytes()));
  EXPECT_TRUE(std::ranges::equal(material->uak.bytes(), custody::uak().bytes()));
  EXPECT_TRUE(n_.log->contains("state_changed=installed"));
  EXPECT_TRUE(a_.log->contains("event:receipt_confirmed="));
  EXPECT_EQ(n_.codes.size(), 1u);
  EXPECT_EQ(n_.fingerprints.size(), 1u);
  EXPECT_FALSE(n_.controller->invalidated());
  EXPECT_FALSE(a_.controller->invalidated());
  const std::optional<core::json::Value> stored = relay_store().stored(session_id_);
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->at("state"), "acknowledged");
}

}  // namespace
}  // namespace elvarin::ui::pairing_testing
