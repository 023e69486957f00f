// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include <gtest/gtest.h>

#include <QObject>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "api/client_test_support.h"
#include "core/uuid7.h"
#include "pairing/discovery/pending_pairing_coordinator.h"
#include "pairing/relay/relay_client.h"
#include "pairing/relay/relay_timing.h"
#include "ui/pairing/discovery_qt_ports.h"
#include "ui_kit/mutation_queue.h"
#include "ui_kit/thread_test_app.h"

namespace elvarin::ui {
namespace {

namespace ep = elvarin::pairing;
using test_support::fake_backend::AccountStore;
using thread_testing::application;
using thread_testing::pump_until;

// The backend client as discovery's client port; its clones are the worker's.
class BackendClientPort final : public ep::DiscoveryClientPort {
 public:
  explicit BackendClientPort(std::shared_ptr<api::ElvarinClient> client) : client_(std::move(client)) {}
  ep::CredentialFence credential_boundary() override {
    return {1, static_cast<std::int64_t>(client_->credential_boundary())};
  }
  std::unique_ptr<ep::AuthenticatedTransport> clone_for_thread() override {
    struct Clone final : ep::AuthenticatedTransport {
      explicit Clone(api::ElvarinClient c) : client(std::move(c)), transport(client) {}
      api::Response request(std::string_view m, std::string_view p, const api::RequestOptions& o) override {
        return transport.request(m, p, o);
      }
      void refresh(bool pairing_refresh) override { transport.refresh(pairing_refresh); }
      std::int64_t credential_boundary() override { return transport.credential_boundary(); }
      api::ElvarinClient client;
      ep::ClientRelayTransport transport;
    };
    return std::make_unique<Clone>(client_->clone_for_thread());
  }

 private:
  std::shared_ptr<api::ElvarinClient> client_;
};

// Discovery as the window runs it: the coordinator on the GUI thread, its
// lists and stops on the pairing worker's queue, its wakes on timers.
class DiscoveryOverQtTest : public api::BackendClientTest {
 protected:
  void SetUp() override {
    application();
    api::BackendClientTest::SetUp();
    client_ = std::make_shared<api::ElvarinClient>(client());
    queue_ = new MutationQueue(&owner_);
    ep::DiscoveryPorts ports;
    ports.client = std::make_shared<BackendClientPort>(client_);
    ports.readiness = [](const std::string&) { return ep::PairingReadiness{ep::PairingEligibility::ELIGIBLE, false}; };
    install_discovery_qt_ports(ports, queue_, &owner_);
    ports.clock = [] { return ep::monotonic_now(); };
    ports.wall_clock = [] { return ep::wall_now(); };
    ports.jitter = [] { return 0.0; };
    coordinator_ = std::make_unique<ep::PendingPairingCoordinator>(
        std::string(AccountStore::kSeededId), std::move(ports), [this](bool pending) { published_.push_back(pending); },
        [this](const ep::DenyOutcome& outcome) { outcomes_.push_back(outcome); });
  }
  void TearDown() override {
    coordinator_.reset();
    queue_->shutdown();
    pump_until([&] { return queue_->thread_handle() == nullptr; });
    client_.reset();
    api::BackendClientTest::TearDown();
  }
  std::string create() {
    ep::PairingRelayClient device(std::make_shared<ep::ClientRelayTransport>(*client_));
    const std::string id = core::uuid7();
    device.create_session(id, AccountStore::kSeededId, "0190a5d1-7c2e-7b4b-8f00-3c5d7e8f9a02",
                          ep::Bytes(32, std::byte{1}), ep::Bytes(32, std::byte{9}),
                          ep::wall_now() + std::chrono::seconds(300));
    return id;
  }

  QObject owner_;
  MutationQueue* queue_ = nullptr;
  std::shared_ptr<api::ElvarinClient> client_;
  std::vector<bool> published_;
  std::vector<ep::DenyOutcome> outcomes_;
  std::unique_ptr<ep::PendingPairingCoordinator> coordinator_;
};

TEST_F(DiscoveryOverQtTest, FindsAWaitingDeviceAndDenyAllStopsItThroughTheWorker) {
  const std::string id = create();
  coordinator_->update(true, false);
  ASSERT_TRUE(pump_until([&] { return coordinator_->has_pending(); }));
  coordinator_->deny_all();
  ASSERT_TRUE(pump_until([&] { return !outcomes_.empty(); }));
  EXPECT_EQ(outcomes_[0], (ep::DenyOutcome{1, 0, 0}));
  EXPECT_EQ(backend.requests_to("DELETE", "/v1/pairing/sessions/" + id).size(), 1u);
  EXPECT_EQ(published_, (std::vector<bool>{true, false}));
}

}  // namespace
}  // namespace elvarin::ui
