// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "api/client/elvarin_client.h"
#include "api/session/token_store.h"
#include "net/curl_transport.h"
#include "support/fake_backend/fake_backend.h"
#include "support/raised.h"

namespace elvarin::api {

// Hands one shared transport to every pool that asks, so a test sees the
// requests of all clones in one place.
class ForwardingTransport final : public net::HttpTransport {
 public:
  explicit ForwardingTransport(std::shared_ptr<net::HttpTransport> target) : target_(std::move(target)) {}
  net::ExchangeEnd send(const net::HttpRequest& request, net::ResponseHandler& handler) override {
    return target_->send(request, handler);
  }
  void abort_in_flight() noexcept override { target_->abort_in_flight(); }
  void close() override { target_->close(); }
  bool is_network() const noexcept override { return target_->is_network(); }

 private:
  std::shared_ptr<net::HttpTransport> target_;
};

inline TransportFactory shared_transport(std::shared_ptr<net::HttpTransport> target) {
  return [target] { return std::make_unique<ForwardingTransport>(target); };
}

inline TransportFactory curl_transport() {
  return [] { return std::make_unique<net::CurlTransport>(); };
}

using test_support::raised;

// A running fake backend and a store seeded with its signed-in pair.
class BackendClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    backend.start();
    store = std::make_shared<InMemoryTokenStore>(seeded_pair());
  }
  void TearDown() override { backend.stop(); }

  TokenPair seeded_pair() {
    const auto tokens = backend.accounts().seeded().tokens;
    return TokenPair{tokens.access_token, tokens.refresh_token, std::chrono::seconds(tokens.expires_in)};
  }

  ClientOptions options() {
    ClientOptions built;
    built.base_url = backend.base_url();
    built.token_store = store;
    built.timeout = Seconds(10.0);
    built.transport = curl_transport();
    return built;
  }
  ElvarinClient client() { return ElvarinClient(options()); }

  test_support::fake_backend::FakeBackend backend;
  std::shared_ptr<InMemoryTokenStore> store;
};

}  // namespace elvarin::api
