// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <memory>

#include "api/client/egress_transport.h"
#include "api/client/elvarin_client.h"
#include "net_port/http_message.h"

namespace elvarin::api {

// The pooled HTTP client of one client object: its fenced transport and
// the default headers, the version read when the pool was built.
struct ElvarinClient::Pool {
  std::unique_ptr<EgressTransport> transport;
  net::HttpHeaders default_headers;
};

// What the wire step sends: built by the pipeline, read by bounded_request.
struct ElvarinClient::WireRequest {
  std::string_view method;
  std::string_view path;
  std::string url;
  net::HttpHeaders headers;  // the caller's, with Authorization and Content-Type set
  std::string_view body;
  std::vector<sealing::FieldKind> fields;
  std::uint64_t boundary = 0;
  bool latch_exempt = false;  // a pairing path or the exempt refresh
  std::optional<std::size_t> route_cap;
  const ResponseSink* sink = nullptr;
};

}  // namespace elvarin::api
