// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "security/secure_bytes.h"

namespace elvarin::pairing {

// The value records of the new-device pairing store. Construction
// validates every field; a refusal is PairingSecretsError CORRUPT. Every
// type prints as "<Type redacted>", never a field.

inline constexpr std::size_t kMinContainer = 32;
inline constexpr std::size_t kMaxContainer = 131072;
inline constexpr std::size_t kMaxCheckpointList = 4162;
inline constexpr std::size_t kMaxTransferPayload = 16384;
inline constexpr std::size_t kMaxApproverParams = 16384;
inline constexpr std::size_t kMaxTranscript = 32768;
inline constexpr std::size_t kMaxConfirmed = 32768;
inline constexpr std::size_t kMaxKeyId = 256;
inline constexpr std::size_t kMaxDisplayCode = 256;

// A container file named by its SHA-256 (64 lowercase hex) and length.
struct PairingContainerReference {
  std::string digest;
  std::int64_t length = 0;

  static PairingContainerReference make(std::string digest, std::int64_t length);
  friend bool operator==(const PairingContainerReference&, const PairingContainerReference&) = default;
};

enum class PostedAtProvenance { RELAY, RELAY_CLAMPED, RELAY_DROPPED, LOCAL };
std::string_view to_token(PostedAtProvenance provenance) noexcept;
std::optional<PostedAtProvenance> posted_at_provenance_from_token(std::string_view token) noexcept;

// The approver's transfer, kept verbatim before it is opened.
struct PairingRetainedTransfer {
  std::vector<std::byte> payload;         // at most 16,384
  std::vector<std::byte> h;               // exactly 32
  std::string kid;                        // 1 to 256 characters
  std::vector<std::byte> auth;            // exactly 64
  std::pair<double, double> retained_at;  // wall, monotonic
  std::int64_t observed_generation = 0;
  std::optional<double> posted_at;  // present exactly for "relay" and "relay_clamped"
  PostedAtProvenance posted_at_provenance = PostedAtProvenance::LOCAL;

  void validate() const;
  PostedAtProvenance posted_at_source() const noexcept { return posted_at_provenance; }
  friend bool operator==(const PairingRetainedTransfer&, const PairingRetainedTransfer&) = default;
};

// The ten phases a row may hold.
enum class RowPhase {
  CREATED,
  AWAITING_APPROVER,
  OPENED,
  COMPARE,
  AWAITING_TRANSFER,
  VERIFYING,
  INSTALLED,
  TERMINAL,
  CORRUPT,
  EXPIRED,
};
std::string_view to_token(RowPhase phase) noexcept;
std::optional<RowPhase> row_phase_from_token(std::string_view token) noexcept;
// One of the eight phases the session itself moves through.
bool is_live_phase(RowPhase phase) noexcept;

// The twelve recorded outcomes of a session.
enum class PairingOutcome {
  INSTALLED,
  TERMINAL,
  CANCELLED,
  EXPIRED,
  MISMATCH,
  REJECTED,
  POLICY_SUBSTITUTION,
  AUTHORITY_INCOMPATIBLE,
  CHECKPOINT_CAPACITY,
  PARAMS_MUTATED,
  CHECKPOINT_DIVERGENCE,
  CORRUPT,
};
std::string_view to_token(PairingOutcome outcome) noexcept;
std::optional<PairingOutcome> pairing_outcome_from_token(std::string_view token) noexcept;
// The phase a tombstone with this outcome writes.
RowPhase phase_of(PairingOutcome outcome) noexcept;
// The outcome a phase stands for, when it is one ("installed", "terminal",
// "expired", "corrupt").
std::optional<PairingOutcome> outcome_of(RowPhase phase) noexcept;

struct PairingSessionRecordFields {
  std::string session_id;
  std::string account_id;
  std::string kid;
  security::SecureBytes e_n_private;
  security::SecureBytes r_n;
  security::SecureBytes c_n;
  security::SecureBytes checkpoint_n;
  RowPhase phase = RowPhase::CREATED;
  double deadline_wall = 0;
  double deadline_monotonic = 0;
  std::string display_code;
  std::optional<security::SecureBytes> checkpoint_a;
  std::optional<security::SecureBytes> approver_params;
  std::optional<security::SecureBytes> transcript;
  std::optional<security::SecureBytes> transcript_hash;
  std::optional<security::SecureBytes> confirmed;
  std::optional<PairingRetainedTransfer> retained_transfer;
};

// The secret record of one session, stored only inside its encrypted
// container. Move-only; clone() is the one copy. close() zeroes and
// releases its byte fields.
class PairingSessionRecord {
 public:
  static PairingSessionRecord make(PairingSessionRecordFields fields);

  PairingSessionRecord(PairingSessionRecord&&) noexcept = default;
  PairingSessionRecord& operator=(PairingSessionRecord&&) noexcept = default;
  ~PairingSessionRecord();

  PairingSessionRecord clone() const;
  const PairingSessionRecordFields& fields() const noexcept { return fields_; }
  const std::string& session_id() const noexcept { return fields_.session_id; }
  const std::string& account_id() const noexcept { return fields_.account_id; }
  RowPhase phase() const noexcept { return fields_.phase; }
  double deadline_wall() const noexcept { return fields_.deadline_wall; }
  double deadline_monotonic() const noexcept { return fields_.deadline_monotonic; }

  // The same record with the row's authoritative phase and deadlines.
  PairingSessionRecord with_row_state(RowPhase phase, double deadline_wall, double deadline_monotonic) &&;

  // Zeroes the nine byte fields: the first four become empty, the other
  // five absent; the display code becomes empty and the transfer absent.
  void close() noexcept;
  // CORRUPT when the record was closed (its key or nonce is gone).
  void require_open() const;

  friend bool operator==(const PairingSessionRecord& a, const PairingSessionRecord& b) noexcept;

 private:
  explicit PairingSessionRecord(PairingSessionRecordFields fields) : fields_(std::move(fields)) {}
  PairingSessionRecordFields fields_;
};

std::ostream& operator<<(std::ostream& out, const PairingSessionRecord& record);
void PrintTo(const PairingSessionRecord& record, std::ostream* out);

// An outcome recorded for a session.
struct PairingTombstone {
  std::string account_id;
  std::string session_id;
  PairingOutcome terminal_or_installed = PairingOutcome::TERMINAL;
  double written_at = 0;

  friend bool operator==(const PairingTombstone&, const PairingTombstone&) = default;
};

// The signed acknowledgement kept until the relay took it.
struct PairingAckEnvelope {
  std::string account_id;
  std::string session_id;
  std::vector<std::byte> H;    // exactly 32
  std::vector<std::byte> ack;  // exactly 64
  std::int64_t expected_generation = 0;
  double created_at = 0;
  std::int64_t attempt_count = 0;
  std::optional<double> last_attempt;

  void validate() const;
  friend bool operator==(const PairingAckEnvelope&, const PairingAckEnvelope&) = default;
};

std::ostream& operator<<(std::ostream& out, const PairingTombstone& tombstone);
std::ostream& operator<<(std::ostream& out, const PairingAckEnvelope& envelope);
std::ostream& operator<<(std::ostream& out, const PairingContainerReference& reference);

}  // namespace elvarin::pairing
