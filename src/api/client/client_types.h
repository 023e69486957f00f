// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "api_errors/api_error.h"
#include "core/json/json.h"
#include "net_port/http_message.h"
#include "net_port/http_transport.h"
#include "sealing_vocabulary/authority_snapshot.h"
#include "sealing_vocabulary/classify_request.h"

namespace elvarin::api {

// One answer of the request pipeline. Without a route cap the body is the
// whole answer; with one (the bounded form), `max_bytes` is the ceiling the
// body was admitted under and the body is the very buffer that was filled
// while reading. A 2xx answer read into a sink has an empty body.
struct Response {
  int status = 0;
  net::HttpHeaders headers;
  std::string body;
  std::optional<std::size_t> max_bytes;
};

// Receives each piece of a 2xx body as it arrives, on the sending thread.
// Whatever it throws ends the request and reaches the caller unchanged.
using ResponseSink = std::function<void(std::string_view chunk)>;

// Makes the HTTP transport of one client object (its connection pool).
// Called on the client's thread, once per pool.
using TransportFactory = std::function<std::unique_ptr<net::HttpTransport>()>;

// Which account and field authority hold for a credential boundary.
using AuthorityReader = std::function<sealing::AuthoritySnapshot(std::uint64_t credential_boundary)>;

// Told of an authoritative content-mode record; its failures reach the caller.
using ContentModeObserver = std::function<void(const core::json::Value& record)>;

// Told of a "sealing_not_started" refusal with (account id, reason); its
// failures are swallowed.
using SealingRefusalCallback =
    std::function<void(const std::optional<std::string>& account_id, const std::optional<std::string>& reason)>;

// The sleep of the chunk retry loop.
using SleepFunction = std::function<void(Seconds)>;

// Completes a fresh password proof: true when done, false on cancellation
// or refusal. True never authorises a hand-over by itself: a re-authentication
// that replaces the session moves the credential boundary.
class ReauthenticationCoordinator {
 public:
  virtual ~ReauthenticationCoordinator() = default;
  virtual bool reauthenticate() = 0;
};

// The account a client knows, valid only while its boundary is current.
struct AccountBinding {
  std::uint64_t credential_boundary = 0;
  std::optional<std::string> account_id;
};

// The arguments of one pipeline call beside method and path.
struct RequestOptions {
  std::optional<core::json::Value> json;         // sent as application/json
  std::optional<std::string> content;            // raw body bytes, when no JSON body
  std::optional<sealing::RequestParams> params;  // query parameters
  net::HttpHeaders headers;                      // the caller's; they win over defaults
  bool authenticated = true;
  bool allow_refresh = true;
  // A boundary captured earlier: the request refuses to go out under another.
  std::optional<std::uint64_t> credential_boundary;
  // The body ceiling of this one request, in bytes, in place of the global cap.
  std::optional<std::size_t> route_cap;
  ResponseSink sink;
};

}  // namespace elvarin::api
