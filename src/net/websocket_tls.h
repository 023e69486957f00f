// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <openssl/ssl.h>

#include <boost/asio/ssl/context.hpp>
#include <filesystem>
#include <optional>
#include <string>

namespace elvarin::net {

// The client TLS settings of the live socket and of an https proxy: TLS 1.2
// or later, peer verification always on, trusted roots from the given PEM
// bundle only. Without a bundle nothing is trusted (plain ws needs no
// roots); the system's store is never consulted. Built once per connector
// and shared by its connections; read-only after construction.
class WebSocketTls {
 public:
  // TransportError kTls when the bundle cannot be loaded or holds no CA.
  explicit WebSocketTls(const std::optional<std::filesystem::path>& ca_bundle);
  WebSocketTls(const WebSocketTls&) = delete;
  WebSocketTls& operator=(const WebSocketTls&) = delete;

  boost::asio::ssl::context& context() noexcept { return context_; }

  // Names the peer on one TLS session before its handshake: SNI and
  // host-name verification for a name, IP verification for an address.
  // False when OpenSSL refuses the settings.
  static bool expect_peer(SSL* ssl, const std::string& host);

 private:
  boost::asio::ssl::context context_;
};

}  // namespace elvarin::net
