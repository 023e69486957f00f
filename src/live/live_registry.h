// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "api/errors/api_error.h"
#include "api/session/credential_state.h"
#include "api/session/live_socket.h"
#include "net/websocket_connection.h"

namespace elvarin::live {

// An open live socket as the coordinator's registry holds it. close() and
// close_within() may run from any thread, any number of times, also while
// the call's threads are blocked on the socket; they never throw.
class LiveSocketHandle final : public api::LiveSocket {
 public:
  explicit LiveSocketHandle(std::shared_ptr<net::WebSocketConnection> connection)
      : connection_(std::move(connection)) {}

  // What a session change does: TCP shut down first, then a close bounded by 1 s.
  void close() override;
  // As close(), with this closing time-out (negative counts as zero).
  void close_within(std::chrono::steady_clock::duration timeout) noexcept;

  const std::shared_ptr<net::WebSocketConnection>& connection() const noexcept { return connection_; }

 private:
  const std::shared_ptr<net::WebSocketConnection> connection_;
};

// What one recording remembers across its live calls within one session.
struct LiveRecordingState {
  std::uint64_t boundary = 0;
  bool restarted = false;                               // the one restart is spent
  std::shared_ptr<const api::ElvarinAPIError> refusal;  // raised only as fresh copies
};

// The live-caption side of one coordinator: the recording states, per
// (base URL, meeting id), and the open sockets the quit hook closes. One
// per coordinator for the whole process; states are never removed.
//
// Thread: every member needs the coordinator's state lock held.
class LiveCoordinatorState {
 public:
  // The state of this coordinator, made on first use.
  static std::shared_ptr<LiveCoordinatorState> of(const std::shared_ptr<api::CredentialState>& coordinator);

  // The recording's state, fresh when there is none or it belongs to
  // another boundary.
  LiveRecordingState& recording(const std::string& base_url, const std::string& meeting_id, std::uint64_t boundary);

  void add_socket(const std::shared_ptr<LiveSocketHandle>& socket);
  void remove_socket(const LiveSocketHandle& socket);
  std::vector<std::shared_ptr<LiveSocketHandle>> sockets() const;

 private:
  std::map<std::pair<std::string, std::string>, LiveRecordingState> recordings_;
  std::map<const LiveSocketHandle*, std::shared_ptr<LiveSocketHandle>> sockets_;
};

// Fences `boundary` (stale-session refusal, or the latched upgrade
// refusal of `base_url`) and records the socket in both registries, under
// the state lock. A session change closes it from then on.
void register_live_socket(api::CredentialState& coordinator, LiveCoordinatorState& live,
                          const std::shared_ptr<LiveSocketHandle>& socket, std::uint64_t boundary,
                          std::string_view base_url);
// Removes this very socket from both registries; never throws.
void unregister_live_socket(api::CredentialState& coordinator, LiveCoordinatorState& live,
                            const LiveSocketHandle& socket) noexcept;

}  // namespace elvarin::live
