// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "api/client/elvarin_client.h"
#include "api/routes/account_client_pipeline.h"
#include "api/routes/account_routes.h"
#include "api/routes/auth_routes.h"
#include "api/routes/auth_two_factor_routes.h"
#include "api/routes/device_routes.h"
#include "api/session/token_store.h"
#include "client_test_support.h"
#include "support/fake_backend/fake_backend.h"
#include "support/fake_backend/totp.h"

namespace elvarin::api {

// A running fake backend and a signed-out client on it, over libcurl.
class RoutesBackendTest : public ::testing::Test {
 protected:
  void SetUp() override {
    backend.start();
    ClientOptions options;
    options.base_url = backend.base_url();
    options.token_store = store;
    options.timeout = Seconds(10.0);
    options.transport = curl_transport();
    client = std::make_shared<ElvarinClient>(std::move(options));
    pipeline = std::make_shared<AccountClientPipeline>(client);
  }
  void TearDown() override { backend.stop(); }

  test_support::fake_backend::AuthLedger& ledger() { return backend.accounts().auth(); }
  std::string seeded_email() const { return test_support::fake_backend::AccountStore::kSeededEmail; }
  std::string seeded_password() const { return test_support::fake_backend::AccountStore::kSeededPassword; }
  std::uint64_t boundary() const { return client->credential_boundary(); }
  std::uint64_t revision() const { return client->coordinator()->revision(); }

  // Turns two-factor on for the seeded account; returns its secret.
  std::string enable_totp() {
    const std::string secret = test_support::fake_backend::random_totp_secret();
    ledger().with([&](test_support::fake_backend::AuthLedger::Data& data) {
      data.security[test_support::fake_backend::AccountStore::kSeededId].totp_secret = secret;
    });
    return secret;
  }
  std::string code_for(const std::string& secret, int steps_ahead = 0) {
    return test_support::fake_backend::totp_code(
        secret, test_support::fake_backend::totp_step(std::chrono::system_clock::now()) + steps_ahead);
  }
  // Signs the seeded account in with its password.
  void sign_in() { std::get<TokenPair>(AuthRoutes(*pipeline).login(seeded_email(), seeded_password())); }

  test_support::fake_backend::FakeBackend backend;
  std::shared_ptr<InMemoryTokenStore> store = std::make_shared<InMemoryTokenStore>();
  std::shared_ptr<ElvarinClient> client;
  std::shared_ptr<AccountClientPipeline> pipeline;
};

}  // namespace elvarin::api
