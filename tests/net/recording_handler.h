// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "net_port/http_transport.h"

namespace elvarin::net {

// Keeps what a transport delivered, with optional stops and callbacks.
class RecordingHandler : public ResponseHandler {
 public:
  BodyDecision on_head(const ResponseHead& received) override {
    head = received;
    if (on_head_hook) on_head_hook(received);
    return stop_at_head ? BodyDecision::kStop : BodyDecision::kContinue;
  }
  BodyDecision on_body(std::string_view chunk) override {
    chunks.emplace_back(chunk);
    body.append(chunk);
    if (on_chunk_hook) on_chunk_hook(chunk);
    return stop_after_bytes && body.size() >= *stop_after_bytes ? BodyDecision::kStop : BodyDecision::kContinue;
  }

  std::optional<ResponseHead> head;
  std::vector<std::string> chunks;
  std::string body;
  bool stop_at_head = false;
  std::optional<std::size_t> stop_after_bytes;
  std::function<void(const ResponseHead&)> on_head_hook;
  std::function<void(std::string_view)> on_chunk_hook;
};

// Records every observer call as a short token: "dispatch", "write",
// "read", "step:opened", "step:ready", "step:head".
class RecordingObserver : public RequestObserver {
 public:
  void on_dispatch() override { events.push_back("dispatch"); }
  void on_socket_operation(SocketOperation operation) override {
    events.push_back(operation == SocketOperation::kWrite ? "write" : "read");
    if (refuse_write && operation == SocketOperation::kWrite) throw std::runtime_error("refused");
  }
  void on_connection_step(ConnectionStep step, int socket) override {
    switch (step) {
      case ConnectionStep::kSocketOpened:
        events.push_back("step:opened");
        opened_sockets.push_back(socket);
        break;
      case ConnectionStep::kReady:
        events.push_back("step:ready");
        ready_sockets.push_back(socket);
        break;
      case ConnectionStep::kHeadReceived:
        events.push_back("step:head");
        break;
    }
  }
  std::size_t count(const std::string& event) const {
    std::size_t n = 0;
    for (const auto& e : events) n += e == event ? 1 : 0;
    return n;
  }

  std::vector<std::string> events;
  std::vector<int> opened_sockets;
  std::vector<int> ready_sockets;
  bool refuse_write = false;
};

}  // namespace elvarin::net
