// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "api_errors/problem_errors.h"
#include "core/uuid7.h"
#include "custody/custody_fixtures.h"
#include "custody/custody_store_fixtures.h"
#include "pairing/new_device/pairing_session.h"
#include "pairing/production/production_pairing_fixtures.h"
#include "pairing/relay/relay_errors.h"
#include "support/fake_backend/pairing_relay_store.h"

namespace elvarin::pairing::testing {
namespace {

using core::json::Value;
using test_support::fake_backend::json_response;

const std::string kSessions = "/v1/pairing/sessions";

struct Port {
  std::string name;
  std::function<void()> call;
};

// Every port but the stop: relay reads and posts, the pre-refresh, the key
// lookup and the session factory.
std::vector<Port> ordinary_ports(ProductionPairing& pairing, PairingRelayClient& relay, const std::string& id) {
  return {{"poll", [&relay, id] { relay.poll_session(id); }},
          {"pending list", [&relay] { relay.pending_sessions(); }},
          {"discover", [&relay] { relay.discover_session(Bytes(32, std::byte{9})); }},
          {"create",
           [&relay] {
             relay.create_session(core::uuid7(), AccountStore::kSeededId, kKid, Bytes(32, std::byte{1}),
                                  Bytes(32, std::byte{8}), wall_now() + std::chrono::seconds(300));
           }},
          {"pre-refresh", [&relay] { relay.pre_refresh(); }},
          {"key lookup", [&pairing] { pairing.key_lookup(AccountStore::kSeededId); }},
          {"session factory", [&pairing, &relay] {
             pairing.session_factory(std::shared_ptr<PairingRelayClient>(&relay, [](PairingRelayClient*) {}),
                                     PollBackoff());
           }}};
}

class ProductionTransportTest : public ProductionPairingTest {
 protected:
  void SetUp() override {
    ProductionPairingTest::SetUp();
    pairing_ = make();
    relay_ = relay_over(pairing_);
    id_ = create_session(*relay_, core::uuid7());
    backend.clear_requests();
  }
  std::string session_path() const { return kSessions + "/" + id_; }
  void expect_every_ordinary_port_refused() {
    for (const Port& port : ordinary_ports(*pairing_, *relay_, id_)) {
      SCOPED_TRACE(port.name);
      EXPECT_THROW(port.call(), PairingBoundaryChangedError);
    }
    EXPECT_EQ(backend.request_count(), 0u) << "refused before anything was sent";
  }
  // A live custody record of the bound account.
  void hold_custody() {
    custody::CustodyRecordFields fields = custody::uk_only_fields();
    fields.account_id = AccountStore::kSeededId;
    pairing_->resources().custody->save(custody::CustodyRecord::make(std::move(fields)));
  }
  bool holds_custody() {
    return pairing_->resources()
        .custody->read_record(AccountStore::kSeededId, custody::CustodyPurpose::RECOVERY)
        .has_value();
  }

  std::shared_ptr<ProductionPairing> pairing_;
  std::shared_ptr<PairingRelayClient> relay_;
  std::string id_;
};

TEST_F(ProductionTransportTest, EveryRequestRunsPinnedToTheBoundCredentialBoundary) {
  EXPECT_TRUE(pairing_->current());
  EXPECT_EQ(pairing_->credential_boundary(), static_cast<std::int64_t>(client_->credential_boundary()));
  const std::size_t connections = backend.connections_accepted();
  EXPECT_EQ(relay_->poll_session(id_).session_id, id_);
  EXPECT_EQ(relay_->poll_session(id_).session_id, id_);
  EXPECT_EQ(backend.connections_accepted() - connections, 2u) << "each request on a clone of its own";
  EXPECT_EQ(relay_->pre_refresh(), pairing_->credential_boundary());
  EXPECT_EQ(refreshes(), 1u);
  relay_->stop_participation(id_);
  EXPECT_EQ(backend.requests_to("DELETE", session_path()).size(), 1u);
}

TEST_F(ProductionTransportTest, APollWithAnExpiredTokenIsRefreshedAndReplayedOnce) {
  backend.accounts().expire_access_token();
  EXPECT_EQ(relay_->poll_session(id_).session_id, id_);
  EXPECT_EQ(backend.requests_to("GET", session_path()).size(), 2u);
  EXPECT_EQ(refreshes(), 1u);
  EXPECT_TRUE(pairing_->current());
}

TEST_F(ProductionTransportTest, ACreatePostOrStopWithAnExpiredTokenFailsWithoutARefresh) {
  const std::vector<Port> sends = {
      {"create", [this] { create_session(*relay_, core::uuid7()); }},
      {"open", [this] { relay_->post_open(id_, Bytes(50, std::byte{3}), 0); }},
      {"stop", [this] { relay_->stop_participation(id_); }},
  };
  for (const Port& send : sends) {
    SCOPED_TRACE(send.name);
    store->save(seeded_pair());
    pairing_ = make();
    relay_ = relay_over(pairing_);
    backend.accounts().expire_access_token();
    backend.clear_requests();
    EXPECT_ANY_THROW(send.call());
    EXPECT_EQ(backend.request_count(), 1u) << "sent once, never replayed";
    EXPECT_EQ(refreshes(), 0u);
    // The client's own rule for an unrefreshed 401 ends the local session,
    // which moves the boundary this composition was bound to.
    EXPECT_FALSE(store->load());
    EXPECT_FALSE(pairing_->current());
  }
}

TEST_F(ProductionTransportTest, AfterInvalidateAPollIsRefusedBeforeAnyRequestWhileAStopStillReachesTheRelay) {
  pairing_->invalidate();
  EXPECT_FALSE(pairing_->current());
  expect_every_ordinary_port_refused();
  EXPECT_NO_THROW(relay_->stop_participation(id_));
  EXPECT_EQ(backend.requests_to("DELETE", session_path()).size(), 1u);
}

TEST_F(ProductionTransportTest, AfterRevokeAStopIsRefusedTooWhileEraseStillErases) {
  hold_custody();
  pairing_->revoke();
  pairing_->invalidate();
  expect_every_ordinary_port_refused();
  EXPECT_THROW(relay_->stop_participation(id_), PairingBoundaryChangedError);
  EXPECT_EQ(backend.request_count(), 0u);
  pairing_->erase_custody();
  EXPECT_FALSE(holds_custody());
}

TEST_F(ProductionTransportTest, AfterTheHostBoundaryMovesEveryPortIsRefusedAndEraseDoesNothing) {
  hold_custody();
  move_host();
  EXPECT_FALSE(pairing_->current());
  expect_every_ordinary_port_refused();
  EXPECT_THROW(relay_->stop_participation(id_), PairingBoundaryChangedError);
  pairing_->erase_custody();
  EXPECT_TRUE(holds_custody());
  EXPECT_EQ(backend.request_count(), 0u);
}

TEST_F(ProductionTransportTest, ASingleAttemptPostPinnedToAnotherBoundaryIsRefusedBeforeSending) {
  const std::int64_t other = pairing_->credential_boundary() + 1;
  EXPECT_THROW(relay_->post_ack(id_, Bytes(64, std::byte{7}), 0, other), PairingBoundaryChangedError);
  EXPECT_EQ(backend.request_count(), 0u);
  EXPECT_TRUE(pairing_->current());
}

TEST_F(ProductionTransportTest, ABoundaryMovedWhileAPostIsOnTheWireDiscardsTheAnswer) {
  backend.route("POST", kSessions, [this](const auto&) {
    move_host();
    return json_response(201, Value::object());
  });
  EXPECT_THROW(create_session(*relay_, core::uuid7()), PairingBoundaryChangedError);
  EXPECT_EQ(backend.requests_to("POST", kSessions).size(), 1u) << "the relay saw it";
}

TEST_F(ProductionTransportTest, ASignOutWhileAPostIsOnTheWireIsABoundaryChangeNotARefusal) {
  backend.route("POST", kSessions, [this](const auto&) {
    client_->coordinator()->clear_session(*store);
    return json_response(201, Value::object());
  });
  EXPECT_THROW(create_session(*relay_, core::uuid7()), PairingBoundaryChangedError);
}

TEST_F(ProductionTransportTest, KeyLookupReadsTheBoundAccountsKeyAndRefusesAnyOther) {
  const Value key{{"key_id", kKid},           {"public_key", "cHVibGlj"},
                  {"uak_public_key", "dWFr"}, {"user_id", AccountStore::kSeededId},
                  {"recovery_revision", 1},   {"wrapped_private_key", Value::object()}};
  EXPECT_THROW(pairing_->key_lookup(AccountStore::kSeededId), api::KeyNotRegisteredError) << "passed on unchanged";
  backend.clear_requests();
  backend.keys().with([&](auto& data) { data.accounts[AccountStore::kSeededId].user_key = key; });
  for (const std::string& other : {custody::kOtherAccount, std::string(" ") + AccountStore::kSeededId}) {
    EXPECT_THROW(pairing_->key_lookup(other), PairingBoundaryChangedError);
  }
  EXPECT_EQ(backend.request_count(), 0u);
  const Value body = pairing_->key_lookup(AccountStore::kSeededId);
  EXPECT_EQ(body.at("key_id"), kKid);
  EXPECT_EQ(body.at("uak_public_key"), "dWFr");
  EXPECT_EQ(backend.requests_to("GET", "/v1/keys/user").size(), 1u);
}

}  // namespace
}  // namespace elvarin::pairing::testing
