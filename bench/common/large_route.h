// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <cstdint>

#include "support/fake_backend/fake_backend.h"

namespace elvarin::bench {

// Adds GET /v1/large answering `bytes` of body on every request.
inline void add_large_route(test_support::fake_backend::FakeBackend& backend, std::uint64_t bytes) {
  backend.route("GET", "/v1/large", [](const test_support::fake_backend::RouteRequest&) {
    return test_support::fake_backend::RouteResponse{200, {{"Content-Type", "application/octet-stream"}}, {}};
  });
  backend.fail("GET", "/v1/large", test_support::fake_backend::Fault::oversized_body(bytes),
               test_support::fake_backend::Times::kAlways);
}

}  // namespace elvarin::bench
