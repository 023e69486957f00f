// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include <gtest/gtest.h>

#include <QLabel>
#include <QPushButton>
#include <QWidget>
#include <chrono>
#include <memory>
#include <string>

#include "api/client_test_support.h"
#include "core/uuid7.h"
#include "pairing/discovery/pending_pairing_coordinator.h"
#include "pairing/relay/relay_client.h"
#include "pairing/relay/relay_timing.h"
#include "ui/pairing/discovery_qt_ports.h"
#include "ui/pairing/pending_pairing_banner.h"
#include "ui_kit/mutation_queue.h"
#include "ui_kit/thread_test_app.h"

namespace elvarin::ui {
namespace {

namespace ep = elvarin::pairing;
using test_support::fake_backend::AccountStore;
using thread_testing::application;
using thread_testing::pump_until;

// Lends the test's client to the discovery coordinator. The shared pointer keeps the client alive
// as long as the port is held, and work on another thread gets a clone instead of the client
// itself.
class ClientPort final : public ep::DiscoveryClientPort {
 public:
  explicit ClientPort(std::shared_ptr<api::ElvarinClient> client) : client_(std::move(client)) {}
  ep::CredentialFence credential_boundary() override {
    // The first part is fixed, so in these tests the fence can move only through the client's own
    // credential boundary.
    return {1, static_cast<std::int64_t>(client_->credential_boundary())};
  }
  std::unique_ptr<ep::AuthenticatedTransport> clone_for_thread() override {
    struct Clone final : ep::AuthenticatedTransport {
      // The transport is constructed from the client member, not from the parameter, which has
      // been moved from by then. For this the client must be declared before the transport, since
      // members are initialised in declaration order.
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

// The banner over the real discovery coordinator: a waiting device raises
// it, and "This wasn't me" stops the request on the relay.
class PendingPairingBannerOverRelayTest : public api::BackendClientTest {
 protected:
  // The application comes before the first widget, and the base class is set up before client() is
  // called. The queue and the banner are children of the window, which is why they are held as
  // plain pointers and not deleted here.
  void SetUp() override {
    application();
    api::BackendClientTest::SetUp();
    client_ = std::make_shared<api::ElvarinClient>(client());
    window_ = std::make_unique<QWidget>();
    queue_ = new MutationQueue(window_.get());
    banner_ = new PendingPairingBanner([] {}, [] {}, [] {}, window_.get());
    ep::DiscoveryPorts ports;
    ports.client = std::make_shared<ClientPort>(client_);
    ports.readiness = [](const std::string&) { return ep::PairingReadiness{ep::PairingEligibility::ELIGIBLE, false}; };
    // The port set is completed step by step and then moved into the coordinator, so a port added
    // later in this function would not reach it.
    install_discovery_qt_ports(ports, queue_, window_.get());
    ports.clock = [] { return ep::monotonic_now(); };
    ports.wall_clock = [] { return ep::wall_now(); };
    ports.jitter = [] { return 0.0; };
    coordinator_ = std::make_unique<ep::PendingPairingCoordinator>(
        std::string(AccountStore::kSeededId), std::move(ports),
        [this](bool) {
          // The coordinator is built before the binding and outlives it in TearDown, so either
          // callback may run while there is no binding.
          if (binding_) binding_->pending_changed();
        },
        [this](const ep::DenyOutcome& outcome) {
          if (binding_) binding_->denied(outcome);
        });
    // A window that is in front, unblocked and idle. Readiness is answered within the call itself,
    // so only the relay's side of the test has to be waited for.
    PendingPairingHost host{[] { return true; },
                            [] { return false; },
                            [] { return false; },
                            [](std::function<void(const ep::PairingReadiness&)> done) {
                              done({ep::PairingEligibility::ELIGIBLE, false});
                            },
                            [] {},
                            [](std::function<void(bool)> done) { done(false); },
                            [] {},
                            [] { return ep::monotonic_now(); },
                            [] { return 0.0; }};
    // These lambdas look up coordinator_ when they are called, so the binding must be gone before
    // the coordinator is.
    PendingPairingRequests requests{[this] { return coordinator_->has_pending(); }, [this] { coordinator_->not_now(); },
                                    [this] { coordinator_->deny_all(); },
                                    [this](bool foreground, bool locked) { coordinator_->update(foreground, locked); }};
    binding_ = std::make_unique<PendingPairingBinding>(*banner_, window_.get(), host, requests);
    window_->show();
  }
  // The binding goes first because its requests call the coordinator. The queue is then shut down,
  // and events are pumped until its thread handle is null, before the window deletes the queue as
  // its child.
  void TearDown() override {
    binding_.reset();
    coordinator_.reset();
    queue_->shutdown();
    pump_until([&] { return queue_->thread_handle() == nullptr; });
    window_.reset();
    client_.reset();
    api::BackendClientTest::TearDown();
  }
  // Plays the new device: it creates a waiting session for the seeded account with a time limit
  // 300 seconds ahead. The id is fresh on each call and is returned so that the test can find the
  // matching DELETE request.
  std::string create() {
    ep::PairingRelayClient device(std::make_shared<ep::ClientRelayTransport>(*client_));
    const std::string id = core::uuid7();
    device.create_session(id, AccountStore::kSeededId, "0190a5d1-7c2e-7b4b-8f00-3c5d7e8f9a02",
                          ep::Bytes(32, std::byte{1}), ep::Bytes(32, std::byte{9}),
                          ep::wall_now() + std::chrono::seconds(300));
    return id;
  }

  std::shared_ptr<api::ElvarinClient> client_;
  std::unique_ptr<QWidget> window_;
  MutationQueue* queue_ = nullptr;
  PendingPairingBanner* banner_ = nullptr;
  std::unique_ptr<ep::PendingPairingCoordinator> coordinator_;
  std::unique_ptr<PendingPairingBinding> binding_;
};

TEST_F(PendingPairingBannerOverRelayTest, AWaitingDeviceRaisesTheBannerAndThisWasntMeStopsIt) {
  const std::string id = create();
  // The binding tells the coordinator the window is in front.
  binding_->refresh();
  // Finding the request takes a round trip through the coordinator, so the banner comes up some
  // time after the refresh.
  ASSERT_TRUE(pump_until([&] { return banner_->isVisible(); }));
  banner_->not_me_button()->click();
  ASSERT_NE(binding_->confirmation(), nullptr);
  binding_->confirmation()->stop_button()->click();
  ASSERT_TRUE(pump_until([&] {
    // The card may not exist yet, and at first it can carry another text, so the wait checks for
    // the card before it reads the message.
    return binding_->card() && binding_->card()->message()->text() == QStringLiteral("Waiting requests stopped.");
  }));
  // Exactly one DELETE for this session: the stop reached the relay, and it was not sent twice.
  EXPECT_EQ(backend.requests_to("DELETE", "/v1/pairing/sessions/" + id).size(), 1u);
  EXPECT_TRUE(pump_until([&] { return !banner_->isVisible(); }));
  // The user learns that requests were stopped, but the session id stays out of the text.
  EXPECT_FALSE(binding_->card()->message()->text().contains(QString::fromStdString(id)));
}

}  // namespace
}  // namespace elvarin::ui
