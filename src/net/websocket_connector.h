// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "net/proxy_route.h"
#include "net/websocket_connection.h"
#include "net/websocket_types.h"

namespace elvarin::net {

// Opens live WebSockets. The port the backend client takes, so tests can
// hand it a fake.
class WebSocketConnector {
 public:
  virtual ~WebSocketConnector() = default;

  // Opens one connection, blocking the calling thread for at most the
  // request's open_timeout. A stop requested through `stop` abandons the
  // opening at once (TransportError kAborted).
  //
  // Failures: core::ValueError for a URL that is not ws/wss or a reserved
  // header; TransportError for resolve, TCP, proxy, TLS, time-out and
  // abort; WebSocketHandshakeError when the server answers without
  // switching protocols; WebSocketError for any other handshake fault.
  virtual std::shared_ptr<WebSocketConnection> connect(const WebSocketRequest& request, std::stop_token stop = {}) = 0;
};

struct BeastWebSocketConnectorOptions {
  // CA certificates (PEM) trusted for wss and for an https proxy, and the
  // only ones: the program passes the set it ships (shipped_ca_bundle()).
  // Absent trusts nothing, so every wss connection fails its TLS check;
  // never the system's store. Peer and host-name verification are always on.
  std::optional<std::filesystem::path> ca_bundle;
  // Where the proxy variables are read; the process environment when empty.
  EnvironmentLookup environment;
};

// The network connector over Boost.Beast. wss goes through the proxy that
// https_proxy / HTTPS_PROXY (else all_proxy / ALL_PROXY) names unless
// no_proxy / NO_PROXY exempts the host: an HTTP CONNECT tunnel, with TLS to
// the proxy itself when the proxy URL is https. Plain ws never uses a proxy.
// Each connection runs on its own I/O thread. Thread-safe; connect may run
// on several threads at once.
class WebSocketTls;

class BeastWebSocketConnector final : public WebSocketConnector {
 public:
  // TransportError kTls when the CA bundle cannot be loaded.
  explicit BeastWebSocketConnector(BeastWebSocketConnectorOptions options = {});

  std::shared_ptr<WebSocketConnection> connect(const WebSocketRequest& request, std::stop_token stop = {}) override;

 private:
  BeastWebSocketConnectorOptions options_;
  std::shared_ptr<WebSocketTls> tls_;
};

}  // namespace elvarin::net
