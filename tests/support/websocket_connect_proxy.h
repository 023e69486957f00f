// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace elvarin::test_support {

// A tiny HTTP CONNECT proxy on 127.0.0.1 for tests, plain or TLS (an
// "https" proxy, with the certificate and key given in PEM). It tunnels to
// loopback targets only, records every request head it receives, and can
// be told to refuse. Stopping (the destructor) cuts every tunnel and joins
// its threads. Thread-safe.
class WebSocketConnectProxy {
 public:
  struct Tls {
    std::string certificate_pem;
    std::string key_pem;
  };

  explicit WebSocketConnectProxy(std::optional<Tls> tls = std::nullopt);
  ~WebSocketConnectProxy();
  WebSocketConnectProxy(const WebSocketConnectProxy&) = delete;
  WebSocketConnectProxy& operator=(const WebSocketConnectProxy&) = delete;

  // "http://127.0.0.1:PORT" or "https://127.0.0.1:PORT".
  std::string url() const;

  // Answers every later CONNECT with this status instead of tunnelling.
  void refuse_with(int status);

  // The request heads received, in order (request line and headers).
  std::vector<std::string> requests() const;

  struct State;

 private:
  std::shared_ptr<State> state_;
  std::thread acceptor_;
};

}  // namespace elvarin::test_support
