// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>

#include "api/client_test_support.h"
#include "pairing/production/production_pairing.h"
#include "pairing/relay/relay_client.h"
#include "security/in_memory_vault.h"
#include "support/temp_dir.h"

namespace elvarin::pairing::testing {

using test_support::fake_backend::AccountStore;

inline const std::string kKid = "0190a5d1-7c2e-7b4b-8f00-3c5d7e8f9a02";

// One composition over the real client and the fake backend, with the
// host's boundary in the test's hands (it also follows the client's
// credential boundary, as the window's probe does), an in-memory custody
// vault counted at each opening and the data folders in a temporary folder.
class ProductionPairingTest : public api::BackendClientTest {
 protected:
  void SetUp() override {
    api::BackendClientTest::SetUp();
    client_ = std::make_shared<api::ElvarinClient>(client());
  }
  void TearDown() override {
    client_.reset();
    api::BackendClientTest::TearDown();
  }

  ProductionPairingBinding binding(const std::string& account = AccountStore::kSeededId) {
    ProductionPairingBinding b;
    b.account = account;
    b.client = client_;
    b.boundary = [this] {
      const std::lock_guard guard(host_lock_);
      HostBoundary now = host_;
      now.credential_boundary = client_->credential_boundary();
      return now;
    };
    b.open_vault = [this] {
      ++vault_opens_;
      return vault_;
    };
    b.revision_provider = [] { return std::optional<new_device::PairedRevision>(); };
    b.custody_folder = temp_.path() / "Elvarin.Custody";
    return b;
  }
  std::shared_ptr<ProductionPairing> make(const std::string& account = AccountStore::kSeededId) {
    return std::make_shared<ProductionPairing>(binding(account));
  }
  std::shared_ptr<PairingRelayClient> relay_over(const std::shared_ptr<ProductionPairing>& pairing) {
    return std::make_shared<PairingRelayClient>(pairing);
  }
  // Another account of record: a sign-out, switch or shutdown to the ports.
  void move_host() {
    const std::lock_guard guard(host_lock_);
    host_.cache_owner = "someone else";
  }

  std::string create_session(PairingRelayClient& relay, const std::string& session_id) {
    relay.create_session(session_id, AccountStore::kSeededId, kKid, Bytes(32, std::byte{1}), Bytes(32, std::byte{9}),
                         wall_now() + std::chrono::seconds(300));
    return session_id;
  }
  std::size_t refreshes() { return backend.requests_to("POST", "/v1/auth/refresh").size(); }

  test_support::TempDir temp_;
  std::shared_ptr<api::ElvarinClient> client_;
  std::shared_ptr<security::InMemoryVault> vault_ = std::make_shared<security::InMemoryVault>();
  std::atomic<int> vault_opens_{0};
  std::mutex host_lock_;
  HostBoundary host_{AccountStore::kSeededId, 1, 0, 0, false};
};

}  // namespace elvarin::pairing::testing
