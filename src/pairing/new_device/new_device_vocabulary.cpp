// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "pairing/new_device/new_device_vocabulary.h"

#include <array>
#include <ostream>
#include <typeindex>
#include <typeinfo>
#include <utility>

#include "crypto/pairing/pairing_error.h"
#include "custody/custody_error.h"
#include "pairing/relay/relay_errors.h"
#include "pairing/relay/relay_refusal.h"
#include "pairing/store/pairing_secrets_error.h"
#include "security/key_vault_error.h"

namespace elvarin::pairing::new_device {
namespace {

template <class Enum, std::size_t N>
using Table = std::array<std::pair<Enum, std::string_view>, N>;

template <class Enum, std::size_t N>
std::string_view token_in(const Table<Enum, N>& table, Enum value) noexcept {
  for (const auto& [member, token] : table) {
    if (member == value) return token;
  }
  return {};
}

template <class Enum, std::size_t N>
std::optional<Enum> member_in(const Table<Enum, N>& table, std::string_view token) noexcept {
  for (const auto& [member, text] : table) {
    if (text == token) return member;
  }
  return std::nullopt;
}

constexpr Table<PairingPhase, 8> kPhases{{
    {PairingPhase::CREATED, "created"},
    {PairingPhase::AWAITING_APPROVER, "awaiting_approver"},
    {PairingPhase::OPENED, "opened"},
    {PairingPhase::COMPARE, "compare"},
    {PairingPhase::AWAITING_TRANSFER, "awaiting_transfer"},
    {PairingPhase::VERIFYING, "verifying"},
    {PairingPhase::INSTALLED, "installed"},
    {PairingPhase::TERMINAL, "terminal"},
}};

constexpr Table<PairingTerminal, 15> kTerminals{{
    {PairingTerminal::CANCELLED, "cancelled"},
    {PairingTerminal::EXPIRED, "expired"},
    {PairingTerminal::MISMATCH, "mismatch"},
    {PairingTerminal::REJECTED, "rejected"},
    {PairingTerminal::POLICY_SUBSTITUTION, "policy_substitution"},
    {PairingTerminal::AUTHORITY_INCOMPATIBLE, "authority_incompatible"},
    {PairingTerminal::CHECKPOINT_CAPACITY, "checkpoint_capacity"},
    {PairingTerminal::PARAMS_MUTATED, "params_mutated"},
    {PairingTerminal::CHECKPOINT_DIVERGENCE, "checkpoint_divergence"},
    {PairingTerminal::KID_RETIRED, "kid_retired"},
    {PairingTerminal::UNKNOWN_REFUSAL, "unknown_refusal"},
    {PairingTerminal::CORRUPT, "corrupt"},
    {PairingTerminal::STORAGE_FAILURE, "storage_failure"},
    {PairingTerminal::VAULT_INTERACTION_REQUIRED, "vault_interaction_required"},
    {PairingTerminal::VAULT_UNAVAILABLE, "vault_unavailable"},
}};

constexpr Table<TransferRefusal, 13> kRefusals{{
    {TransferRefusal::PAYLOAD_TOO_LARGE, "payload_too_large"},
    {TransferRefusal::MALFORMED_BODY, "malformed_body"},
    {TransferRefusal::KID_MISMATCH, "kid_mismatch"},
    {TransferRefusal::TENANT_MISMATCH, "tenant_mismatch"},
    {TransferRefusal::TRANSCRIPT_MISMATCH, "transcript_mismatch"},
    {TransferRefusal::RELAY_AUTH_INVALID, "relay_auth_invalid"},
    {TransferRefusal::APPROVAL_SIGNATURE_INVALID, "approval_signature_invalid"},
    {TransferRefusal::DECRYPT_FAILED, "decrypt_failed"},
    {TransferRefusal::KEY_MISMATCH, "key_mismatch"},
    {TransferRefusal::CHECKPOINT_MISMATCH, "checkpoint_mismatch"},
    {TransferRefusal::CONFIRMATION_REVOKED, "confirmation_revoked"},
    {TransferRefusal::DUPLICATE_CONFLICTING_TRANSFER, "duplicate_conflicting_transfer"},
    {TransferRefusal::CAPACITY_EXCEEDED, "capacity_exceeded"},
}};

constexpr Table<RetryableState, 7> kRetryable{{
    {RetryableState::RELAY_UNAVAILABLE, "relay_unavailable"},
    {RetryableState::RATE_LIMITED, "rate_limited"},
    {RetryableState::POLL_EXHAUSTED, "poll_exhausted"},
    {RetryableState::BOUNDARY_CHANGED, "boundary_changed"},
    {RetryableState::UNKNOWN_COMMIT, "unknown_commit"},
    {RetryableState::CLEANUP_PENDING, "cleanup_pending"},
    {RetryableState::RECEIPT_UNCONFIRMED, "receipt_unconfirmed"},
}};

FailureOutcome ended(PairingTerminal terminal) { return {terminal, std::nullopt}; }
FailureOutcome retry(RetryableState state) { return {std::nullopt, state}; }

// Relay and local relay-port failures, by exact kind.
struct KindRow {
  std::type_index kind;
  FailureOutcome outcome;
};

const std::vector<KindRow>& relay_rows() {
  static const std::vector<KindRow> rows{
      {typeid(PairingKidRetiredError), ended(PairingTerminal::KID_RETIRED)},
      {typeid(PairingExpiredError), ended(PairingTerminal::EXPIRED)},
      {typeid(PairingDeadlineExceededError), ended(PairingTerminal::EXPIRED)},
      {typeid(PairingRelayUnavailableError), retry(RetryableState::RELAY_UNAVAILABLE)},
      {typeid(PairingRateLimitedError), retry(RetryableState::RATE_LIMITED)},
      {typeid(PairingPollExhaustedError), retry(RetryableState::POLL_EXHAUSTED)},
      {typeid(PairingBoundaryChangedError), retry(RetryableState::BOUNDARY_CHANGED)},
      {typeid(PairingSessionNotFoundError), ended(PairingTerminal::REJECTED)},
      {typeid(PairingGenerationConflictError), ended(PairingTerminal::REJECTED)},
      {typeid(PairingOutOfOrderError), ended(PairingTerminal::REJECTED)},
      {typeid(PairingCapacityError), ended(PairingTerminal::REJECTED)},
      {typeid(PairingDuplicateMessageError), ended(PairingTerminal::REJECTED)},
      {typeid(PairingRetentionExhaustedError), ended(PairingTerminal::REJECTED)},
      {typeid(PairingDeadlineInvalidError), ended(PairingTerminal::REJECTED)},
      {typeid(PairingPayloadTooLargeError), ended(PairingTerminal::REJECTED)},
      {typeid(PairingAuthRequiredError), ended(PairingTerminal::REJECTED)},
      {typeid(PairingSessionTombstonedError), ended(PairingTerminal::REJECTED)},
      {typeid(PairingInvalidRequestError), ended(PairingTerminal::REJECTED)},
      {typeid(PairingCodeLookupBudgetError), ended(PairingTerminal::REJECTED)},
      {typeid(PairingRelayProtocolError), ended(PairingTerminal::REJECTED)},
      {typeid(security::KeyVaultInteractionRequired), ended(PairingTerminal::VAULT_INTERACTION_REQUIRED)},
      {typeid(security::KeyVaultUnavailable), ended(PairingTerminal::VAULT_UNAVAILABLE)},
  };
  return rows;
}

FailureOutcome codec_outcome(crypto::pairing::PairingFailure code) {
  using crypto::pairing::PairingFailure;
  switch (code) {
    case PairingFailure::CHECKPOINT_CAPACITY:
      return ended(PairingTerminal::CHECKPOINT_CAPACITY);
    case PairingFailure::DECRYPT_FAILED:
      return ended(PairingTerminal::CORRUPT);
    case PairingFailure::DIGEST_MISMATCH:
      return ended(PairingTerminal::MISMATCH);
    case PairingFailure::POLICY_SUBSTITUTION:
      return ended(PairingTerminal::POLICY_SUBSTITUTION);
    case PairingFailure::BAD_LENGTH:
    case PairingFailure::IDENTITY_MISMATCH:
    case PairingFailure::MALFORMED:
    case PairingFailure::SIGNATURE_INVALID:
    case PairingFailure::TOO_LARGE:
    case PairingFailure::UNSUPPORTED_VERSION:
      return ended(PairingTerminal::REJECTED);
  }
  return ended(PairingTerminal::STORAGE_FAILURE);
}

FailureOutcome store_outcome(PairingSecretsFailure code) {
  switch (code) {
    case PairingSecretsFailure::CORRUPT:
    case PairingSecretsFailure::MISSING:
      return ended(PairingTerminal::CORRUPT);
    case PairingSecretsFailure::DELETED:
      return ended(PairingTerminal::REJECTED);
    case PairingSecretsFailure::STORAGE_FAILURE:
      return ended(PairingTerminal::STORAGE_FAILURE);
    case PairingSecretsFailure::EXPIRED:
      return ended(PairingTerminal::EXPIRED);
    case PairingSecretsFailure::UNKNOWN_COMMIT:
      return retry(RetryableState::UNKNOWN_COMMIT);
  }
  return ended(PairingTerminal::STORAGE_FAILURE);
}

FailureOutcome custody_outcome(custody::CustodyFailure code) {
  using custody::CustodyFailure;
  switch (code) {
    case CustodyFailure::CORRUPT:
      return ended(PairingTerminal::CORRUPT);
    case CustodyFailure::LOCKED:
      return ended(PairingTerminal::VAULT_INTERACTION_REQUIRED);
    case CustodyFailure::DOMAIN_CONFLICT:
      return ended(PairingTerminal::AUTHORITY_INCOMPATIBLE);
    case CustodyFailure::INVALID_ACCOUNT_ID:
    case CustodyFailure::MISSING:
      return ended(PairingTerminal::REJECTED);
    case CustodyFailure::RECORD_CHANGED:
      return ended(PairingTerminal::CHECKPOINT_DIVERGENCE);
    case CustodyFailure::STORAGE_FAILURE:
      return ended(PairingTerminal::STORAGE_FAILURE);
  }
  return ended(PairingTerminal::STORAGE_FAILURE);
}

std::ostream& print_redacted(std::ostream& out, std::string_view type) { return out << '<' << type << " redacted>"; }

}  // namespace

std::string_view to_token(PairingPhase phase) noexcept { return token_in(kPhases, phase); }
std::optional<PairingPhase> pairing_phase_from_token(std::string_view token) noexcept {
  return member_in(kPhases, token);
}
bool operator==(PairingPhase phase, std::string_view token) noexcept { return to_token(phase) == token; }
std::ostream& operator<<(std::ostream& out, PairingPhase) { return print_redacted(out, "PairingPhase"); }

RowPhase row_phase(PairingPhase phase) noexcept {
  // The tokens are shared with the store's row vocabulary.
  return *row_phase_from_token(to_token(phase));
}

std::optional<PairingPhase> pairing_phase_of(RowPhase phase) noexcept {
  return pairing_phase_from_token(to_token(phase));
}

std::string_view to_token(PairingTerminal terminal) noexcept { return token_in(kTerminals, terminal); }
std::optional<PairingTerminal> pairing_terminal_from_token(std::string_view token) noexcept {
  return member_in(kTerminals, token);
}
bool operator==(PairingTerminal terminal, std::string_view token) noexcept { return to_token(terminal) == token; }
std::ostream& operator<<(std::ostream& out, PairingTerminal) { return print_redacted(out, "PairingTerminal"); }

bool is_suspension(PairingTerminal terminal) noexcept {
  return terminal == PairingTerminal::VAULT_INTERACTION_REQUIRED || terminal == PairingTerminal::VAULT_UNAVAILABLE;
}

StoredOutcome persisted(PairingTerminal terminal) noexcept {
  switch (terminal) {
    case PairingTerminal::KID_RETIRED:
    case PairingTerminal::UNKNOWN_REFUSAL:
    case PairingTerminal::STORAGE_FAILURE:
    case PairingTerminal::VAULT_INTERACTION_REQUIRED:
    case PairingTerminal::VAULT_UNAVAILABLE:
      return StoredOutcome::TERMINAL;
    default:
      break;
  }
  return *pairing_outcome_from_token(to_token(terminal));
}

std::optional<PairingTerminal> terminal_read_back(StoredOutcome stored) noexcept {
  if (stored == StoredOutcome::INSTALLED) return std::nullopt;
  if (stored == StoredOutcome::TERMINAL) return PairingTerminal::REJECTED;
  return pairing_terminal_from_token(to_token(stored));
}

std::string_view to_token(TransferRefusal refusal) noexcept { return token_in(kRefusals, refusal); }
std::optional<TransferRefusal> transfer_refusal_from_token(std::string_view token) noexcept {
  return member_in(kRefusals, token);
}
bool operator==(TransferRefusal refusal, std::string_view token) noexcept { return to_token(refusal) == token; }
std::ostream& operator<<(std::ostream& out, TransferRefusal) { return print_redacted(out, "TransferRefusal"); }

PairingTerminal terminal_of(TransferRefusal refusal) noexcept {
  switch (refusal) {
    case TransferRefusal::TRANSCRIPT_MISMATCH:
    case TransferRefusal::CHECKPOINT_MISMATCH:
      return PairingTerminal::MISMATCH;
    case TransferRefusal::DECRYPT_FAILED:
      return PairingTerminal::CORRUPT;
    case TransferRefusal::CAPACITY_EXCEEDED:
      return PairingTerminal::CHECKPOINT_CAPACITY;
    default:
      return PairingTerminal::REJECTED;
  }
}

TransferRefusalError::TransferRefusalError(TransferRefusal refusal)
    : core::ValueError(std::string(to_token(refusal))), refusal_(refusal) {}

std::ostream& operator<<(std::ostream& out, const TransferRefusalError&) {
  return print_redacted(out, "TransferRefusal");
}

std::string_view to_token(RetryableState state) noexcept { return token_in(kRetryable, state); }
std::optional<RetryableState> retryable_state_from_token(std::string_view token) noexcept {
  return member_in(kRetryable, token);
}
bool operator==(RetryableState state, std::string_view token) noexcept { return to_token(state) == token; }
std::ostream& operator<<(std::ostream& out, RetryableState) { return print_redacted(out, "RetryableState"); }

bool is_paced(RetryableState state) noexcept {
  return state == RetryableState::RELAY_UNAVAILABLE || state == RetryableState::RATE_LIMITED ||
         state == RetryableState::POLL_EXHAUSTED;
}

std::ostream& operator<<(std::ostream& out, const FailureOutcome&) { return print_redacted(out, "FailureOutcome"); }

FailureOutcome mapped(const std::exception& failure) noexcept {
  const std::type_index kind(typeid(failure));
  if (kind == typeid(crypto::pairing::PairingError)) {
    return codec_outcome(static_cast<const crypto::pairing::PairingError&>(failure).code());
  }
  if (kind == typeid(TransferRefusalError)) {
    return ended(terminal_of(static_cast<const TransferRefusalError&>(failure).refusal()));
  }
  if (kind == typeid(PairingSecretsError)) {
    return store_outcome(static_cast<const PairingSecretsError&>(failure).code());
  }
  if (kind == typeid(custody::CustodyError)) {
    return custody_outcome(static_cast<const custody::CustodyError&>(failure).code());
  }
  for (const KindRow& row : relay_rows()) {
    if (row.kind == kind) return row.outcome;
  }
  if (dynamic_cast<const PairingRelayRefusal*>(&failure) != nullptr) return ended(PairingTerminal::UNKNOWN_REFUSAL);
  return ended(PairingTerminal::STORAGE_FAILURE);
}

FailureOutcome mapped(const std::exception_ptr& failure) noexcept {
  if (!failure) return ended(PairingTerminal::STORAGE_FAILURE);
  try {
    std::rethrow_exception(failure);
  } catch (const std::exception& error) {
    return mapped(error);
  } catch (...) {
    return ended(PairingTerminal::STORAGE_FAILURE);
  }
}

PairedRevision PairedRevision::make(std::int64_t rrev, std::string blob_digest) {
  bool valid = rrev >= 0 && rrev <= kMaxRrev && blob_digest.size() == 64;
  for (char c : blob_digest) {
    valid = valid && ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'));
  }
  if (!valid) fail(PairingSecretsFailure::CORRUPT);
  return PairedRevision(rrev, std::move(blob_digest));
}

PairedRevision PairedRevision::with_registered_key(RegisteredKey key) const {
  PairedRevision copy = *this;
  copy.registered_key_ = std::move(key);
  return copy;
}

std::ostream& operator<<(std::ostream& out, const PairedRevision& revision) {
  return out << "PairedRevision(rrev=" << revision.rrev() << ")";
}

std::ostream& operator<<(std::ostream& out, const PairingView&) { return print_redacted(out, "PairingView"); }
std::ostream& operator<<(std::ostream& out, const PairingOutcome&) { return print_redacted(out, "PairingOutcome"); }

}  // namespace elvarin::pairing::new_device
