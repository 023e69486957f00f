// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "crypto/pairing/local_adoption.h"
#include "custody/key_status_reader.h"
#include "pairing/store/pairing_records.h"

namespace elvarin::pairing::new_device {

// The closed vocabularies of the new device's ceremony. Pure data; any
// thread. Enumerations compare equal to their token text, and every type
// here except PairedRevision prints "<Type redacted>" and nothing else.

// The outcome a tombstone records (the store's vocabulary).
using StoredOutcome = ::elvarin::pairing::PairingOutcome;

// The phases the session itself moves through.
enum class PairingPhase {
  CREATED,
  AWAITING_APPROVER,
  OPENED,
  COMPARE,
  AWAITING_TRANSFER,
  VERIFYING,
  INSTALLED,
  TERMINAL
};
std::string_view to_token(PairingPhase phase) noexcept;
std::optional<PairingPhase> pairing_phase_from_token(std::string_view token) noexcept;
bool operator==(PairingPhase phase, std::string_view token) noexcept;
std::ostream& operator<<(std::ostream& out, PairingPhase phase);
// The store's row phase of the same name.
RowPhase row_phase(PairingPhase phase) noexcept;
// The session phase a row phase stands for; "corrupt" and "expired" are
// none (the ceremony is over: TERMINAL).
std::optional<PairingPhase> pairing_phase_of(RowPhase phase) noexcept;

// Why a ceremony ended.
enum class PairingTerminal {
  CANCELLED,
  EXPIRED,
  MISMATCH,
  REJECTED,
  POLICY_SUBSTITUTION,
  AUTHORITY_INCOMPATIBLE,
  CHECKPOINT_CAPACITY,
  PARAMS_MUTATED,
  CHECKPOINT_DIVERGENCE,
  KID_RETIRED,
  UNKNOWN_REFUSAL,
  CORRUPT,
  STORAGE_FAILURE,
  VAULT_INTERACTION_REQUIRED,
  VAULT_UNAVAILABLE,
};
std::string_view to_token(PairingTerminal terminal) noexcept;
std::optional<PairingTerminal> pairing_terminal_from_token(std::string_view token) noexcept;
bool operator==(PairingTerminal terminal, std::string_view token) noexcept;
std::ostream& operator<<(std::ostream& out, PairingTerminal terminal);
// The two reasons that suspend a session instead of ending it.
bool is_suspension(PairingTerminal terminal) noexcept;
// The store keeps twelve outcomes: five reasons fold into "terminal".
StoredOutcome persisted(PairingTerminal terminal) noexcept;
// A stored outcome read back: "terminal" is "rejected", "installed" none.
std::optional<PairingTerminal> terminal_read_back(StoredOutcome stored) noexcept;

// Why a retained transfer was refused while it was checked.
enum class TransferRefusal {
  PAYLOAD_TOO_LARGE,
  MALFORMED_BODY,
  KID_MISMATCH,
  TENANT_MISMATCH,
  TRANSCRIPT_MISMATCH,
  RELAY_AUTH_INVALID,
  APPROVAL_SIGNATURE_INVALID,
  DECRYPT_FAILED,
  KEY_MISMATCH,
  CHECKPOINT_MISMATCH,
  CONFIRMATION_REVOKED,
  DUPLICATE_CONFLICTING_TRANSFER,
  CAPACITY_EXCEEDED,
};
std::string_view to_token(TransferRefusal refusal) noexcept;
std::optional<TransferRefusal> transfer_refusal_from_token(std::string_view token) noexcept;
bool operator==(TransferRefusal refusal, std::string_view token) noexcept;
std::ostream& operator<<(std::ostream& out, TransferRefusal refusal);
PairingTerminal terminal_of(TransferRefusal refusal) noexcept;

// A transfer refusal in flight: an invalid-argument failure whose what() is
// the refusal's token only. Its own kind, so it is never classified as the
// codec failure it may have been translated from.
class TransferRefusalError : public core::ValueError {
 public:
  explicit TransferRefusalError(TransferRefusal refusal);
  TransferRefusal refusal() const noexcept { return refusal_; }
  std::string_view type_token() const noexcept override { return "TransferRefusalError"; }

 private:
  TransferRefusal refusal_;
};
std::ostream& operator<<(std::ostream& out, const TransferRefusalError& error);

// Not ended, try again later. At most one is set on a session.
enum class RetryableState {
  RELAY_UNAVAILABLE,
  RATE_LIMITED,
  POLL_EXHAUSTED,
  BOUNDARY_CHANGED,
  UNKNOWN_COMMIT,
  CLEANUP_PENDING,
  RECEIPT_UNCONFIRMED,
};
std::string_view to_token(RetryableState state) noexcept;
std::optional<RetryableState> retryable_state_from_token(std::string_view token) noexcept;
bool operator==(RetryableState state, std::string_view token) noexcept;
std::ostream& operator<<(std::ostream& out, RetryableState state);
// The states after which the next poll or acknowledgement is paced.
bool is_paced(RetryableState state) noexcept;

// What a failure turns into: exactly one of the two is set.
struct FailureOutcome {
  std::optional<PairingTerminal> terminal;
  std::optional<RetryableState> retryable;
  friend bool operator==(const FailureOutcome&, const FailureOutcome&) = default;
};
std::ostream& operator<<(std::ostream& out, const FailureOutcome& outcome);

// The one classification table. Codec, store and custody failures are
// keyed by their exact kind and code, everything else by its exact kind
// only (a subclass never takes its base's row). An unlisted relay refusal
// is "unknown_refusal"; anything else "storage_failure". Never raises.
FailureOutcome mapped(const std::exception_ptr& failure) noexcept;
FailureOutcome mapped(const std::exception& failure) noexcept;

// The recovery revision a new device pairs against. Compared by value;
// prints its revision only, never the digest.
class PairedRevision {
 public:
  static constexpr std::int64_t kMaxRrev = 2147483647;
  // rrev 0 to kMaxRrev, digest 64 lowercase hex characters; otherwise the
  // store's "corrupt" error.
  static PairedRevision make(std::int64_t rrev, std::string blob_digest);
  // A boolean is never a revision.
  template <class B>
  requires std::same_as<B, bool>
  static PairedRevision make(B, std::string) = delete;

  // The account's registered user key as the same reading reports it. The
  // install records the received key's identity only when it is this key.
  using RegisteredKey = custody::PairedRevision::RegisteredKey;
  PairedRevision with_registered_key(RegisteredKey key) const;

  std::int64_t rrev() const noexcept { return rrev_; }
  const std::string& blob_digest() const noexcept { return blob_digest_; }
  const std::optional<RegisteredKey>& registered_key() const noexcept { return registered_key_; }
  friend bool operator==(const PairedRevision&, const PairedRevision&) = default;

 private:
  PairedRevision(std::int64_t rrev, std::string digest) : rrev_(rrev), blob_digest_(std::move(digest)) {}
  std::int64_t rrev_;
  std::string blob_digest_;
  std::optional<RegisteredKey> registered_key_;
};
std::ostream& operator<<(std::ostream& out, const PairedRevision& revision);

// The read-only snapshot every public operation of the session returns.
struct PairingView {
  PairingPhase phase = PairingPhase::CREATED;
  double remaining_seconds = 0;
  std::optional<std::string> code_to_show;
  std::optional<std::string> fingerprint;
  bool gate_offered = false;
  bool cancel_offered = false;
  std::vector<crypto::pairing::CheckpointEvent> checkpoint_events;
  std::optional<PairingTerminal> terminal_reason;
  bool registry_compare_skipped = false;
  std::optional<PostedAtProvenance> posted_at_source;
  bool relay_cancelled = false;
  friend bool operator==(const PairingView&, const PairingView&) = default;
};
std::ostream& operator<<(std::ostream& out, const PairingView& view);

// How a session ended, or where it stands (not the store's StoredOutcome).
struct PairingOutcome {
  std::optional<PairingTerminal> terminal;
  PairingPhase phase = PairingPhase::CREATED;
  bool custody_changed = false;
  friend bool operator==(const PairingOutcome&, const PairingOutcome&) = default;
};
std::ostream& operator<<(std::ostream& out, const PairingOutcome& outcome);

}  // namespace elvarin::pairing::new_device
