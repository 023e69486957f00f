// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "pairing/relay/relay_protocol.h"

#include <fmt/format.h>

#include <array>
#include <ostream>
#include <utility>

#include "pairing/relay/relay_errors.h"

namespace elvarin::pairing {
namespace {

struct StateName {
  RelayState state;
  std::string_view token;
};

constexpr std::array<StateName, 8> kStates = {{
    {RelayState::CREATED, "created"},
    {RelayState::APPROVER_JOINED, "approver_joined"},
    {RelayState::OPENED, "opened"},
    {RelayState::TRANSFERRED, "transferred"},
    {RelayState::ACKNOWLEDGED, "acknowledged"},
    {RelayState::CANCELLED, "cancelled"},
    {RelayState::EXPIRED, "expired"},
    {RelayState::FAILED, "failed"},
}};

[[noreturn]] void refuse(std::string_view text) { throw PairingRelayProtocolError(std::string(text)); }

// Active states advance in this order; terminal ones have no rank.
int rank(RelayState state) { return static_cast<int>(state); }

// A slot given as a binary string or as an object whose payload is one.
std::optional<OpaqueRelayMessage> opaque_slot(const core::json::Value& document, std::string_view name,
                                              std::size_t maximum) {
  const auto* value = member(document, name);
  if (value == nullptr) return std::nullopt;
  if (value->is_object())
    return OpaqueRelayMessage{
        required_binary(member(*value, "payload"), fmt::format("{}.payload", name), BinarySize::at_most(maximum))};
  return OpaqueRelayMessage{required_binary(value, name, BinarySize::at_most(maximum))};
}

TransferMessage transfer_envelope(const core::json::Value& value) {
  if (!value.is_object()) refuse("The relay transfer envelope is malformed.");
  TransferMessage transfer;
  transfer.payload =
      required_binary(member(value, "payload"), "transfer.payload", BinarySize::at_most(TRANSFER_MAX_BYTES));
  transfer.H = required_binary(member(value, "h"), "transfer.h", BinarySize::exactly(DIGEST_BYTES));
  transfer.kid = required_uuid(member(value, "kid"), "transfer.kid");
  transfer.auth = required_binary(member(value, "auth"), "transfer.auth", BinarySize::exactly(AUTH_BYTES));
  transfer.posted_at = optional_datetime(member(value, "posted_at"), "transfer.posted_at");
  return transfer;
}

std::string time_text(const std::optional<WallTime>& at) { return at ? format_datetime(*at) : "None"; }

}  // namespace

std::string_view to_token(RelayState state) noexcept {
  for (const auto& entry : kStates)
    if (entry.state == state) return entry.token;
  return "failed";
}

std::optional<RelayState> relay_state_from_token(std::string_view token) noexcept {
  for (const auto& entry : kStates)
    if (entry.token == token) return entry.state;
  return std::nullopt;
}

bool is_terminal(RelayState state) noexcept { return rank(state) > rank(RelayState::TRANSFERRED); }

RelaySession RelaySession::from_dict(const core::json::Value& document) {
  const auto& object = mapping(&document, "session");
  if (required_int(member(object, "v"), "v", 1) != PROTOCOL_VERSION)
    refuse("The relay returned an unsupported pairing version.");
  const auto state = relay_state_from_token(required_string(member(object, "state"), "state"));
  if (!state) refuse("The relay returned an unknown state.");

  RelaySession session;
  session.state = *state;
  if (const auto* transfer = member(object, "transfer")) session.transfer = transfer_envelope(*transfer);

  session.acknowledged_at = optional_datetime(member(object, "acknowledged_at"), "acknowledged_at");
  const auto* digest = member(object, "receipt_digest");
  if (digest != nullptr && !is_receipt_digest(digest)) refuse("The retained receipt is malformed.");
  if ((digest == nullptr) != !session.acknowledged_at) refuse("The retained receipt is incomplete.");
  if (digest != nullptr) session.receipt_digest = digest->get<std::string>();

  if (const auto* ack = member(object, "ack")) {
    const auto& slot = mapping(ack, "ack");
    session.ack =
        OpaqueRelayMessage{required_binary(member(slot, "payload"), "ack.payload", BinarySize::exactly(ACK_BYTES))};
  }

  session.session_id = required_session_id(member(object, "session_id"));
  session.account_id = required_uuid(member(object, "account_id"), "account_id");
  session.kid = required_uuid(member(object, "kid"), "kid");
  session.c_N = required_binary(member(object, "commit"), "commit", BinarySize::exactly(DIGEST_BYTES));
  session.expires_at = required_datetime(member(object, "expires_at"), "expires_at");
  session.generation = required_int(member(object, "generation"), "generation", 0);
  session.approver_params = opaque_slot(object, "approver_params", APPROVER_PARAMS_MAX_BYTES);
  session.opening = opaque_slot(object, "opening", OPEN_MAX_BYTES);
  session.transfer_posted_at = optional_datetime(member(object, "transfer_posted_at"), "transfer_posted_at");
  return session;
}

RelayReceipt RelayReceipt::from_dict(const core::json::Value& document) {
  const auto& object = mapping(&document, "response");
  RelayReceipt receipt;
  receipt.session_id = required_session_id(member(object, "session_id"));
  const auto* digest = member(object, "receipt_digest");
  required_string(digest, "receipt_digest");
  if (!is_receipt_digest(digest)) refuse("receipt_digest must be 64 lowercase hex characters.");
  receipt.receipt_digest = digest->get<std::string>();
  receipt.generation = required_int(member(object, "generation"), "generation", 0);
  receipt.acknowledged_at = required_datetime(member(object, "acknowledged_at"), "acknowledged_at");
  return receipt;
}

PendingSessions pending_sessions_from_dict(const core::json::Value& document) {
  const auto* sessions = member(mapping(&document, "response"), "sessions");
  if (sessions == nullptr || !sessions->is_array()) refuse("Pending sessions must be a list.");
  PendingSessions result;
  result.reserve(sessions->size());
  for (const auto& item : *sessions) result.push_back(RelaySession::from_dict(mapping(&item, "session")));
  return result;
}

const core::json::Value& session_document(const core::json::Value& body) {
  const auto& object = mapping(&body, "response");
  if (member(object, "sessions") != nullptr) refuse("Expected one session document, not a sessions list envelope.");
  if (const auto* wrapped = member(object, "session")) return mapping(wrapped, "session");
  return object;
}

void require_monotonic_snapshot(const RelaySession& previous, const RelaySession& current) {
  if (previous.session_id != current.session_id || previous.account_id != current.account_id)
    refuse("A relay poll changed the session identity.");
  if (previous.kid != current.kid || previous.c_N != current.c_N) refuse("A relay poll mutated frozen session fields.");
  if (previous.transfer_posted_at && previous.transfer_posted_at != current.transfer_posted_at)
    refuse("A relay poll mutated frozen session fields.");
  if (current.generation < previous.generation) refuse("A relay poll returned an older generation.");
  if (is_terminal(previous.state)) {
    if (current.state != previous.state) refuse("A relay poll reopened a terminal state.");
    return;
  }
  // Expiry changes the state without a new generation.
  if (current.generation == previous.generation) return;
  if (is_terminal(current.state)) return;
  if (rank(current.state) < rank(previous.state)) refuse("A relay poll returned an out-of-order state.");
}

std::string to_string(const RelaySession& session) {
  return fmt::format(
      "RelaySession(state={}, session_id={}, account_id={}, kid={}, generation={}, expires_at={}, "
      "transfer_posted_at={}, acknowledged_at={})",
      to_token(session.state), session.session_id, session.account_id, session.kid, session.generation,
      format_datetime(session.expires_at), time_text(session.transfer_posted_at), time_text(session.acknowledged_at));
}

std::string to_string(const RelayReceipt& receipt) {
  return fmt::format("RelayReceipt(session_id={}, generation={}, acknowledged_at={})", receipt.session_id,
                     receipt.generation, format_datetime(receipt.acknowledged_at));
}

std::ostream& operator<<(std::ostream& out, const RelaySession& session) { return out << to_string(session); }
std::ostream& operator<<(std::ostream& out, const RelayReceipt& receipt) { return out << to_string(receipt); }

}  // namespace elvarin::pairing
