// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>

#include "api/client/elvarin_client.h"
#include "api/session/token_store.h"
#include "net/curl_transport.h"
#include "support/fake_backend/fake_backend.h"

namespace elvarin::bench {

// The fake backend's signed-in pair, as the client stores it.
inline api::TokenPair seeded_pair(test_support::fake_backend::FakeBackend& backend) {
  const auto tokens = backend.accounts().seeded().tokens;
  return api::TokenPair{tokens.access_token, tokens.refresh_token, std::chrono::seconds(tokens.expires_in)};
}

// A client of the fake backend over the libcurl transport, signed in.
inline api::ElvarinClient signed_in_client(test_support::fake_backend::FakeBackend& backend,
                                           api::Seconds timeout = api::DEFAULT_TIMEOUT) {
  api::ClientOptions options;
  options.base_url = backend.base_url();
  options.token_store = std::make_shared<api::InMemoryTokenStore>(seeded_pair(backend));
  options.transport = [] { return std::make_unique<net::CurlTransport>(); };
  options.timeout = timeout;
  return api::ElvarinClient(options);
}

}  // namespace elvarin::bench
