// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "api/client_test_support.h"
#include "core/uuid7.h"
#include "pairing/discovery/discovery_fixtures.h"
#include "pairing/discovery/pending_pairing_coordinator.h"
#include "support/fake_backend/pairing_relay_store.h"

namespace elvarin::pairing {
namespace {

using test_support::fake_backend::AccountStore;
using test_support::fake_backend::Fault;

// The backend client of this thread as discovery's client port.
class BackendClientPort : public DiscoveryClientPort {
 public:
  // The client is held by reference, so it must outlive the port.
  explicit BackendClientPort(api::ElvarinClient& client) : client_(client) {}
  // The first part of the fence is fixed at 1, so only the client's own boundary can move it here.
  CredentialFence credential_boundary() override { return {1, ClientRelayTransport(client_).credential_boundary()}; }
  std::unique_ptr<AuthenticatedTransport> clone_for_thread() override {
    return std::make_unique<ClientRelayTransport>(client_);
  }

 private:
  api::ElvarinClient& client_;
};

// Runs the coordinator against the fake backend. device_ plays the waiting device that creates
// sessions, the harness supplies the worker, timer and delivery loop, and the two vectors record
// what the coordinator reports.
class DiscoveryOverBackendTest : public api::BackendClientTest {
 protected:
  void SetUp() override {
    api::BackendClientTest::SetUp();
    backend_client_ = std::make_unique<api::ElvarinClient>(client());
    device_ = std::make_unique<PairingRelayClient>(std::make_shared<ClientRelayTransport>(*backend_client_));
    // The sessions below expire relative to the real time, so the harness must leave its fixed
    // date for the same clock.
    harness_.wall = wall_now();
    coordinator_ = std::make_unique<PendingPairingCoordinator>(
        std::string(AccountStore::kSeededId), harness_.ports(std::make_shared<BackendClientPort>(*backend_client_)),
        [this](bool pending) { published_.push_back(pending); },
        [this](const DenyOutcome& outcome) { outcomes_.push_back(outcome); });
  }
  // Objects go in reverse order of use: the coordinator and the device both rest on
  // backend_client_, which goes before the base fixture.
  void TearDown() override {
    coordinator_.reset();
    device_.reset();
    backend_client_.reset();
    api::BackendClientTest::TearDown();
  }
  std::string create() {
    const auto id = core::uuid7();
    device_->create_session(id, AccountStore::kSeededId, "0190a5d1-7c2e-7b4b-8f00-3c5d7e8f9a02",
                            Bytes(32, std::byte{1}), Bytes(32, std::byte{9}), wall_now() + std::chrono::seconds(300));
    return id;
  }
  std::size_t lists() { return backend.requests_to("GET", "/v1/pairing/sessions").size(); }

  std::unique_ptr<api::ElvarinClient> backend_client_;
  std::unique_ptr<PairingRelayClient> device_;
  testing::DiscoveryHarness harness_;
  std::vector<bool> published_;
  std::vector<DenyOutcome> outcomes_;
  std::unique_ptr<PendingPairingCoordinator> coordinator_;
};

TEST_F(DiscoveryOverBackendTest, FindsAWaitingDeviceAndDenyAllStopsEveryOne) {
  const auto first = create();
  const auto second = create();
  coordinator_->update(true, false);
  // Advancing to the present moment moves no time; it fires the wake that is already due and runs
  // the listing it queued.
  harness_.advance(harness_.now);
  EXPECT_TRUE(coordinator_->has_pending());

  coordinator_->deny_all();
  // deny_all only queues its work, so the deletes and the outcome happen while the harness
  // settles.
  harness_.settle();
  ASSERT_EQ(outcomes_.size(), 1u);
  EXPECT_EQ(outcomes_[0], (DenyOutcome{2, 0, 0}));
  EXPECT_EQ(backend.requests_to("POST", "/v1/auth/refresh").size(), 1u) << "one pre-refresh before the deletes";
  for (const auto& id : {first, second})
    EXPECT_EQ(backend.requests_to("DELETE", "/v1/pairing/sessions/" + id).size(), 1u);
  // One true when the sessions are found and one false when they are gone; a repeated value would
  // fail here.
  EXPECT_EQ(published_, (std::vector<bool>{true, false}));
}

TEST_F(DiscoveryOverBackendTest, AThrottlingRelayWithARetryAfterOfADayDelaysTheNextListByMinutes) {
  create();
  auto throttled = test_support::fake_backend::problem_response(429, "pairing_rate_limited", "Slow down");
  throttled.headers.emplace_back("Retry-After", "86400");
  backend.fail("GET", "/v1/pairing/sessions", Fault::respond(throttled));
  coordinator_->update(true, false);
  harness_.advance(harness_.now);
  EXPECT_FALSE(coordinator_->has_pending());
  ASSERT_TRUE(harness_.armed());
  // The relay asks for 86400 seconds, but the next wake is 180 seconds away. The harness's fixed
  // jitter keeps the figure exact.
  EXPECT_DOUBLE_EQ(harness_.armed()->due - harness_.now, 180.0);
  coordinator_->deny_all();
  // There is no settle before this check, so the blocked outcome is reported directly from
  // deny_all.
  ASSERT_EQ(outcomes_.size(), 1u);
  EXPECT_TRUE(outcomes_[0].blocked_by_retry_after);

  harness_.advance(harness_.now + 180.0);
  // The two lists are the throttled one and this retry; the blocked deny_all sent none.
  EXPECT_EQ(lists(), 2u);
  EXPECT_TRUE(coordinator_->has_pending());
}

}  // namespace
}  // namespace elvarin::pairing
