// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "custody/custody_record.h"

#include <openssl/crypto.h>

#include <algorithm>
#include <cmath>
#include <ostream>

#include "core/uuid7.h"
#include "custody/checkpoint_list.h"
#include "custody/custody_error.h"
#include "custody/custody_ids.h"
#include "custody/custody_seal.h"

namespace elvarin::custody {
namespace {

using security::SecureBytes;

// Builds immutable custody records, copies them with changes, and compares and prints them without
// showing secrets. Construction goes through make, which checks the given fields in a fixed order
// and throws "corrupt" at the first broken rule. with_changes turns a record back into fields,
// applies the replacements and runs make again, so a changed copy meets the same rules as a new
// one. The secrets sit in one shared const block: copies of a record share it, while the accessors
// hand out clones.
constexpr std::int64_t kMaxRevision = 2147483647;
constexpr std::byte kUnitVersion{2};

[[noreturn]] void corrupt() { throw CustodyError(CustodyFailure::CORRUPT); }

// The upper bound is fixed and inclusive, and only the lower one varies: captured revisions and
// epochs may be 0, while a recovery blob's own revision starts at 1.
bool in_range(std::int64_t value, std::int64_t low) noexcept { return value >= low && value <= kMaxRevision; }

bool same_bytes(std::span<const std::byte> a, std::span<const std::byte> b) noexcept {
  // Lengths are compared first because CRYPTO_memcmp reads the same count from both sides. Two
  // empty spans count as equal without handing it pointers that may be null.
  return a.size() == b.size() && (a.empty() || CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0);
}

bool same_secret(const std::optional<SecureBytes>& a, const std::optional<SecureBytes>& b) noexcept {
  if (a.has_value() != b.has_value()) return false;
  // Presence is already known to match here, so an empty a means that both are absent, which
  // counts as equal.
  return !a || *a == *b;
}

std::optional<SecureBytes> clone(const std::optional<SecureBytes>& value) {
  if (!value) return std::nullopt;
  return value->clone();
}

template <class T>
void apply(std::optional<T>& target, core::Field<T>& change) {
  // A change has three forms: null clears the target, a value is moved in, and an absent one falls
  // through and leaves the target as it was. The move empties the change, so each change can be
  // applied once.
  if (change.is_null()) {
    target.reset();
  } else if (change.has_value()) {
    target = std::move(change.value());
  }
}

}  // namespace

CustodyRecord CustodyRecord::make(CustodyRecordFields fields) {
  CustodyRecord record;
  CustodyStatus& status = record.status_;

  // 1 to 5: the metadata.
  status.account_id = normalized_account_id(fields.account_id);
  if (!is_member(fields.state)) corrupt();
  status.state = fields.state;
  check_time(fields.captured_at);
  status.captured_at = fields.captured_at;
  // Revision and digest describe one captured blob, so one without the other is refused. Revision
  // 0 passes this step, but a pending record is held to the registration revision in step 7.
  if (fields.captured_rrev.has_value() != fields.captured_blob_digest.has_value()) corrupt();
  if (fields.captured_rrev) {
    if (!in_range(*fields.captured_rrev, 0)) corrupt();
    check_digest(*fields.captured_blob_digest);
  }
  status.captured_rrev = fields.captured_rrev;
  status.captured_blob_digest = std::move(fields.captured_blob_digest);
  if (fields.key_epoch && !in_range(*fields.key_epoch, 0)) corrupt();
  record.key_epoch_ = fields.key_epoch;

  auto secrets = std::make_shared<Secrets>();
  const bool pending = status.state == CustodyState::PENDING;
  const bool full = status.state == CustodyState::FULL;

  // 6: key identity, all or nothing; the unit is the one source of UK and UAK.
  std::optional<std::string> blob_digest;
  if (fields.key_id || fields.custody_unit || fields.registration_blob) {
    // Any one of the three members brings the whole group under check, so a lone custody unit or
    // blob is refused for its missing key id.
    if (!fields.key_id || !core::is_uuid7(*fields.key_id)) corrupt();
    if (!fields.custody_unit || fields.custody_unit->size() != kCustodyUnitBytes ||
        fields.custody_unit->bytes()[0] != kUnitVersion) {
      corrupt();
    }
    // A paired device holds the key without its words, so no recovery blob.
    if (status.state == CustodyState::UK_ONLY) {
      // This branch and the next settle which states may carry key identity: UK_ONLY without a
      // blob, PENDING and FULL with one. NONE fails the next test even when a blob is given.
      if (fields.registration_blob) corrupt();
    } else if (!fields.registration_blob || !(pending || full)) {
      corrupt();
    }
    if (fields.registration_blob) {
      try {
        const crypto::ValidatedBlob blob = crypto::validate_blob(*fields.registration_blob);
        // A corrupt() thrown inside this try gives the caller the same failure code as a
        // RecoveryBlobError from the crypto calls, so the kind of blob fault does not show.
        if (!in_range(blob.rrev, 1) || (pending && blob.rrev != crypto::REGISTRATION_REVISION)) corrupt();
        record.blob_ = crypto::canonical_recovery_blob(*fields.registration_blob);
        // Kept for step 7, where a pending record's captured digest has to equal the digest of the
        // blob it carries.
        blob_digest = crypto::recovery_blob_digest(*fields.registration_blob);
      } catch (const crypto::RecoveryBlobError&) {
        corrupt();
      }
    }
    const std::span<const std::byte> unit = fields.custody_unit->bytes();
    // The unit is one version byte and two 32-byte keys: UK is bytes 1 to 32 and UAK bytes 33 to
    // 64, which gives the 65 bytes checked above.
    const std::span<const std::byte> unit_uk = unit.subspan(1, kPrivateKeyBytes);
    const std::span<const std::byte> unit_uak = unit.subspan(1 + kPrivateKeyBytes, kPrivateKeyBytes);
    // Keys passed beside the unit may only repeat it. A caller that replaces the unit through
    // with_changes must therefore also replace or null uk_private and uak_seed, or the old keys
    // carried over will clash with the new unit.
    if (fields.uk_private && !same_bytes(fields.uk_private->bytes(), unit_uk)) corrupt();
    if (fields.uak_seed && !same_bytes(fields.uak_seed->bytes(), unit_uak)) corrupt();
    // The spans point into fields.custody_unit, so both keys are copied out before the unit is
    // moved into the secrets block.
    fields.uk_private = SecureBytes::copy_of(unit_uk);
    fields.uak_seed = SecureBytes::copy_of(unit_uak);
    record.key_id_ = std::move(fields.key_id);
    secrets->custody_unit = std::move(fields.custody_unit);
  }

  // 7: a pending record is an enrolment at the registration revision.
  if (pending && (!record.has_key_identity() || status.captured_rrev != crypto::REGISTRATION_REVISION ||
                  status.captured_blob_digest != blob_digest)) {
    corrupt();
  }

  // 8 to 10: which secrets each state holds.
  if (pending || full) {
    if (!fields.recovery_secret || fields.recovery_secret->size() != kRecoverySecretBytes || !status.captured_rrev) {
      corrupt();
    }
  } else if (fields.recovery_secret) {
    // UK_ONLY and NONE must not hold a recovery secret. Changing a FULL record to either state
    // needs the secret nulled in the same call.
    corrupt();
  }
  // UK and UAK come as a pair. With key identity both were just filled from the unit, so this and
  // the size check matter for records that have no unit.
  if (fields.uk_private.has_value() != fields.uak_seed.has_value()) corrupt();
  if (fields.uk_private &&
      (fields.uk_private->size() != kPrivateKeyBytes || fields.uak_seed->size() != kPrivateKeyBytes)) {
    corrupt();
  }
  if (status.state == CustodyState::UK_ONLY && !fields.uk_private) corrupt();
  // A FULL record without key identity may lack the key pair; UK_ONLY must have it and NONE must
  // not.
  if (status.state == CustodyState::NONE && fields.uk_private) corrupt();

  // 11 to 13: checkpoint and install bookkeeping.
  if (fields.checkpoint) check_checkpoint_list(*fields.checkpoint);
  // The two may stand alone, but when both are present they must belong to the same install
  // session.
  if (fields.installation && fields.ack_outbox &&
      fields.installation->session_id() != fields.ack_outbox->session_id()) {
    corrupt();
  }

  secrets->recovery_secret = std::move(fields.recovery_secret);
  secrets->uk_private = std::move(fields.uk_private);
  secrets->uak_seed = std::move(fields.uak_seed);
  // From here the block is const and shared. Every record built by make has it, which is why the
  // accessors and the comparison dereference it without a null test.
  record.secrets_ = std::move(secrets);
  record.checkpoint_ = std::move(fields.checkpoint);
  record.installation_ = std::move(fields.installation);
  record.ack_outbox_ = std::move(fields.ack_outbox);
  record.tombstone_ = fields.tombstone;
  record.ambiguity_marker_ = std::move(fields.ambiguity_marker);
  return record;
}

std::optional<SecureBytes> CustodyRecord::recovery_secret(CustodyPurpose purpose) const {
  // The purpose is only checked for membership; it does not change which bytes are returned.
  if (!is_member(purpose)) corrupt();
  return clone(secrets_->recovery_secret);
}

std::optional<crypto::CustodyMaterial> CustodyRecord::custody_material(CustodyPurpose purpose) const {
  if (!is_member(purpose)) corrupt();
  if (!secrets_->uk_private || !secrets_->uak_seed) return std::nullopt;
  return crypto::CustodyMaterial{secrets_->uk_private->clone(), secrets_->uak_seed->clone()};
}

std::optional<SecureBytes> CustodyRecord::custody_unit(CustodyPurpose purpose) const {
  if (!is_member(purpose)) corrupt();
  return clone(secrets_->custody_unit);
}

std::optional<core::json::Value> CustodyRecord::registration_blob() const {
  if (!blob_) return std::nullopt;
  return core::json::parse_strict(*blob_, blob_->size());
}

CustodyRecord CustodyRecord::with_changes(CustodyRecordChanges changes) const {
  // Starts from a full set of this record's values, so a change names only what differs. PENDING
  // to FULL needs just the state, while FULL to NONE must also null the recovery secret, both
  // keys, key id, unit and blob, or make refuses it.
  CustodyRecordFields fields;
  fields.account_id = changes.account_id ? std::move(*changes.account_id) : status_.account_id;
  fields.state = changes.state.value_or(status_.state);
  fields.captured_at = changes.captured_at.value_or(status_.captured_at);
  fields.recovery_secret = clone(secrets_->recovery_secret);
  fields.uk_private = clone(secrets_->uk_private);
  fields.uak_seed = clone(secrets_->uak_seed);
  fields.captured_rrev = status_.captured_rrev;
  fields.captured_blob_digest = status_.captured_blob_digest;
  fields.checkpoint = checkpoint_;
  fields.installation = installation_;
  fields.ack_outbox = ack_outbox_;
  fields.tombstone = changes.tombstone.value_or(tombstone_);
  fields.ambiguity_marker = ambiguity_marker_;
  fields.key_id = key_id_;
  fields.key_epoch = key_epoch_;
  fields.custody_unit = clone(secrets_->custody_unit);
  fields.registration_blob = registration_blob();

  apply(fields.recovery_secret, changes.recovery_secret);
  apply(fields.uk_private, changes.uk_private);
  apply(fields.uak_seed, changes.uak_seed);
  apply(fields.captured_rrev, changes.captured_rrev);
  apply(fields.captured_blob_digest, changes.captured_blob_digest);
  apply(fields.checkpoint, changes.checkpoint);
  apply(fields.installation, changes.installation);
  apply(fields.ack_outbox, changes.ack_outbox);
  apply(fields.ambiguity_marker, changes.ambiguity_marker);
  apply(fields.key_id, changes.key_id);
  apply(fields.key_epoch, changes.key_epoch);
  apply(fields.custody_unit, changes.custody_unit);
  apply(fields.registration_blob, changes.registration_blob);

  CustodyRecord copy = make(std::move(fields));
  // Two absent checkpoints also compare equal, so a record that holds a reference without the
  // bytes keeps that reference through unrelated changes.
  if (copy.checkpoint_ == checkpoint_) copy.checkpoint_reference_ = checkpoint_reference_;
  return copy;
}

CustodyRecord CustodyRecord::with_checkpoint_reference(std::optional<CheckpointReference> reference) const {
  // The digest can be checked only when the bytes are here. A record without checkpoint bytes
  // takes the reference as given.
  if (reference && checkpoint_ && sha256_hex(*checkpoint_) != reference->digest()) corrupt();
  CustodyRecord copy = *this;
  copy.checkpoint_reference_ = std::move(reference);
  return copy;
}

bool operator==(const CustodyRecord& a, const CustodyRecord& b) noexcept {
  // Every secret is compared, whatever the others give, so the time taken
  // tells nothing about which one differs.
  const bool secrets_equal = static_cast<int>(same_secret(a.secrets_->recovery_secret, b.secrets_->recovery_secret)) &
                             static_cast<int>(same_secret(a.secrets_->uk_private, b.secrets_->uk_private)) &
                             static_cast<int>(same_secret(a.secrets_->uak_seed, b.secrets_->uak_seed));
  // The secrets are already reduced to one flag, so the remaining fields can stop at the first
  // difference.
  return secrets_equal && a.status_ == b.status_ && a.key_id_ == b.key_id_ && a.key_epoch_ == b.key_epoch_ &&
         a.blob_ == b.blob_ && a.checkpoint_ == b.checkpoint_ && a.installation_ == b.installation_ &&
         a.ack_outbox_ == b.ack_outbox_ && a.tombstone_ == b.tombstone_ && a.ambiguity_marker_ == b.ambiguity_marker_;
}

std::ostream& operator<<(std::ostream& out, const CustodyRecord& /*record*/) { return out << kRedactedCustodyRecord; }

void PrintTo(const CustodyRecord& record, std::ostream* out) { *out << record; }

}  // namespace elvarin::custody
