// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <filesystem>
#include <optional>

#include "net/curl_handles.h"
#include "net/socket_registry.h"
#include "net_port/http_transport.h"

namespace elvarin::net {

struct CurlTransportOptions {
  // Certificates trusted for TLS; absent means the system's default set.
  // Verification of the peer and of its host name is always on.
  std::optional<std::filesystem::path> ca_bundle;
};

// The network transport over libcurl. One easy handle per transport object
// is its connection pool: successive requests reuse a kept-alive
// connection. HTTP/1.1 only, so one request owns one socket at a time.
//
// What it does and does not do:
// - sends "Accept-Encoding: identity" (replacing a caller's value) and
//   never content-decodes: a gzip answer reaches the handler as sent;
// - never follows redirects; http and https only;
// - routes through a proxy as the standard variables (http_proxy,
//   https_proxy, no_proxy) say, which libcurl reads itself;
// - never turns on libcurl's verbose output or debug callback, and no
//   error text carries the URL (query strings can hold content);
// - refuses a malformed Content-Length before any body byte is handed on;
// - sends each request once: when a kept-alive connection turns out dead
//   before answering, the exchange fails (kReceive) instead of libcurl
//   sending it again on a new connection.
//
// RequestObserver coverage. on_dispatch: before anything is resolved or
// connected. on_socket_operation(kWrite): before the request head is
// written (once connected, TLS done) and before each piece of the request
// body is handed to libcurl. on_socket_operation(kRead): as each header
// line and each body piece arrives, before it is handed on. Not covered
// one by one: the TLS handshake records and a proxy's CONNECT exchange
// (they carry no request data), and the reads libcurl makes while waiting
// for data; a read or write blocked in the kernel is interrupted by
// abort_in_flight() instead.
//
// Thread: one thread at a time calls send and close; abort_in_flight may
// be called from any thread.
class CurlTransport final : public HttpTransport {
 public:
  explicit CurlTransport(CurlTransportOptions options = {});
  ~CurlTransport() override;
  CurlTransport(const CurlTransport&) = delete;
  CurlTransport& operator=(const CurlTransport&) = delete;

  ExchangeEnd send(const HttpRequest& request, ResponseHandler& handler) override;
  void abort_in_flight() noexcept override;
  void close() override;
  bool is_network() const noexcept override { return true; }

 private:
  CurlTransportOptions options_;
  // Declared before easy_: pooled connections close their sockets through
  // it when the handle goes.
  SocketRegistry sockets_;
  CurlEasy easy_;
};

}  // namespace elvarin::net
