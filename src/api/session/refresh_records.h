// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace elvarin::api {

// A token-pair generation: the boundary and revision a refresh starts from.
struct RefreshGeneration {
  std::uint64_t boundary = 0;
  std::uint64_t revision = 0;
  friend bool operator==(const RefreshGeneration&, const RefreshGeneration&) = default;
};

// Which kind of failure a refresh flight ended with, enough to rebuild one
// of the same kind for the requests that joined it.
enum class RefreshFailureKind {
  kBackend,    // a backend refusal with a wire status
  kTransport,  // the connection could not be made or broke off
  kTimeout,
  kOperatingSystem,
  kOther,
};

// The outcome of the last failed flight, as scalars only: no failure
// object, request, body or server text is kept.
struct RefreshFailure {
  std::uint64_t attempt = 0;  // the attempt counter when it was recorded
  std::uint64_t boundary = 0;
  std::uint64_t revision = 0;
  std::string type_name;  // the failure's type token
  RefreshFailureKind kind = RefreshFailureKind::kOther;
  std::optional<int> status;  // 100 to 599, else absent
  friend bool operator==(const RefreshFailure&, const RefreshFailure&) = default;
};

// What a request saw of the refresh bookkeeping when it began.
struct RefreshObservation {
  std::uint64_t attempt = 0;
  bool outstanding = false;
};

// An access token with the generation it belongs to. Holds a secret: never
// print or log it.
struct TokenSnapshot {
  std::string access_token;
  std::uint64_t boundary = 0;
  std::uint64_t revision = 0;
};

// Throws to cancel the operation that calls it; anything it throws
// propagates unchanged.
using CancellationCheck = std::function<void()>;

}  // namespace elvarin::api
