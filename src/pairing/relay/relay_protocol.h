// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/json.h"
#include "pairing/relay/relay_wire.h"

namespace elvarin::pairing {

// The pairing relay's protocol: routes, bounds, states and the documents it
// answers. The relay is untrusted: every payload is opaque here and checked
// cryptographically above the transport. Pure; any thread.

inline constexpr int PROTOCOL_VERSION = 1;
inline constexpr std::size_t ACK_BYTES = 64;
inline constexpr std::size_t APPROVER_PARAMS_MAX_BYTES = 8192;
inline constexpr std::size_t OPEN_MAX_BYTES = 8192;
inline constexpr std::size_t TRANSFER_MAX_BYTES = 16384;
inline constexpr std::size_t DIGEST_BYTES = 32;
inline constexpr std::size_t AUTH_BYTES = 64;

inline constexpr std::string_view SESSIONS_PATH = "/v1/pairing/sessions";
inline constexpr std::string_view SESSION_PATH = "/v1/pairing/sessions/{session_id}";
inline constexpr std::string_view APPROVER_PARAMS_PATH = "/v1/pairing/sessions/{session_id}/approver-params";
inline constexpr std::string_view OPEN_PATH = "/v1/pairing/sessions/{session_id}/open";
inline constexpr std::string_view TRANSFER_PATH = "/v1/pairing/sessions/{session_id}/transfer";
inline constexpr std::string_view ACK_PATH = "/v1/pairing/sessions/{session_id}/ack";

// The relay's view of a session (not a device's ceremony phase).
enum class RelayState { CREATED, APPROVER_JOINED, OPENED, TRANSFERRED, ACKNOWLEDGED, CANCELLED, EXPIRED, FAILED };
std::string_view to_token(RelayState state) noexcept;
std::optional<RelayState> relay_state_from_token(std::string_view token) noexcept;
bool is_terminal(RelayState state) noexcept;

// One opaque slot message.
struct OpaqueRelayMessage {
  Bytes payload;
  bool operator==(const OpaqueRelayMessage&) const = default;
};

// The transfer envelope the relay serves.
struct TransferMessage {
  Bytes payload;
  Bytes H;
  std::string kid;
  Bytes auth;
  std::optional<WallTime> posted_at;
  bool operator==(const TransferMessage&) const = default;
};

// One snapshot of a session. Printing shows identifiers, state, generation
// and times, never the commitment, a payload, H, the signature, the ack or
// the receipt digest.
struct RelaySession {
  RelayState state = RelayState::CREATED;
  std::string session_id;
  std::string account_id;
  std::string kid;
  Bytes c_N;
  WallTime expires_at;
  std::int64_t generation = 0;
  std::optional<OpaqueRelayMessage> approver_params;
  std::optional<OpaqueRelayMessage> opening;
  std::optional<TransferMessage> transfer;
  std::optional<OpaqueRelayMessage> ack;
  std::optional<WallTime> transfer_posted_at;
  std::optional<std::string> receipt_digest;
  std::optional<WallTime> acknowledged_at;

  // Validated in the wire order of the rules; PairingRelayProtocolError on
  // the first breach.
  static RelaySession from_dict(const core::json::Value& document);
  bool operator==(const RelaySession&) const = default;
};

// The flat success body of the ack route; the same for a repeated ack.
struct RelayReceipt {
  std::string session_id;
  std::string receipt_digest;
  std::int64_t generation = 0;
  WallTime acknowledged_at;

  static RelayReceipt from_dict(const core::json::Value& document);
  bool operator==(const RelayReceipt&) const = default;
};

// The account's own pending sessions, in wire order.
using PendingSessions = std::vector<RelaySession>;
PendingSessions pending_sessions_from_dict(const core::json::Value& document);

// The session object of a success body: its member "session" when present,
// else the body; a sessions-list envelope is refused.
const core::json::Value& session_document(const core::json::Value& body);

// The rule successive snapshots of one session obey: fixed fields stay,
// the generation never goes back, a terminal state stays, active states
// only advance. PairingRelayProtocolError on a breach.
void require_monotonic_snapshot(const RelaySession& previous, const RelaySession& current);

std::string to_string(const RelaySession& session);
std::string to_string(const RelayReceipt& receipt);
std::ostream& operator<<(std::ostream& out, const RelaySession& session);
std::ostream& operator<<(std::ostream& out, const RelayReceipt& receipt);

}  // namespace elvarin::pairing
