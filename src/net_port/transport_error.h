// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <string_view>

#include "core/error.h"

namespace elvarin::net {

// Why a request did not complete at the transport level. Closed set: the
// pipeline switches on it, never on the message.
enum class TransportFailure {
  kResolve,           // the host name did not resolve
  kConnect,           // the TCP connection (or the proxy) could not be opened
  kTls,               // handshake, certificate or TLS record failure
  kTimeout,           // connect, idle or total time-out elapsed
  kAborted,           // abort_in_flight() shut the request's socket down
  kSend,              // the connection failed while the request was written
  kReceive,           // the connection failed or was dropped while reading
  kProtocol,          // the answer was not well-formed HTTP
  kBadContentLength,  // a Content-Length that is not a non-negative integer
  kOther,
};

// Stable token of a failure kind, for diagnostics ("connect", "timeout", ...).
std::string_view to_token(TransportFailure failure) noexcept;

// A request that failed below HTTP. The message is fixed per kind and never
// names the URL, a header or any received byte: query strings can carry
// content and headers carry credentials.
class TransportError : public core::Error {
 public:
  explicit TransportError(TransportFailure failure);

  TransportFailure failure() const noexcept { return failure_; }
  std::string_view type_token() const noexcept override { return "TransportError"; }

  // The fixed message of each kind.
  static std::string_view message_for(TransportFailure failure) noexcept;

 private:
  TransportFailure failure_;
};

}  // namespace elvarin::net
