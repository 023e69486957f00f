// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <fmt/format.h>

#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/field.h"
#include "core/json/json.h"
#include "crypto/recovery_blob.h"
#include "custody/checkpoint_reference.h"
#include "custody/custody_status.h"
#include "custody/custody_vocabulary.h"
#include "custody/installation_status.h"
#include "custody/pending_promote.h"
#include "security/secure_bytes.h"

namespace elvarin::custody {

inline constexpr std::size_t kRecoverySecretBytes = 16;
inline constexpr std::size_t kPrivateKeyBytes = 32;
inline constexpr std::size_t kCustodyUnitBytes = 65;

// The named values a record is built from. account_id, state and
// captured_at are required; everything else is optional.
struct CustodyRecordFields {
  std::string account_id;
  CustodyState state = CustodyState::NONE;
  double captured_at = 0.0;                              // Unix seconds
  std::optional<security::SecureBytes> recovery_secret;  // RK, 16 bytes
  std::optional<security::SecureBytes> uk_private;       // X25519 private key, 32 bytes
  std::optional<security::SecureBytes> uak_seed;         // Ed25519 seed, 32 bytes
  std::optional<std::int64_t> captured_rrev;
  std::optional<std::string> captured_blob_digest;
  std::optional<std::vector<std::byte>> checkpoint;  // checkpoint list bytes
  std::optional<InstallationStatus> installation;
  std::optional<AckOutbox> ack_outbox;
  bool tombstone = false;
  std::optional<PendingPromote> ambiguity_marker;
  // Key identity: all three or none; a "uk_only" record has the key id and
  // unit without a blob.
  std::optional<std::string> key_id;
  std::optional<std::int64_t> key_epoch;
  std::optional<security::SecureBytes> custody_unit;   // 2, UK, UAK
  std::optional<core::json::Value> registration_blob;  // a version 2 recovery blob
};

// Replacements for a copy: an absent member keeps the source's value, a
// null one removes it, a value replaces it.
struct CustodyRecordChanges {
  std::optional<std::string> account_id;
  std::optional<CustodyState> state;
  std::optional<double> captured_at;
  core::Field<security::SecureBytes> recovery_secret;
  core::Field<security::SecureBytes> uk_private;
  core::Field<security::SecureBytes> uak_seed;
  core::Field<std::int64_t> captured_rrev;
  core::Field<std::string> captured_blob_digest;
  core::Field<std::vector<std::byte>> checkpoint;
  core::Field<InstallationStatus> installation;
  core::Field<AckOutbox> ack_outbox;
  std::optional<bool> tombstone;
  core::Field<PendingPromote> ambiguity_marker;
  core::Field<std::string> key_id;
  core::Field<std::int64_t> key_epoch;
  core::Field<security::SecureBytes> custody_unit;
  core::Field<core::json::Value> registration_blob;
};

// One account's local custody: the recovery secret RK, the account's
// private keys UK and UAK, and the metadata tying them to the server's key
// registry. Immutable; copies share the secret buffers, which are wiped
// when the last copy goes. Secret material is reached only through
// accessors that state a purpose, and every printable form is
// "CustodyRecord(redacted)". Any thread may read a record.
class CustodyRecord {
 public:
  // Validates in a fixed order, the first refusal winning: every refusal is
  // CustodyError "corrupt" except an account id that is not a version-7
  // UUID ("invalid_account_id").
  static CustodyRecord make(CustodyRecordFields fields);

  const CustodyStatus& metadata() const noexcept { return status_; }
  const std::optional<std::string>& key_id() const noexcept { return key_id_; }
  std::optional<std::int64_t> key_epoch() const noexcept { return key_epoch_; }
  // True when the record has key id and custody unit (and, unless it is
  // "uk_only", registration blob).
  bool has_key_identity() const noexcept { return key_id_.has_value(); }
  const std::optional<std::vector<std::byte>>& checkpoint() const noexcept { return checkpoint_; }
  const std::optional<InstallationStatus>& installation() const noexcept { return installation_; }
  const std::optional<AckOutbox>& ack_outbox() const noexcept { return ack_outbox_; }
  bool tombstone() const noexcept { return tombstone_; }
  const std::optional<PendingPromote>& ambiguity_marker() const noexcept { return ambiguity_marker_; }

  // The secret accessors refuse a purpose outside CustodyPurpose with
  // "corrupt". Each answer is the caller's own copy, wiped when it goes.
  std::optional<security::SecureBytes> recovery_secret(CustodyPurpose purpose) const;
  // UK and UAK, or none when either is absent.
  std::optional<crypto::CustodyMaterial> custody_material(CustodyPurpose purpose) const;
  std::optional<security::SecureBytes> custody_unit(CustodyPurpose purpose) const;

  // A fresh, detached blob object decoded from the stored canonical bytes.
  std::optional<core::json::Value> registration_blob() const;
  // The canonical bytes of the blob (public: the blob is ciphertext).
  const std::optional<std::string>& canonical_registration_blob() const noexcept { return blob_; }

  // A new record from all of this one's fields with the changes applied,
  // validated again. When the checkpoint bytes come out equal to this
  // record's, this record's checkpoint reference is carried over, so an
  // unchanged checkpoint is never written to a new container.
  CustodyRecord with_changes(CustodyRecordChanges changes) const;

  // Store only: where the checkpoint is kept. Not part of equality.
  const std::optional<CheckpointReference>& checkpoint_reference() const noexcept { return checkpoint_reference_; }
  // The same record under another reference (none removes it). A reference
  // whose digest is not that of the record's checkpoint bytes is "corrupt".
  CustodyRecord with_checkpoint_reference(std::optional<CheckpointReference> reference) const;

  // Status, key id and epoch, blob bytes, checkpoint bytes, installation,
  // outbox, tombstone and marker equal, and RK, UK and UAK each absent on
  // both sides or equal under a constant-time comparison. The custody unit
  // follows from UK and UAK; the checkpoint reference is not compared.
  friend bool operator==(const CustodyRecord& a, const CustodyRecord& b) noexcept;

 private:
  struct Secrets {
    std::optional<security::SecureBytes> recovery_secret;
    std::optional<security::SecureBytes> uk_private;
    std::optional<security::SecureBytes> uak_seed;
    std::optional<security::SecureBytes> custody_unit;
  };

  CustodyRecord() = default;

  friend security::SecureBytes encode_record(const CustodyRecord& record);

  CustodyStatus status_;
  std::shared_ptr<const Secrets> secrets_;
  std::optional<std::string> key_id_;
  std::optional<std::int64_t> key_epoch_;
  std::optional<std::string> blob_;
  std::optional<std::vector<std::byte>> checkpoint_;
  std::optional<InstallationStatus> installation_;
  std::optional<AckOutbox> ack_outbox_;
  bool tombstone_ = false;
  std::optional<PendingPromote> ambiguity_marker_;
  std::optional<CheckpointReference> checkpoint_reference_;
};

inline constexpr std::string_view kRedactedCustodyRecord = "CustodyRecord(redacted)";

std::ostream& operator<<(std::ostream& out, const CustodyRecord& record);
// GoogleTest's printer, so a failed assertion shows only the placeholder.
void PrintTo(const CustodyRecord& record, std::ostream* out);

}  // namespace elvarin::custody

template <>
struct fmt::formatter<elvarin::custody::CustodyRecord> : fmt::formatter<std::string_view> {
  template <class FormatContext>
  auto format(const elvarin::custody::CustodyRecord& /*record*/, FormatContext& context) const {
    return fmt::formatter<std::string_view>::format(elvarin::custody::kRedactedCustodyRecord, context);
  }
};
