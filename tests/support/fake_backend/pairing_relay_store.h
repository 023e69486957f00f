// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "core/json/json.h"
#include "support/fake_backend/route_types.h"

namespace elvarin::test_support::fake_backend {

// The pairing relay as the service keeps it: account-scoped sessions in
// fixed slots, ordered by a generation and a state, with the relay's
// budgets (three pending sessions, five failed code lookups an hour per
// account). Payloads stay opaque. Each operation answers the route's
// response; refusals are problem documents with the relay's codes.
// Thread-safe.
class PairingRelayStore {
 public:
  using Clock = std::function<std::chrono::system_clock::time_point()>;

  RouteResponse create(const std::string& account, const core::json::Value& body);
  RouteResponse discover(const std::string& account, const std::string& code_digest);
  RouteResponse list(const std::string& account);
  RouteResponse poll(const std::string& account, const std::string& session_id);
  // "approver_params" (created -> approver_joined) or "opening" (-> opened).
  RouteResponse post_slot(const std::string& account, const std::string& session_id, const std::string& slot,
                          const core::json::Value& body);
  // A replay with the same Idempotency-Key and body answers what the first did.
  RouteResponse transfer(const std::string& account, const std::string& session_id, const core::json::Value& body,
                         const std::string& idempotency_key);
  // A repeated ack of the same bytes answers the same receipt.
  RouteResponse ack(const std::string& account, const std::string& session_id, const core::json::Value& body);
  RouteResponse stop(const std::string& account, const std::string& session_id);

  // --- scripting ---
  // The relay's clock (default: the system's), for expiry.
  void set_clock(Clock clock);
  // The next session document served answers `by` generations lower (a regression).
  void regress_next_snapshot(std::int64_t by);
  // Ends a session as the relay does when its expiry passes.
  void expire(const std::string& session_id);
  // The session as stored (with its code_digest), or nothing.
  std::optional<core::json::Value> stored(const std::string& session_id) const;
  // How many mutations the relay applied (a dropped answer still counts).
  std::size_t applied() const;

 private:
  struct Session {
    core::json::Value document;  // the full record, served through snapshot()
    std::chrono::system_clock::time_point expires;
    std::string transfer_key;
    std::string transfer_body;
    core::json::Value transfer_answer;
    std::string ack_payload;
  };

  Session* find(const std::string& account, const std::string& session_id);
  void settle_expiry(Session& session) const;
  core::json::Value snapshot(const Session& session);
  RouteResponse session_response(int status, const Session& session);
  std::size_t pending_count(const std::string& account) const;

  mutable std::mutex mutex_;
  Clock clock_;
  std::map<std::string, Session> sessions_;
  std::map<std::string, int> failed_lookups_;
  std::int64_t regression_ = 0;
  std::size_t applied_ = 0;
};

}  // namespace elvarin::test_support::fake_backend
