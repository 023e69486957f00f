// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "api/routes/key_routes.h"
#include "api/routes/key_routes_client.h"
#include "api_errors/errors.h"
#include "client_test_support.h"
#include "support/fake_backend/key_store.h"

namespace elvarin::api {

// A coordinator that counts its prompts and answers as scripted.
class CountingReauthentication final : public ReauthenticationCoordinator {
 public:
  bool reauthenticate() override {
    ++prompts;
    return answer();
  }
  std::function<bool()> answer = [] { return true; };
  std::atomic<int> prompts{0};
};

// The message of the core::ValueError `call` raises; empty, and a test
// failure, when it raises nothing or something else.
inline std::string value_error_text(const std::function<void()>& call) {
  const auto error = raised<core::ValueError>(call);
  return error ? error->message() : std::string();
}

// The seeded account signed in on a running fake backend, its client over
// libcurl with a counting re-authentication coordinator, and the key routes
// over that client.
class KeyRoutesBackendTest : public BackendClientTest {
 protected:
  using Data = test_support::fake_backend::KeyStore::Data;

  void SetUp() override {
    BackendClientTest::SetUp();
    rebuild_client(true);
  }

  // A fresh client; without a coordinator the step-up refusal is final.
  void rebuild_client(bool with_coordinator) {
    routes.reset();
    pipeline.reset();
    ClientOptions built = options();
    if (with_coordinator) built.reauthentication = reauth;
    client = std::make_shared<ElvarinClient>(std::move(built));
    pipeline = std::make_unique<KeyClientPipeline>(client);
    routes = std::make_unique<KeyRoutes>(*pipeline);
  }

  static std::string account_id() { return test_support::fake_backend::AccountStore::kSeededId; }
  std::uint64_t boundary() const { return client->credential_boundary(); }
  template <class F>
  decltype(auto) keys(F&& f) {
    return backend.keys().with(std::forward<F>(f));
  }
  test_support::fake_backend::KeyStore::Account account() {
    return keys([](Data& data) { return data.accounts[account_id()]; });
  }

  std::shared_ptr<CountingReauthentication> reauth = std::make_shared<CountingReauthentication>();
  std::shared_ptr<ElvarinClient> client;
  std::unique_ptr<KeyClientPipeline> pipeline;
  std::unique_ptr<KeyRoutes> routes;
};

}  // namespace elvarin::api
