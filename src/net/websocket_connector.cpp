// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "net/websocket_connector.h"

#include <algorithm>
#include <array>
#include <cctype>

#include "core/error.h"
#include "net/websocket_session.h"
#include "net/websocket_tls.h"
#include "net/websocket_url.h"

namespace elvarin::net {
namespace {

// Turns a WebSocketRequest into an open connection. connect() parses the URL, rejects headers that
// would clash with or break the handshake request, picks a proxy route for wss and then blocks in
// WebSocketSession::open() until the handshake succeeds or an exception comes out. Both checks
// come before the session is built, so a bad request starts no I/O thread.
bool same_name(std::string_view a, std::string_view b) noexcept {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

// The cast keeps std::isalnum defined for bytes above 0x7F, which are negative where char is
// signed.
bool is_token_char(char c) {
  const auto u = static_cast<unsigned char>(c);
  return std::isalnum(u) || std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

// The handshake headers the connector writes itself, and values that would
// split the request.
void check_headers(const HttpHeaders& headers) {
  static constexpr std::array<std::string_view, 7> kReserved = {"Host",
                                                                "Upgrade",
                                                                "Connection",
                                                                "Sec-WebSocket-Key",
                                                                "Sec-WebSocket-Version",
                                                                "Sec-WebSocket-Extensions",
                                                                "Content-Length"};
  for (const auto& header : headers) {
    const bool reserved = std::any_of(kReserved.begin(), kReserved.end(),
                                      [&](std::string_view name) { return same_name(name, header.name); });
    // std::all_of is true for an empty range, so the empty name needs its own test.
    const bool bad_name = header.name.empty() || !std::all_of(header.name.begin(), header.name.end(), is_token_char);
    // A CR LF inside a value would end its line early, and the rest would go out as a header of
    // its own.
    const bool bad_value = std::any_of(header.value.begin(), header.value.end(),
                                       [](char c) { return c == '\r' || c == '\n' || c == '\0'; });
    if (reserved || bad_name || bad_value) throw core::ValueError("Invalid WebSocket header.");
  }
}

}  // namespace

BeastWebSocketConnector::BeastWebSocketConnector(BeastWebSocketConnectorOptions options)
    : options_(std::move(options)), tls_(std::make_shared<WebSocketTls>(options_.ca_bundle)) {
  // Filled in once here, so connect() can pass the lookup on without testing it for empty.
  if (!options_.environment) options_.environment = process_environment;
}

std::shared_ptr<WebSocketConnection> BeastWebSocketConnector::connect(const WebSocketRequest& request,
                                                                      std::stop_token stop) {
  const WebSocketUrl url = parse_websocket_url(request.url);
  check_headers(request.headers);
  // A proxy is for wss only: plain ws is the loopback development service.
  std::optional<ProxyRoute> proxy;
  if (url.secure) proxy = proxy_for_secure_host(url.host, url.port, options_.environment);
  auto session = std::make_shared<WebSocketSession>(tls_, request.close_timeout);
  // Registered before open() blocks. If the stop was already requested, the callback runs right
  // here and queues cut() ahead of start_open(), which then finds aborted_ set and fails with
  // kAborted.
  std::stop_callback abort_on_stop(stop, [&session] { session->shutdown(); });
  session->open(url, proxy, request);
  return session;
}

}  // namespace elvarin::net
