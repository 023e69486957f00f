// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
// The controller over the real new-device ceremony, the real store and the
// custody store, against the fake backend's relay.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "pairing/new_device/new_device_fixtures.h"
#include "pairing/store/pairing_guard_source.h"
#include "ui/pairing/controller_fixture.h"

namespace elvarin::ui::testing {
namespace {

namespace ndt = ::elvarin::pairing::new_device::testing;

class RealSessionTest : public ndt::NewDeviceTest {
 public:
  void SetUp() override {
    ndt::NewDeviceTest::SetUp();
    ui_app();
    // Built here, never lazily on the controller's worker.
    secrets();
    custody();
  }
  void TearDown() override {
    controller_.reset();
    wait_until([this] { return !controller_; });
    ndt::NewDeviceTest::TearDown();
  }

  PairingController& make() {
    PairingControllerPorts p;
    p.relay_client = device_;
    p.session_factory = [this](std::shared_ptr<np::PairingRelayClient> relay, const np::PollBackoff& backoff) {
      auto session_ports = ports();
      session_ports.relay = std::move(relay);
      session_ports.backoff = backoff;
      auto session = std::make_unique<nd::PairingSession>(std::move(session_ports));
      made_ = session.get();
      return ceremony_over(std::move(session));
    };
    p.key_lookup = [](const std::string&) {
      return core::json::Value{{"key_id", ndt::kKid}, {"uak_public_key", "dWFr"}};
    };
    p.secrets = secrets();
    p.boundary = [] { return std::optional<std::int64_t>(7); };
    const auto store = secrets();
    p.guard = operation_guard_port(
        custody::default_operation_guard().with_secrets(np::pairing_guard_factory([store] { return store; })));
    p.on_installed = [this] {
      ++installs_;
      return true;
    };
    p.account_id = account();
    p.timers = [this](std::function<void()> slot, QObject*) {
      auto made = std::make_unique<FakeTimer>(std::move(slot));
      timer_ = made.get();
      return made;
    };
    controller_ = std::make_unique<PairingController>(std::move(p));
    log_ = std::make_unique<SignalLog>(*controller_);
    return *controller_;
  }

  void settle() {
    ASSERT_TRUE(wait_until([this] { return controller_->worker()->jobs_in_flight() == 0; }));
  }
  void tick() {
    ASSERT_TRUE(timer_->fire());
    settle();
  }
  std::string sid() const { return *made_->session_id(); }
  std::size_t posted(const std::string& method, const std::string& id, const std::string& suffix) {
    return backend.requests_to(method, "/v1/pairing/sessions/" + id + suffix).size();
  }

  std::unique_ptr<PairingController> controller_;
  std::unique_ptr<SignalLog> log_;
  FakeTimer* timer_ = nullptr;
  nd::PairingSession* made_ = nullptr;
  int installs_ = 0;
};

TEST_F(RealSessionTest, ANewDevicePairsThroughTheControllerAndInstallsOnce) {
  make();
  ASSERT_TRUE(controller_->start_new(account()));
  settle();
  ASSERT_NE(made_, nullptr);
  const std::string id = sid();
  EXPECT_TRUE(np::owned_generation(*secrets(), account(), id));
  const auto codes = std::count_if(log_->entries.begin(), log_->entries.end(),
                                   [](const std::string& e) { return e.rfind("code:", 0) == 0; });
  EXPECT_EQ(codes, 1);

  const np::RelaySession at = device_->poll_session(id);
  approver_->post_approver_params(id, crypto::pairing::bytes_of(approver_side_.params_body()), at.generation);
  for (int i = 0; i < 4 && controller_->presentation_state() != "compare"; ++i) tick();
  ASSERT_EQ(controller_->presentation_state(), "compare");
  const auto prints = std::count_if(log_->entries.begin(), log_->entries.end(),
                                    [](const std::string& e) { return e.rfind("fingerprint:", 0) == 0; });
  EXPECT_EQ(prints, 1);

  EXPECT_EQ(controller_->confirm(true), ConfirmationResult::accepted());
  settle();
  ASSERT_EQ(controller_->presentation_state(), "awaiting_transfer");
  const crypto::pairing::BuiltTransfer built = approver_side_.transfer(device_->poll_session(id), clocks_.wall);
  const np::RelaySession before = device_->poll_session(id);
  approver_->post_transfer(id, crypto::pairing::bytes_of(built.payload), before.generation, built.auth, ndt::kKid,
                           built.h, core::uuid7(), approver_->pre_refresh());
  for (int i = 0; i < 4 && !log_->has("installed"); ++i) tick();
  settle();

  EXPECT_TRUE(log_->has("state:installed"));
  EXPECT_TRUE(log_->has("installed"));
  EXPECT_EQ(installs_, 1);
  EXPECT_EQ(posted("POST", id, "/ack"), 1u);
  EXPECT_TRUE(np::baseline_queued(*secrets(), account(), id));
  EXPECT_TRUE(custody()->read_record(account(), custody::CustodyPurpose::RECOVERY));
  // The lease went back with the run.
  EXPECT_EQ(custody::default_operation_guard().pairing_activity(account()), custody::PairingActivity::CLEAR);
}

TEST_F(RealSessionTest, CancelBeforeAnyAcknowledgementRevokesTheStoredSessionsAndDeletesOnTheRelay) {
  make();
  ASSERT_TRUE(controller_->start_new(account()));
  settle();
  const std::string id = sid();
  const std::string before = np::account_generation(*secrets(), account());
  controller_->cancel();
  settle();
  EXPECT_TRUE(log_->has("state:cancelled"));
  EXPECT_NE(np::account_generation(*secrets(), account()), before);
  EXPECT_FALSE(np::account_generation(*secrets(), account()).empty());
  const auto stored = secrets()->read_row(account(), id);
  ASSERT_TRUE(stored);
  EXPECT_TRUE(stored->secrets_deleted);
  EXPECT_TRUE(np::session_revoked(*secrets(), account(), id));
  EXPECT_EQ(posted("DELETE", id, ""), 1u);
}

TEST_F(RealSessionTest, AResumedAttemptWithoutDeliveryOnlyReconcilesItsReceipt) {
  // Another process got as far as one failed acknowledgement.
  ASSERT_EQ(confirmed().phase, nd::PairingPhase::AWAITING_TRANSFER);
  post_genuine_transfer();
  backend.fail("POST", "/v1/pairing/sessions/{id}/ack", test_support::fake_backend::Fault::problem(503, "x"),
               test_support::fake_backend::Times::kAlways);
  session().advance();
  const std::string id = *session().session_id();
  ASSERT_EQ(row()->ack_attempt_count, 1);
  ASSERT_FALSE(row()->ack_delivered);
  session_.reset();

  make();
  ASSERT_TRUE(controller_->resume(account(), id));
  settle();
  EXPECT_EQ(log_->main(), (std::vector<std::string>{"state:receipt_reconciliation", "failed:receipt_unconfirmed"}));
  EXPECT_TRUE(np::owned_generation(*secrets(), account(), id));
  tick();
  tick();
  EXPECT_EQ(posted("POST", id, "/ack"), 1u);
  EXPECT_EQ(log_->count("state:receipt_reconciliation"), 1u);
  EXPECT_EQ(controller_->presentation_state(), "receipt_reconciliation");
}

TEST_F(RealSessionTest, AnInstalledSessionNotYetHandedOverIsHandedOverOnResume) {
  ASSERT_EQ(confirmed().phase, nd::PairingPhase::AWAITING_TRANSFER);
  post_genuine_transfer();
  ASSERT_EQ(session().advance().phase, nd::PairingPhase::INSTALLED);
  const std::string id = *session().session_id();
  np::mark_controller_owned(*secrets(), account(), id);
  session_.reset();

  make();
  ASSERT_TRUE(controller_->resume(account(), id));
  settle();
  EXPECT_EQ(installs_, 1);
  EXPECT_TRUE(log_->has("installed"));
  EXPECT_TRUE(np::baseline_queued(*secrets(), account(), id));

  // Recorded: the next controller does not hand it over again.
  controller_.reset();
  installs_ = 0;
  make();
  ASSERT_TRUE(controller_->resume(account(), id));
  settle();
  EXPECT_EQ(installs_, 0);
  EXPECT_TRUE(log_->has("installed"));
}

TEST_F(RealSessionTest, ASessionRevokedByAnEarlierControllerEndsLocallyOnResume) {
  session().create(account(), ndt::kKid);
  const std::string id = *session().session_id();
  np::mark_controller_owned(*secrets(), account(), id);
  session_.reset();
  np::revoke_account(*secrets(), account());
  const auto relay_requests = backend.requests_to("GET", "/v1/pairing/sessions/" + id).size() +
                              backend.requests_to("DELETE", "/v1/pairing/sessions/" + id).size();

  make();
  ASSERT_TRUE(controller_->resume(account(), id));
  settle();
  EXPECT_EQ(controller_->presentation_state(), "failed");
  EXPECT_FALSE(log_->has("installed"));
  EXPECT_EQ(backend.requests_to("GET", "/v1/pairing/sessions/" + id).size() +
                backend.requests_to("DELETE", "/v1/pairing/sessions/" + id).size(),
            relay_requests);
  const auto stored = secrets()->read_row(account(), id);
  ASSERT_TRUE(stored);
  EXPECT_TRUE(stored->secrets_deleted);
}

TEST_F(RealSessionTest, AControllerDroppedWithALiveRunGivesTheAccountsLeaseBack) {
  make();
  ASSERT_TRUE(controller_->start_new(account()));
  settle();
  EXPECT_FALSE(custody::default_operation_guard().acquire(account(), custody::CustodyOperation::RESTORATION));
  controller_.reset();
  const auto lease = custody::default_operation_guard().acquire(account(), custody::CustodyOperation::PAIRING);
  ASSERT_TRUE(lease);
  custody::default_operation_guard().release(account(), *lease);
}

}  // namespace
}  // namespace elvarin::ui::testing
