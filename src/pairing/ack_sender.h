// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <iosfwd>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "pairing/relay/relay_client.h"
#include "pairing/store/pairing_records.h"

namespace elvarin::pairing {

class PairingSessionSecrets;

// The sender's own refusal tokens; a relay problem code never stands in
// for one.
enum class AckRefusal {
  SESSION_NOT_FOUND,        // "session_not_found"
  EXPIRED,                  // "expired"
  KID_RETIRED,              // "kid_retired"
  OUT_OF_ORDER,             // "out_of_order"
  SESSION_TOMBSTONED,       // "session_tombstoned"
  INVALID_REQUEST,          // "invalid_request"
  AUTH_REQUIRED,            // "auth_required"
  PAYLOAD_TOO_LARGE,        // "payload_too_large"
  PROTOCOL_ERROR,           // "protocol_error"
  CAPACITY,                 // "capacity"
  DUPLICATE_MESSAGE,        // "duplicate_message"
  DEADLINE_INVALID,         // "deadline_invalid"
  LOOKUP_BUDGET_EXHAUSTED,  // "lookup_budget_exhausted"
  RELAY_UNAVAILABLE,        // "relay_unavailable"
  RATE_LIMITED,             // "rate_limited"
  GENERATION_CONFLICT,      // "generation_conflict"
  RETENTION_EXHAUSTED,      // "retention_exhausted"
  TRANSIENT_API,            // "transient_api"
  UNKNOWN_REFUSAL,          // "unknown_refusal"
  UNEXPECTED_ERROR,         // "unexpected_error"
};
std::string_view to_token(AckRefusal refusal) noexcept;
bool is_transient(AckRefusal refusal) noexcept;

// The refusal a failed attempt counts as. Relay refusals by their exact
// kind (a kind not named counts as "unknown_refusal"); a transport failure
// anywhere in the cause chain is "transient_api". Never raises.
AckRefusal classify_ack_failure(const std::exception_ptr& failure) noexcept;

// One stateless attempt to deliver a stored acknowledgement. True only when
// the relay's receipt digest equals the lowercase hex SHA-256 of exactly
// these ack bytes; every other outcome is false plus one event. Never
// sleeps, retries or replays: the caller's store keeps the attempts, the
// delivered flag and the retention window.
//
// Events: "account_mismatch", "receipt_reconciliation", "delivered",
// "receipt_mismatch", and "transient" / "refused" with the refusal's token.
// Nothing else leaves the sender; a raising callback is ignored.
//
// Thread: blocks on the network, so a worker's. Immutable; the relay
// client's transport decides whether two threads may share it.
class PairingAckSender {
 public:
  using EventCallback = std::function<void(std::string_view event, std::optional<std::string_view> refusal)>;

  // Reads the relay client's credential boundary once; an unreadable one
  // leaves nothing to match, so every call refuses with "auth_required".
  // The store, when given, only locates the controller's marker files and
  // must outlive the sender.
  PairingAckSender(std::shared_ptr<PairingRelayClient> relay, std::string account_id, EventCallback on_event = {},
                   const PairingSessionSecrets* pairing_secrets = nullptr);

  bool operator()(const PairingAckEnvelope& envelope) const noexcept;

  const std::string& account_id() const noexcept { return account_id_; }

 private:
  bool attempt(const PairingAckEnvelope& envelope) const;
  bool boundary_holds() const;
  void report(std::string_view event, std::optional<std::string_view> refusal = std::nullopt) const noexcept;
  bool refuse(AckRefusal refusal) const noexcept;

  std::shared_ptr<PairingRelayClient> relay_;
  std::string account_id_;
  std::optional<std::int64_t> boundary_;
  EventCallback on_event_;
  const PairingSessionSecrets* pairing_secrets_;
};

std::ostream& operator<<(std::ostream& out, const PairingAckSender& sender);

}  // namespace elvarin::pairing
