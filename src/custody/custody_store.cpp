// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
// Construction, vault entries, the reads, the direct writes and the backup
// acknowledgement. Files, erase and reconciliation are in
// custody_store_files.cpp; staging and promotion in
// custody_store_promotion.cpp.
#include "custody/custody_store.h"

#include <chrono>
#include <mutex>
#include <utility>

#include "custody/backup_ack_store.h"
#include "custody/custody_error.h"
#include "custody/custody_ids.h"
#include "custody/custody_record_text.h"
#include "custody/custody_store_failures.h"
#include "custody/custody_vault.h"
#include "custody/installation_status.h"
#include "custody/recovery_copy_state_error.h"

namespace elvarin::custody {
namespace {

using security::SecureBytes;

[[noreturn]] void fail(CustodyFailure code) { throw CustodyError(code); }

std::string entry_name(std::string_view prefix, const std::string& account_id) {
  std::string name(prefix);
  name.append(account_id);
  return name;
}

// An enum object can hold a number that names no enumerator, for example after a cast. The reads
// below use their purpose argument for this check alone; it does not change what they return.
void require_purpose(CustodyPurpose purpose) {
  if (!is_member(purpose)) fail(CustodyFailure::CORRUPT);
}

// Fractional Unix seconds from the system clock, which can be set back, so two successive values
// need not increase.
double system_now() {
  return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

}  // namespace

CustodyStore::CustodyStore(std::shared_ptr<security::KeyVault> vault, Options options)
    : vault_(std::move(vault)),
      active_account_(std::move(options.active_account)),
      files_(options.checkpoints_folder ? std::move(*options.checkpoints_folder) : CustodyFiles::default_root()),
      crash_point_(std::move(options.crash_point)),
      wall_clock_(options.wall_clock ? std::move(options.wall_clock) : WallClock(system_now)) {
  // Taken even though the object is still being built, because the vault check runs under the
  // custody lock like the other vault work here. The lock may already be held by this thread, as
  // when CustodyStartup builds its default store.
  const std::lock_guard guard(custody_lock());
  check_custody_vault(vault_);
}

CustodyStore::~CustodyStore() = default;

// Does nothing unless a callback was given. An exception from the callback is not caught here and
// leaves through the step that called it.
void CustodyStore::crash_point(std::string_view step) const {
  if (crash_point_) crash_point_(step);
}

double CustodyStore::now() const { return wall_clock_(); }

// ---- vault entries ----

std::optional<SecureBytes> CustodyStore::get_entry(std::string_view prefix, const std::string& account_id) {
  return map_custody_failures([&] { return vault_->get_secret(entry_name(prefix, account_id)); });
}

void CustodyStore::set_entry(std::string_view prefix, const std::string& account_id, std::string_view value) {
  map_custody_failures([&] { vault_->set_secret(entry_name(prefix, account_id), value); });
}

void CustodyStore::delete_entry(std::string_view prefix, const std::string& account_id) {
  map_custody_failures([&] { vault_->delete_secret(entry_name(prefix, account_id)); });
}

CustodyRecord CustodyStore::decode_item(std::string_view text, const std::string& account_id, Loading loading) {
  if (loading == Loading::kReferenceOnly) {
    // In this mode the record keeps its checkpoint reference without bytes, so load_checkpoint is
    // not called.
    const CheckpointLoader loader = CheckpointLoader::reference_only();
    return decode_record(text, account_id, &loader);
  }
  // The lambda holds this and account_id by reference, so the loader must not outlive this call.
  // It is used only inside the decode_record call that follows.
  const CheckpointLoader loader(
      [this, &account_id](const CheckpointReference& reference) { return load_checkpoint(account_id, reference); });
  return decode_record(text, account_id, &loader);
}

std::optional<CustodyRecord> CustodyStore::read_item(std::string_view prefix, const std::string& account_id,
                                                     Loading loading) {
  // text->text() is a view into this buffer, so the buffer has to stay alive until the decoding is
  // done.
  const std::optional<SecureBytes> text = get_entry(prefix, account_id);
  if (!text) return std::nullopt;
  return decode_item(text->text(), account_id, loading);
}

std::optional<CustodyRecord> CustodyStore::read_staging(const std::string& account_id, Loading loading) {
  std::optional<CustodyRecord> staged = read_item(staging_prefix, account_id, loading);
  // Nothing staged is a normal answer. An entry under the staging prefix without an installation,
  // or with one of another kind, is CORRUPT and is not returned as a staged record.
  if (staged && (!staged->installation() || staged->installation()->kind() != InstallationKind::STAGED)) {
    fail(CustodyFailure::CORRUPT);
  }
  return staged;
}

void CustodyStore::clear_ack_entry(const std::string& account_id) {
  map_custody_failures([&] { BackupAckStore(vault_).clear(account_id); });
}

// ---- guards ----

void CustodyStore::require_active_account(const std::string& account_id) {
  // A store without an active-account source refuses here. read_staged_record and
  // attach_key_identity call this unconditionally and so cannot succeed on such a store, while the
  // acknowledgement methods call it only when a source is set.
  if (!active_account_) fail(CustodyFailure::DOMAIN_CONFLICT);
  const std::optional<std::string> active = map_custody_failures([&] { return active_account_(); });
  if (!active) fail(CustodyFailure::DOMAIN_CONFLICT);
  std::string normalized;
  try {
    normalized = normalized_account_id(*active);
  } catch (const CustodyError&) {
    // A source answering something that is no account names no active one.
    fail(CustodyFailure::DOMAIN_CONFLICT);
  }
  // Only the source's answer is normalized here. The caller must pass an id that is already
  // normalized, or the same account in another spelling would be a conflict.
  if (normalized != account_id) fail(CustodyFailure::DOMAIN_CONFLICT);
}

// Unlike an erase intent, promotion evidence also stops the plain reads, so read_status,
// read_record and read_staged_record do not answer from entries a promotion may be halfway through
// changing.
void CustodyStore::refuse_while_promotion_pending(const std::string& account_id) const {
  if (has_promotion_evidence(account_id)) fail(CustodyFailure::RECORD_CHANGED);
}

// ---- reads ----

std::optional<CustodyStatus> CustodyStore::read_status(std::string_view account_id) {
  const std::string account = normalized_account_id(account_id);
  const std::lock_guard guard(custody_lock());
  // The return type is spelled out because the lambda returns both std::nullopt and a
  // CustodyStatus, from which no single type can be deduced.
  return map_custody_failures([&]() -> std::optional<CustodyStatus> {
    refuse_while_promotion_pending(account);
    const std::optional<CustodyRecord> record = read_item(account_prefix, account);
    if (!record) return std::nullopt;
    // A status carries no ambiguity marker, so a marked record is refused here and not reported as
    // if it were settled. read_record does return it, marker included.
    if (record->ambiguity_marker()) fail(CustodyFailure::RECORD_CHANGED);
    return record->metadata();
  });
}

std::optional<CustodyRecord> CustodyStore::read_record(std::string_view account_id, CustodyPurpose purpose) {
  require_purpose(purpose);
  const std::string account = normalized_account_id(account_id);
  const std::lock_guard guard(custody_lock());
  return map_custody_failures([&] {
    refuse_while_promotion_pending(account);
    return read_item(account_prefix, account);
  });
}

CustodyObservation CustodyStore::read_observation(std::string_view account_id, CustodyPurpose purpose) {
  require_purpose(purpose);
  const std::string account = normalized_account_id(account_id);
  const std::lock_guard guard(custody_lock());
  return map_custody_failures([&] {
    // This read refuses a pending erase as well, which read_status and read_record do not check.
    if (has_erase_intent(account)) fail(CustodyFailure::RECORD_CHANGED);
    refuse_while_promotion_pending(account);
    CustodyObservation observation;
    observation.record = read_item(account_prefix, account);
    // Record and generation are read under one hold of the lock, so no other thread's write can
    // fall between them. An account without a record still gets an observation, with record empty.
    observation.generation = custody_generation(account);
    return observation;
  });
}

std::optional<CustodyRecord> CustodyStore::read_staged_record(std::string_view account_id, CustodyPurpose purpose) {
  require_purpose(purpose);
  const std::string account = normalized_account_id(account_id);
  const std::lock_guard guard(custody_lock());
  return map_custody_failures([&] {
    require_active_account(account);
    refuse_while_promotion_pending(account);
    return read_staging(account);
  });
}

// ---- direct writes ----

void CustodyStore::write_live(const CustodyRecord& record) {
  // encode_record refuses a checkpoint that has no reference yet, so the record is prepared before
  // it is encoded.
  const CustodyRecord prepared = prepare_record(record);
  // Encoding also applies the size test. A record that is too large throws here, while the live
  // entry is still untouched.
  const SecureBytes text = encode_record(prepared);
  set_entry(account_prefix, prepared.metadata().account_id, text.text());
}

void CustodyStore::save(const CustodyRecord& record) {
  const std::string& account = record.metadata().account_id;
  const std::lock_guard guard(custody_lock());
  map_custody_failures([&] {
    refuse_while_promotion_pending(account);
    // The present entry is decoded before it is overwritten, so a live text that cannot be read
    // stops the save. A missing entry does not: the first record of an account is written this
    // way.
    const std::optional<CustodyRecord> current = read_item(account_prefix, account);
    // Only clear_record_ambiguity may take a marker away.
    if (current && current->ambiguity_marker() &&
        (record.ambiguity_marker() != current->ambiguity_marker() || record.ack_outbox() != current->ack_outbox())) {
      // A marked record can still be saved as long as both the marker and the acknowledgement
      // outbox stay as they are. When the current record has no marker, the new one may introduce
      // one.
      fail(CustodyFailure::RECORD_CHANGED);
    }
    // Advanced before the write. If the write then fails, an observer only sees a newer generation
    // over an unchanged record; in the reverse order a changed record could stand under the old
    // generation.
    advance_custody_generation(account);
    write_live(record);
  });
}

void CustodyStore::replace(const CustodyRecord& expected, const CustodyRecord& replacement) {
  if (expected.metadata().account_id != replacement.metadata().account_id) fail(CustodyFailure::DOMAIN_CONFLICT);
  const std::string& account = expected.metadata().account_id;
  const std::lock_guard guard(custody_lock());
  map_custody_failures([&] {
    const std::optional<CustodyRecord> current = read_item(account_prefix, account);
    if (!current) fail(CustodyFailure::MISSING);
    // The comparison covers the whole record, not just the account or version, so a caller holding
    // an outdated copy is refused and has to read again.
    if (!(*current == expected)) fail(CustodyFailure::RECORD_CHANGED);
    // save() takes the lock again on this thread and repeats its own checks, so replace cannot
    // remove an ambiguity marker either. The outer lock, held since the comparison, keeps other
    // threads from changing the record in between.
    save(replacement);
  });
}

CustodyRecord CustodyStore::attach_key_identity(const CustodyRecord& expected, std::string_view key_id,
                                                std::span<const std::byte> custody_unit,
                                                const core::json::Value& registration_blob) {
  const std::string& account = expected.metadata().account_id;
  const std::lock_guard guard(custody_lock());
  return map_custody_failures([&] {
    require_active_account(account);
    if (has_promotion_evidence(account) || has_erase_intent(account)) fail(CustodyFailure::RECORD_CHANGED);
    const std::optional<CustodyRecord> live = read_item(account_prefix, account);
    if (!live) fail(CustodyFailure::MISSING);
    // The live record must still lack a key id, so attaching happens once. A second call with the
    // old record fails the equality test, and one with the returned record fails on key_id().
    if (!(*live == expected) || live->key_id() || live->metadata().state != CustodyState::FULL ||
        live->ambiguity_marker() || live->tombstone()) {
      fail(CustodyFailure::RECORD_CHANGED);
    }
    const std::optional<crypto::CustodyMaterial> material = live->custody_material(CustodyPurpose::RECOVERY);
    // The size is tested before the subspan calls below, whose offsets and counts are undefined
    // behaviour on a shorter span.
    if (!material || custody_unit.size() != kCustodyUnitBytes) fail(CustodyFailure::CORRUPT);
    const SecureBytes unit = SecureBytes::copy_of(custody_unit);
    // The unit is one leading byte, then UK, then UAK. With P standing for kPrivateKeyBytes, UK is
    // bytes 1 to P and UAK bytes P + 1 to 2P. The leading byte is not examined here.
    const SecureBytes unit_uk = SecureBytes::copy_of(custody_unit.subspan(1, kPrivateKeyBytes));
    const SecureBytes unit_uak = SecureBytes::copy_of(custody_unit.subspan(1 + kPrivateKeyBytes, kPrivateKeyBytes));
    // The single & evaluates both comparisons even when the first fails. With && the time taken
    // could tell which of the two keys differed.
    if (!(static_cast<int>(unit_uk == material->uk) & static_cast<int>(unit_uak == material->uak))) {
      fail(CustodyFailure::CORRUPT);
    }
    CustodyRecordChanges changes;
    changes.key_id = std::string(key_id);
    changes.custody_unit = unit.clone();
    changes.registration_blob = registration_blob;
    const CustodyRecord attached = live->with_changes(std::move(changes));
    // Encoded before the generation moves, so a record that fails encoding or the size test
    // changes nothing.
    const SecureBytes text = encode_record(attached);
    advance_custody_generation(account);
    // Asked a second time just before the write, because the custody lock does not stop the
    // source's answer from changing while the record was checked and encoded. A refusal here
    // leaves the record as it was, with the generation already advanced.
    require_active_account(account);
    set_entry(account_prefix, account, text.text());
    return attached;
  });
}

CustodyRecord CustodyStore::clear_record_ambiguity(const CustodyRecord& expected) {
  const std::string& account = expected.metadata().account_id;
  const std::lock_guard guard(custody_lock());
  return map_custody_failures([&] {
    if (has_promotion_evidence(account) || has_erase_intent(account)) fail(CustodyFailure::RECORD_CHANGED);
    const std::optional<CustodyRecord> live = read_item(account_prefix, account);
    if (!live) fail(CustodyFailure::MISSING);
    // A record without a marker is refused, so repeating a successful call gives RECORD_CHANGED
    // and does not write again.
    if (!(*live == expected) || !live->ambiguity_marker()) fail(CustodyFailure::RECORD_CHANGED);
    CustodyRecordChanges changes;
    // An explicit null takes the marker away. The other members are left out of the changes and
    // stay as they are in the live record.
    changes.ambiguity_marker = core::Field<PendingPromote>::null();
    const CustodyRecord cleared = live->with_changes(std::move(changes));
    const SecureBytes text = encode_record(cleared);
    advance_custody_generation(account);
    // Written directly and not through save(), which would refuse a record that loses its marker.
    set_entry(account_prefix, account, text.text());
    return cleared;
  });
}

void CustodyStore::clear_custody(std::string_view account_id) {
  const std::string account = normalized_account_id(account_id);
  const std::lock_guard guard(custody_lock());
  map_custody_failures([&] {
    refuse_while_promotion_pending(account);
    advance_custody_generation(account);
    // The acknowledgement goes before the record. If the second delete fails, the record is still
    // there and the call can be repeated; the other way round, an acknowledgement could remain for
    // a record that is gone.
    clear_ack_entry(account);
    delete_entry(account_prefix, account);
  });
}

// ---- backup acknowledgement ----

std::optional<BackupAck> CustodyStore::load_backup_ack(std::string_view account_id) noexcept {
  try {
    const std::string account = normalized_account_id(account_id);
    const std::lock_guard guard(custody_lock());
    // With a source set, an acknowledgement is given only for the active account. The conflict
    // this throws is caught below and looks like no acknowledgement, as do an invalid id and a
    // vault failure.
    if (active_account_) require_active_account(account);
    return BackupAckStore(vault_).load(account);
  } catch (...) {
    // No acknowledgement only asks the user to confirm the words again.
    return std::nullopt;
  }
}

void CustodyStore::save_backup_ack(const BackupAck& record) {
  try {
    const std::string account = normalized_account_id(record.account_id);
    const std::lock_guard guard(custody_lock());
    if (active_account_) require_active_account(account);
    // The copy lets the acknowledgement be stored under the normalized id even when the caller's
    // record spells it differently; the caller's record is left as it is.
    BackupAck stored = record;
    stored.account_id = account;
    BackupAckStore(vault_).save(stored);
  } catch (...) {
    // The caller learns only that the acknowledgement was not stored.
    fail(CustodyFailure::STORAGE_FAILURE);
  }
}

void CustodyStore::clear_backup_ack(std::string_view account_id) {
  const std::string account = normalized_account_id(account_id);
  const std::lock_guard guard(custody_lock());
  // Failures keep their own codes here, so a wrong active account is seen as DOMAIN_CONFLICT,
  // whereas save_backup_ack turns every failure into STORAGE_FAILURE.
  map_custody_failures([&] {
    if (active_account_) require_active_account(account);
    clear_ack_entry(account);
  });
}

}  // namespace elvarin::custody
