// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "pairing/approver/approver_vocabulary.h"
#include "security/secure_bytes.h"

namespace elvarin::pairing {

// The approving device's durable records. Byte fields that could send or
// rebuild the account key (the nonce, the params, the opening, the
// transfer and its signature) are wiping buffers. Each type is move-only
// with clone() the one copy, and prints as "<Type redacted>".

inline constexpr std::size_t kMaxApproverRowParams = 8192;
inline constexpr std::size_t kMaxApproverOpening = 8192;
inline constexpr std::size_t kMaxCommitPayload = 16384;
inline constexpr std::size_t kMaxCommitRequestBody = 32768;
inline constexpr double kReconciliationSeconds = 86400;

// The durable send intent.
struct ApproverCommit {
  std::string idempotency_key;  // version-7 UUID
  double confirmed_at = 0;      // Unix seconds
  bool adopted = true;          // must be true
  std::int64_t expected_generation = 0;
  std::optional<security::SecureBytes> payload;       // at most 16384, the transfer body
  std::optional<security::SecureBytes> auth;          // exactly 64, the relay-auth signature
  std::optional<security::SecureBytes> request_body;  // at most 32768

  ApproverCommit clone() const;
  // UNCERTAIN for a field out of its rule.
  void validate() const;
};

// One ceremony.
struct ApproverRow {
  std::string account_id;
  std::string session_id;
  std::string kid;
  ApproverState phase = ApproverState::DISCOVERED;
  std::vector<std::byte> c_n;  // exactly 32
  double expires_at = 0;
  std::int64_t generation = 0;
  std::vector<std::byte> approver_checkpoint{std::byte{0}, std::byte{0}};
  std::optional<security::SecureBytes> approver_params;  // at most 8192
  std::optional<security::SecureBytes> opening;          // at most 8192
  std::optional<std::vector<std::byte>> H;               // exactly 32
  std::optional<security::SecureBytes> d_a;              // exactly 32
  std::optional<std::vector<std::byte>> uak_public;      // exactly 32
  std::optional<double> transfer_posted_at;
  std::optional<ApproverCommit> commit;
  std::optional<ApproverState> terminal_state;
  std::optional<std::string> terminal_reason;          // one of the stored reasons
  std::optional<std::string> adoption_refused_reason;  // "deleted", "revoked", "superseded"
  double created_at = 0;
  std::optional<double> deadline_wall;
  std::optional<double> deadline_monotonic;

  // The row with its filled-in defaults (terminal state from a terminal
  // phase, wall deadline from the expiry), validated: UNCERTAIN for any
  // broken rule.
  static ApproverRow make(ApproverRow fields);

  ApproverRow clone() const;
  void validate() const;
};

// Whether two rows hold the same values (secret fields compared in
// constant time).
bool same_row(const ApproverRow& a, const ApproverRow& b) noexcept;

// The earlier of the confirmation and the posting, plus a day; UNCERTAIN
// without a commit.
double reconciliation_deadline(const ApproverRow& row);
// The row with nothing left from which a transfer could be posted: no
// nonce, params or opening, and a commit without payload, signature or
// request body. UNCERTAIN without a commit.
ApproverRow strip_posted(const ApproverRow& row);

// Receipt evidence kept after a wipe.
struct ApproverTombstone {
  std::string account_id;
  std::string session_id;
  ApproverState terminal_state = ApproverState::TRANSFERRED_UNACKNOWLEDGED;
  std::string reason;
  std::optional<std::vector<std::byte>> H;
  std::optional<std::string> idempotency_key;
  double written_at = 0;

  void validate() const;
  friend bool operator==(const ApproverTombstone&, const ApproverTombstone&) = default;
};

// A row whose storage cannot be trusted, as a scan lists it.
struct ApproverUncertain {
  std::string account_id;
  std::string session_id;
  static constexpr std::string_view phase = "uncertain";
  friend bool operator==(const ApproverUncertain&, const ApproverUncertain&) = default;
};

using ApproverScanEntry = std::variant<ApproverRow, ApproverUncertain>;

std::ostream& operator<<(std::ostream& out, const ApproverCommit& value);
std::ostream& operator<<(std::ostream& out, const ApproverRow& value);
std::ostream& operator<<(std::ostream& out, const ApproverTombstone& value);
std::ostream& operator<<(std::ostream& out, const ApproverUncertain& value);
void PrintTo(const ApproverRow& value, std::ostream* out);

}  // namespace elvarin::pairing
