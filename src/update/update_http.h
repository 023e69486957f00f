// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <string_view>

#include "net_port/http_message.h"
#include "net_port/http_transport.h"

namespace elvarin::update {

// The transport an update request goes through: the caller's, or a network
// transport of its own that is closed when the lease ends, whatever happened.
class TransportLease {
 public:
  explicit TransportLease(net::HttpTransport* injected);
  ~TransportLease();
  TransportLease(const TransportLease&) = delete;
  TransportLease& operator=(const TransportLease&) = delete;

  net::HttpTransport& transport() noexcept { return *transport_; }

 private:
  std::unique_ptr<net::HttpTransport> owned_;
  net::HttpTransport* transport_;
};

// A GET that asks for the body as stored ("Accept-Encoding: identity"),
// carries no credentials and waits at most `timeout` to connect and between
// bytes. The transport never follows redirects.
net::HttpRequest update_get(std::string url, std::chrono::milliseconds timeout);

// True when the answer's body is not content-encoded: no Content-Encoding,
// or only "identity" (blanks and letter case aside).
bool is_identity_encoded(const net::ResponseHead& head);

}  // namespace elvarin::update
