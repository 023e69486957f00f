// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "support/fake_backend/backend_state.h"
#include "support/fake_backend/fault.h"
#include "support/fake_backend/http_server.h"
#include "support/fake_backend/recorded_request.h"
#include "support/fake_backend/route_table.h"

namespace elvarin::test_support::fake_backend {

// The backend service as tests and developers meet it: plain HTTP on a
// loopback address, stateful, recording every request, each route
// scriptable to fail. Serves on its own threads between start() and
// stop(); every member is thread-safe.
//
// Routes installed from the start: the account, sign-in and two-factor
// routes, meetings, audio upload, transcription and notes, note styles,
// folders, sync, search, Ask, export and the pairing relay (routes.h
// lists them), and the content-mode, sealing, key, key-epoch archive and
// recovery-copy routes (key_routes.h); route() adds or replaces any other.
// An unknown route answers 404 "not_found" and is still recorded. The
// live-caption WebSocket ("/v1/meetings/{id}/stream") is served once
// serve_live_captions() is called; before, its handshake meets that 404.
class FakeBackend {
 public:
  FakeBackend();
  ~FakeBackend();
  FakeBackend(const FakeBackend&) = delete;
  FakeBackend& operator=(const FakeBackend&) = delete;

  // Port 0 picks a free port.
  void start(std::uint16_t port = 0, const std::string& address = "127.0.0.1");
  void stop();
  std::uint16_t port() const noexcept { return server_.port(); }
  // "http://127.0.0.1:<port>", no trailing "/".
  std::string base_url() const;
  std::string url(std::string_view path_and_query) const { return base_url() + std::string(path_and_query); }

  void route(const std::string& method, const std::string& pattern, RouteHandler handler);
  // The next request (kOnce) or every request (kAlways) of the route
  // meets the fault; once-faults queue in order.
  void fail(const std::string& method, const std::string& pattern, Fault fault, Times times = Times::kOnce);
  void clear_faults();
  // Upgrades handshakes of the live route on this server's own port and
  // captions their audio (run_live_caption_session).
  void serve_live_captions() noexcept { live_captions_ = true; }

  std::vector<RecordedRequest> requests() const;
  std::vector<RecordedRequest> requests_to(std::string_view method, std::string_view path) const;
  std::size_t request_count() const;
  void clear_requests();
  // Waits until at least count requests have been recorded.
  bool wait_for_requests(std::size_t count, std::chrono::milliseconds timeout) const;

  std::size_t connections_accepted() const noexcept { return server_.connections_accepted(); }
  // Stalled bodies wait here until released (or stop()).
  std::size_t stalls_begun() const noexcept { return server_.stalls_begun(); }
  void release_stalls() { server_.release_stalls(); }

  BackendState& state() noexcept { return state_; }
  AccountStore& accounts() noexcept { return state_.accounts(); }
  KeyStore& keys() noexcept { return state_.keys(); }

 private:
  bool handle(const RecordedRequest& request, ServerConnection& connection);
  RouteResponse run_route(const RouteTable::Match& match, const RecordedRequest& request);
  bool answer_with_fault(const Fault& fault, RouteResponse response, ServerConnection& connection);

  BackendState state_;
  RouteTable routes_;
  HttpServer server_;
  std::atomic<bool> live_captions_{false};
  mutable std::mutex mutex_;
  mutable std::condition_variable recorded_;
  std::vector<RecordedRequest> requests_;
};

}  // namespace elvarin::test_support::fake_backend
