// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "pairing/ack_sender.h"

#include <openssl/crypto.h>

#include <array>
#include <ostream>
#include <span>
#include <utility>

#include "core/sha256.h"
#include "net_port/transport_error.h"
#include "pairing/controller/markers.h"
#include "pairing/relay/relay_errors.h"
#include "pairing/relay/relay_refusal.h"

namespace elvarin::pairing {
namespace {

struct RefusalName {
  AckRefusal refusal;
  std::string_view token;
  bool transient;
};

constexpr std::array<RefusalName, 20> kRefusals = {{
    {AckRefusal::SESSION_NOT_FOUND, "session_not_found", false},
    {AckRefusal::EXPIRED, "expired", false},
    {AckRefusal::KID_RETIRED, "kid_retired", false},
    {AckRefusal::OUT_OF_ORDER, "out_of_order", false},
    {AckRefusal::SESSION_TOMBSTONED, "session_tombstoned", false},
    {AckRefusal::INVALID_REQUEST, "invalid_request", false},
    {AckRefusal::AUTH_REQUIRED, "auth_required", false},
    {AckRefusal::PAYLOAD_TOO_LARGE, "payload_too_large", false},
    {AckRefusal::PROTOCOL_ERROR, "protocol_error", false},
    {AckRefusal::CAPACITY, "capacity", false},
    {AckRefusal::DUPLICATE_MESSAGE, "duplicate_message", false},
    {AckRefusal::DEADLINE_INVALID, "deadline_invalid", false},
    {AckRefusal::LOOKUP_BUDGET_EXHAUSTED, "lookup_budget_exhausted", false},
    {AckRefusal::RELAY_UNAVAILABLE, "relay_unavailable", true},
    {AckRefusal::RATE_LIMITED, "rate_limited", true},
    {AckRefusal::GENERATION_CONFLICT, "generation_conflict", true},
    {AckRefusal::RETENTION_EXHAUSTED, "retention_exhausted", true},
    {AckRefusal::TRANSIENT_API, "transient_api", true},
    {AckRefusal::UNKNOWN_REFUSAL, "unknown_refusal", true},
    {AckRefusal::UNEXPECTED_ERROR, "unexpected_error", true},
}};

// By exact kind: a subclass of a listed refusal is not that refusal.
struct KindRefusal {
  std::string_view type_token;
  AckRefusal refusal;
};

constexpr std::array<KindRefusal, 17> kKinds = {{
    {"PairingSessionNotFoundError", AckRefusal::SESSION_NOT_FOUND},
    {"PairingExpiredError", AckRefusal::EXPIRED},
    {"PairingKidRetiredError", AckRefusal::KID_RETIRED},
    {"PairingOutOfOrderError", AckRefusal::OUT_OF_ORDER},
    {"PairingSessionTombstonedError", AckRefusal::SESSION_TOMBSTONED},
    {"PairingInvalidRequestError", AckRefusal::INVALID_REQUEST},
    {"PairingAuthRequiredError", AckRefusal::AUTH_REQUIRED},
    {"PairingPayloadTooLargeError", AckRefusal::PAYLOAD_TOO_LARGE},
    {"PairingCapacityError", AckRefusal::CAPACITY},
    {"PairingDuplicateMessageError", AckRefusal::DUPLICATE_MESSAGE},
    {"PairingDeadlineInvalidError", AckRefusal::DEADLINE_INVALID},
    {"PairingCodeLookupBudgetError", AckRefusal::LOOKUP_BUDGET_EXHAUSTED},
    {"PairingRelayUnavailableError", AckRefusal::RELAY_UNAVAILABLE},
    {"PairingRateLimitedError", AckRefusal::RATE_LIMITED},
    {"PairingGenerationConflictError", AckRefusal::GENERATION_CONFLICT},
    {"PairingRetentionExhaustedError", AckRefusal::RETENTION_EXHAUSTED},
    {"PairingRelayProtocolError", AckRefusal::PROTOCOL_ERROR},
}};

AckRefusal general_refusal(std::string_view code) noexcept {
  if (code == "rate_limited") return AckRefusal::RATE_LIMITED;
  if (code == "provider_unavailable" || code == "internal") return AckRefusal::TRANSIENT_API;
  return AckRefusal::UNKNOWN_REFUSAL;
}

AckRefusal relay_refusal(const PairingRelayRefusal& refusal) noexcept {
  const auto kind = refusal.type_token();
  if (kind == "PairingRelayRefusal") return general_refusal(refusal.code());
  for (const auto& entry : kKinds)
    if (entry.type_token == kind) return entry.refusal;
  return AckRefusal::UNKNOWN_REFUSAL;
}

// A transport or operating-system failure somewhere down the cause chain
// (bounded: a chain that loops is not followed forever).
bool wraps_transport_failure(const core::Error& error) noexcept {
  std::exception_ptr cause = error.cause();
  for (int depth = 0; cause && depth < 16; ++depth) {
    try {
      std::rethrow_exception(cause);
    } catch (const net::TransportError&) {
      return true;
    } catch (const core::OSError&) {
      return true;
    } catch (const core::Error& inner) {
      cause = inner.cause();
    } catch (...) {
      return false;
    }
  }
  return false;
}

bool equal_in_constant_time(std::string_view a, std::string_view b) noexcept {
  if (a.size() != b.size()) return false;
  return CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace

std::string_view to_token(AckRefusal refusal) noexcept {
  for (const auto& entry : kRefusals)
    if (entry.refusal == refusal) return entry.token;
  return "unexpected_error";
}

bool is_transient(AckRefusal refusal) noexcept {
  for (const auto& entry : kRefusals)
    if (entry.refusal == refusal) return entry.transient;
  return true;
}

AckRefusal classify_ack_failure(const std::exception_ptr& failure) noexcept {
  if (!failure) return AckRefusal::UNEXPECTED_ERROR;
  try {
    std::rethrow_exception(failure);
  } catch (const PairingRelayRefusal& refusal) {
    return relay_refusal(refusal);
  } catch (const PairingRelayProtocolError&) {
    return AckRefusal::PROTOCOL_ERROR;
  } catch (const PairingBoundaryChangedError&) {
    // A pinned transport noticed the move the sender checks for itself.
    return AckRefusal::AUTH_REQUIRED;
  } catch (const api::ElvarinAPIError&) {
    return AckRefusal::TRANSIENT_API;
  } catch (const net::TransportError&) {
    return AckRefusal::TRANSIENT_API;
  } catch (const core::OSError&) {
    return AckRefusal::TRANSIENT_API;
  } catch (const core::Error& error) {
    return wraps_transport_failure(error) ? AckRefusal::TRANSIENT_API : AckRefusal::UNEXPECTED_ERROR;
  } catch (...) {
    return AckRefusal::UNEXPECTED_ERROR;
  }
}

PairingAckSender::PairingAckSender(std::shared_ptr<PairingRelayClient> relay, std::string account_id,
                                   EventCallback on_event, const PairingSessionSecrets* pairing_secrets)
    : relay_(std::move(relay)),
      account_id_(std::move(account_id)),
      on_event_(std::move(on_event)),
      pairing_secrets_(pairing_secrets) {
  if (!relay_) return;
  try {
    boundary_ = relay_->credential_boundary();
  } catch (...) {
    boundary_.reset();
  }
}

bool PairingAckSender::operator()(const PairingAckEnvelope& envelope) const noexcept {
  if (account_id_.empty() || envelope.account_id != account_id_) {
    report("account_mismatch");
    return false;
  }
  if (controller_owned(envelope.account_id, envelope.session_id, pairing_secrets_)) {
    report("receipt_reconciliation");
    return false;
  }
  try {
    return attempt(envelope);
  } catch (...) {
    return refuse(classify_ack_failure(std::current_exception()));
  }
}

bool PairingAckSender::attempt(const PairingAckEnvelope& envelope) const {
  if (!relay_ || !boundary_holds()) return refuse(AckRefusal::AUTH_REQUIRED);
  relay_->pre_refresh();
  if (!boundary_holds()) return refuse(AckRefusal::AUTH_REQUIRED);
  const auto receipt =
      relay_->post_ack(envelope.session_id, envelope.ack, envelope.expected_generation, boundary_, nullptr);
  const auto expected = core::sha256_hex(std::span<const std::byte>(envelope.ack));
  if (equal_in_constant_time(receipt.receipt_digest, expected)) {
    report("delivered");
    return true;
  }
  report("receipt_mismatch");
  return false;
}

bool PairingAckSender::boundary_holds() const {
  return boundary_.has_value() && relay_->credential_boundary() == *boundary_;
}

bool PairingAckSender::refuse(AckRefusal refusal) const noexcept {
  report(is_transient(refusal) ? "transient" : "refused", to_token(refusal));
  return false;
}

void PairingAckSender::report(std::string_view event, std::optional<std::string_view> refusal) const noexcept {
  if (!on_event_) return;
  try {
    on_event_(event, refusal);
  } catch (...) {
    // The caller's bookkeeping must not turn a delivery into a failure.
  }
}

std::ostream& operator<<(std::ostream& out, const PairingAckSender&) { return out << "<PairingAckSender redacted>"; }

}  // namespace elvarin::pairing
