// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "pairing/store/pairing_session_secrets.h"

#include <algorithm>
#include <utility>

#include "core/error.h"
#include "custody/custody_vault.h"
#include "custody/vault_value.h"
#include "pairing/store/pairing_encoding.h"
#include "pairing/store/pairing_record_text.h"
#include "pairing/store/pairing_secrets_error.h"
#include "security/key_vault_error.h"
#include "security/secure_random.h"

namespace elvarin::pairing {
namespace {

using core::FolderFd;

std::string file_name(std::string_view session_id, std::string_view suffix) {
  return std::string(session_id).append(suffix);
}

}  // namespace

PairingSessionSecrets::PairingSessionSecrets(std::shared_ptr<security::KeyVault> vault, Options options)
    : vault_(vault ? std::move(vault) : custody::create_custody_vault()),
      files_(options.pairing_root.value_or(PairingFiles::default_root()), std::move(options.create_file),
             std::move(options.crash_point)),
      wall_clock_(std::move(options.wall_clock)),
      monotonic_clock_(std::move(options.monotonic_clock)),
      on_custody_event_(std::move(options.on_custody_event)) {
  // Checked up front because read_row_inner() compares a deadline on each clock. The custody
  // callback may stay empty; write_tombstone() tests it before calling.
  if (!wall_clock_ || !monotonic_clock_) throw core::ValueError("The pairing store needs both clocks.");
}

// ---- inner operations ----

std::optional<FolderFd> PairingSessionSecrets::account(std::string_view account_id, bool create) const {
  // The identifier is checked before it is used as a folder name. Without create, a missing folder
  // comes back as an empty result, which callers treat as absence.
  require_identifier(account_id);
  if (create) return files_.ensure_account(account_id);
  return files_.open_account(account_id);
}

// For callers that cannot go on without the folder: absence becomes STORAGE_FAILURE instead of an
// empty result.
FolderFd PairingSessionSecrets::require_account(std::string_view account_id, bool create) const {
  std::optional<FolderFd> folder = account(account_id, create);
  if (!folder) fail(PairingSecretsFailure::STORAGE_FAILURE);
  return std::move(*folder);
}

std::filesystem::path PairingSessionSecrets::path(std::string_view account_id, std::string_view session_id,
                                                  std::string_view suffix) const {
  require_identifier(session_id);
  const std::string name = file_name(session_id, suffix);
  if (const std::optional<FolderFd> folder = account(account_id)) {
    // A link under this name is refused, but a missing file passes: the returned path does not
    // promise that anything exists there.
    require(files_.kind_of(*folder, name) != FolderFd::EntryKind::kLink);
  }
  return files_.root() / std::string(account_id) / name;
}

// The name locates the vault entry and is also passed to seal_container() and open_container().
// Changing its form would cut existing sessions off from their stored keys. The ack entry is this
// name with ".ack" added.
std::string PairingSessionSecrets::entry_name(std::string_view account_id, std::string_view session_id) {
  return std::string(kVaultPrefix).append(account_id).append(".").append(session_id);
}

bool PairingSessionSecrets::intent(std::string_view account_id, std::string_view session_id) const {
  require_identifier(session_id);
  const std::optional<FolderFd> folder = account(account_id);
  if (!folder) return false;
  // Presence alone blocks: whatever has the name counts.
  return files_.kind_of(*folder, file_name(session_id, kIntentSuffix)).has_value();
}

// Tests presence only, without decoding, so a damaged row still counts as a row file.
bool PairingSessionSecrets::has_row_file(std::string_view account_id, std::string_view session_id) const {
  require_identifier(session_id);
  const std::optional<FolderFd> folder = account(account_id);
  return folder && files_.kind_of(*folder, file_name(session_id, kRowSuffix)).has_value();
}

// One key serves all rows of an account. Only write_row_durable() passes create as true; row()
// must find the key already stored.
security::SecureBytes PairingSessionSecrets::catalogue_key(std::string_view account_id, bool create) {
  const std::string name = std::string(kVaultPrefix).append(account_id).append(".catalogue");
  std::optional<security::SecureBytes> stored = vault_->get_secret(name);
  if (!stored) {
    // When reading, a missing key is a failure. A fresh one could not match the rows already
    // written under the old key.
    require(create);
    security::SecureBytes key = security::random_secret(32);
    const security::SecureBytes text = encode_b64_secret(key.bytes());
    // The key is stored before it is returned, so no row is encoded under a key that the vault
    // failed to keep.
    set_value(name, text.text());
    return key;
  }
  std::optional<security::SecureBytes> key = decode_b64(stored->text());
  // A stored value that does not decode, or decodes to anything but 32 bytes, is refused rather
  // than replaced.
  require(key.has_value() && key->size() == 32);
  return std::move(*key);
}

void PairingSessionSecrets::set_value(const std::string& name, std::string_view value) {
  // The size is checked first, so a value that does not fit leaves the stored entry untouched.
  require(custody::body_fits_credential_blob(value));
  vault_->set_secret(name, value);
}

// Reads the row exactly as stored. Empty means that the folder or the file is absent; a row that
// exists but cannot be decoded raises instead. Expiry and pending deletion are applied in
// read_row_inner().
std::optional<PairingCatalogueRow> PairingSessionSecrets::row(std::string_view account_id,
                                                              std::string_view session_id) {
  require_identifier(account_id);
  require_identifier(session_id);
  const std::optional<FolderFd> folder = account(account_id);
  if (!folder) return std::nullopt;
  const std::optional<std::string> text = files_.read(*folder, file_name(session_id, kRowSuffix), kMaxRowFile);
  if (!text) return std::nullopt;
  const security::SecureBytes key = catalogue_key(account_id, false);
  return decode_row_file(*text, key.bytes(), account_id, session_id);
}

// Does not look for an intent, because delete_secrets_inner() must write its row while one is
// present. Outside callers go through write_row(), which does check.
void PairingSessionSecrets::write_row_durable(const PairingCatalogueRow& row) {
  // Validation comes before any folder or key is created, so an invalid row leaves no trace.
  row.validate();
  const FolderFd folder = require_account(row.account_id, true);
  const security::SecureBytes key = catalogue_key(row.account_id, true);
  files_.publish(folder, file_name(row.session_id, kRowSuffix), encode_row_file(row, key.bytes()), "row");
}

// ---- rows ----

PairingCatalogueRow PairingSessionSecrets::new_row(const PairingSessionRecord& record) const {
  PairingCatalogueRow row;
  row.session_id = record.session_id();
  row.account_id = record.account_id();
  row.phase = record.phase();
  row.deadline_wall = record.deadline_wall();
  row.deadline_monotonic = record.deadline_monotonic();
  row.created_at = wall_clock_();
  return row;
}

double PairingSessionSecrets::retention_end(const PairingCatalogueRow& row,
                                            const std::optional<PairingAckEnvelope>& envelope) noexcept {
  // The window starts at the later of two times, and a zero in the row counts as unset. Created at
  // 1000, tombstoned at 5000 and acked at 7000, it starts at 7000. An envelope takes the place of
  // the row's ack time even when earlier: with an envelope from 3000 it starts at 5000.
  const double a = row.tombstone_at && *row.tombstone_at != 0 ? *row.tombstone_at : row.created_at;
  double b = row.created_at;
  if (envelope) {
    b = envelope->created_at;
  } else if (row.ack_created_at && *row.ack_created_at != 0) {
    b = *row.ack_created_at;
  }
  return std::max(a, b) + kRetentionSeconds;
}

bool PairingSessionSecrets::in_flight(const PairingCatalogueRow& row) const {
  // An ack that was delivered or even attempted, with no commit recorded, shields the row from its
  // deadlines in read_row_inner(). The shield ends with the retention window, so such a row can
  // still expire.
  return (row.ack_delivered || row.ack_attempt_count > 0) && !row.committed_at && wall_clock_() < retention_end(row);
}

std::optional<PairingCatalogueRow> PairingSessionSecrets::read_row(std::string_view account_id,
                                                                   std::string_view session_id) {
  return safe([&] { return read_row_inner(account_id, session_id); });
}

// Gives the row as callers should see it. Without an intent, a live row past its deadline is
// turned into EXPIRED and stored. With one, the result is never empty and has its secrets marked
// gone, which delete_secrets_inner() relies on when it dereferences it.
std::optional<PairingCatalogueRow> PairingSessionSecrets::read_row_inner(std::string_view account_id,
                                                                         std::string_view session_id) {
  if (!intent(account_id, session_id)) {
    std::optional<PairingCatalogueRow> found = row(account_id, session_id);
    // Reaching either deadline is enough, and the exact moment counts: a wall deadline of 500 has
    // passed at 500. Setting the wall clock back does not extend a session, since the monotonic
    // clock still runs.
    if (found && !found->secrets_deleted && is_live_phase(found->phase) && !in_flight(*found) &&
        (wall_clock_() >= found->deadline_wall || monotonic_clock_() >= found->deadline_monotonic)) {
      found->phase = RowPhase::EXPIRED;
      // Storing the phase makes expiry final: a later clock change does not revive the row.
      write_row_durable(*found);
    }
    return found;
  }
  std::optional<PairingCatalogueRow> found;
  try {
    found = row(account_id, session_id);
  } catch (...) {
    // A damaged row must not stop a deletion, so it gives way to the placeholder below. Other
    // failures still surface, as the row may be intact.
    if (!is_code(std::current_exception(), PairingSecretsFailure::CORRUPT)) throw;
  }
  if (!found) found = placeholder_row(std::string(account_id), std::string(session_id), RowPhase::TERMINAL);
  // Set on the returned copy only; the stored row changes when delete_secrets_inner() writes it.
  found->secrets_deleted = true;
  return found;
}

void PairingSessionSecrets::write_row(const PairingCatalogueRow& row) {
  safe([&] {
    if (intent(row.account_id, row.session_id)) fail(PairingSecretsFailure::DELETED);
    write_row_durable(row);
  });
}

// ---- sessions ----

PairingCatalogueRow PairingSessionSecrets::save(const PairingSessionRecord& record) {
  // On a first save the order is row, container, vault entry, then the row again with the
  // reference. On a later save the existing session must first prove readable, and the first row
  // write is skipped.
  return safe([&] {
    record.require_open();
    const std::string& account_id = record.account_id();
    const std::string& session_id = record.session_id();
    if (intent(account_id, session_id)) fail(PairingSecretsFailure::DELETED);
    std::optional<PairingCatalogueRow> current = row(account_id, session_id);
    if (current) {
      require(!current->secrets_deleted && current->phase != RowPhase::CORRUPT);
      // A stored session must still open: an ended or damaged one is never
      // written over.
      if (current->container_reference) read_inner(account_id, session_id);
    } else {
      current = new_row(record);
      // The row must exist before the container does, because catalogue_inner() removes a
      // container that has neither a row nor an intent.
      write_row_durable(*current);
    }
    const FolderFd folder = require_account(account_id, true);
    const std::string name = entry_name(account_id, session_id);
    // Each save draws a new key, so no key seals two different plaintexts.
    const security::SecureBytes key = security::random_secret(32);
    // The lambda limits the plaintext's lifetime: it is destroyed as soon as sealing is done,
    // before any file or vault work.
    const SealedContainer sealed = [&] {
      const security::SecureBytes plaintext = encode_session_plaintext(record);
      return seal_container(kSessionMagic, key.bytes(), name, plaintext.bytes());
    }();
    files_.publish(folder, file_name(session_id, kContainerSuffix), sealed.bytes, "container");
    set_value(name, encode_manifest(key.bytes(), sealed.reference).text());
    files_.crash_point("manifest");
    current->phase = record.phase();
    current->deadline_wall = record.deadline_wall();
    current->deadline_monotonic = record.deadline_monotonic();
    // The reference enters the row only after the container and its vault entry are stored. load()
    // compares it with the manifest's own reference.
    current->container_reference = sealed.reference;
    write_row_durable(*current);
    return *current;
  });
}

// Follows a chain in which each link must agree: the row's reference equals the manifest's, and
// the manifest's key and reference open the container. A break in it raises, and read_inner()
// decides what that means for the session.
PairingSessionRecord PairingSessionSecrets::load(const PairingCatalogueRow& row) {
  require(row.container_reference.has_value());
  const std::string name = entry_name(row.account_id, row.session_id);
  std::optional<security::SecureBytes> manifest_text = vault_->get_secret(name);
  require(manifest_text.has_value());
  const ContainerManifest manifest = decode_manifest(manifest_text->text());
  require(manifest.reference == *row.container_reference);
  const FolderFd folder = require_account(row.account_id, false);
  // The read limit is one byte above the recorded length. For a length of 500 it is 501, so a file
  // with extra bytes is not cut down to a size that looks right.
  const std::optional<std::string> bytes = files_.read(folder, file_name(row.session_id, kContainerSuffix),
                                                       static_cast<std::size_t>(manifest.reference.length) + 1);
  require(bytes.has_value());
  const security::SecureBytes plaintext =
      open_container(*bytes, kSessionMagic, manifest.reference, manifest.key.bytes(), name);
  PairingSessionRecord record = decode_session_plaintext(plaintext.text());
  // The identity inside the sealed record must also match, so a container cannot stand in for
  // another session.
  require(record.account_id() == row.account_id && record.session_id() == row.session_id);
  // Phase and deadlines come from the row, since write_row() can change them without sealing the
  // container again.
  return std::move(record).with_row_state(row.phase, row.deadline_wall, row.deadline_monotonic);
}

PairingSessionRecord PairingSessionSecrets::read(std::string_view account_id, std::string_view session_id) {
  return safe([&] { return read_inner(account_id, session_id); });
}

// Opens a session only if no intent, ended phase or deletion flag stands in the way. A container
// that proves damaged marks the row, so later reads fail from the row without trying to open it
// again.
PairingSessionRecord PairingSessionSecrets::read_inner(std::string_view account_id, std::string_view session_id) {
  if (intent(account_id, session_id)) fail(PairingSecretsFailure::DELETED);
  std::optional<PairingCatalogueRow> current = read_row_inner(account_id, session_id);
  if (!current) {
    // Without a row nothing can open the container, so any remains are cleared before MISSING is
    // reported. If that clearing fails, its own error is raised instead.
    remove_orphan(account_id, session_id);
    fail(PairingSecretsFailure::MISSING);
  }
  // The phase is examined before secrets_deleted, so a row marked corrupt, which has both set,
  // reports CORRUPT and not DELETED. fail() does not return, so no case runs into the next.
  switch (current->phase) {
    case RowPhase::CORRUPT:
      fail(PairingSecretsFailure::CORRUPT);
    case RowPhase::EXPIRED:
      fail(PairingSecretsFailure::EXPIRED);
    case RowPhase::TERMINAL:
    case RowPhase::INSTALLED:
      fail(PairingSecretsFailure::DELETED);
    default:
      break;
  }
  if (current->secrets_deleted) fail(PairingSecretsFailure::DELETED);
  try {
    return load(*current);
  } catch (...) {
    // Only damage is recorded in the row. A passing failure, such as a suspended vault, leaves it
    // unchanged, so a later read can succeed.
    if (!is_code(std::current_exception(), PairingSecretsFailure::CORRUPT)) throw;
  }
  // Latched: the container and manifest stay for clean-up to remove.
  current->phase = RowPhase::CORRUPT;
  current->secrets_deleted = true;
  write_row_durable(*current);
  fail(PairingSecretsFailure::CORRUPT);
}

void PairingSessionSecrets::remove_orphan(std::string_view account_id, std::string_view session_id) {
  // The vault entry goes first. Orphans are found by their container file, so if this call fails
  // the file is still there to prompt another attempt.
  vault_->delete_secret(entry_name(account_id, session_id));
  if (const std::optional<FolderFd> folder = account(account_id)) {
    files_.remove(*folder, file_name(session_id, kContainerSuffix), "orphan_removed");
  }
}

std::vector<PairingCatalogueRow> PairingSessionSecrets::catalogue() {
  return safe([&] { return catalogue_inner(); });
}

std::vector<PairingCatalogueRow> PairingSessionSecrets::catalogue_inner() {
  // Listing also tidies: orphaned containers and leftover temporaries are removed, and overdue
  // rows are expired through read_row_inner(). A missing root gives an empty list.
  std::vector<PairingCatalogueRow> rows;
  const std::optional<FolderFd> root = files_.open_root();
  if (!root) return rows;
  static constexpr std::string_view kTemporaryTargets[] = {kContainerSuffix, kRowSuffix, kAckSuffix, kIntentSuffix};
  for (const std::string& account_id : files_.names(*root)) {
    if (!is_identifier(account_id)) continue;
    // A stray file under an account's name is not an account; a link is refused.
    const std::optional<FolderFd::EntryKind> kind = files_.kind_of(*root, account_id);
    if (kind == FolderFd::EntryKind::kFile || kind == FolderFd::EntryKind::kOther) continue;
    const std::optional<FolderFd> folder = account(account_id);
    if (!folder) continue;
    const std::vector<std::string> names = files_.names(*folder);
    // The binary search relies on files_.names() returning sorted names; out of order, a container
    // could look as if it had no row and be removed.
    const auto has = [&](const std::string& name) { return std::binary_search(names.begin(), names.end(), name); };
    std::vector<std::string> sessions;
    bool removed_temporary = false;
    for (const std::string& name : names) {
      const auto session_of = [&](std::string_view suffix) -> std::optional<std::string> {
        if (!name.ends_with(suffix)) return std::nullopt;
        std::string session = name.substr(0, name.size() - suffix.size());
        if (!is_identifier(session)) return std::nullopt;
        return session;
      };
      if (std::optional<std::string> session = session_of(kRowSuffix)) {
        sessions.push_back(*session);
      } else if (std::optional<std::string> pending = session_of(kIntentSuffix)) {
        sessions.push_back(*pending);
      } else if (std::optional<std::string> orphan = session_of(kContainerSuffix)) {
        if (has(*orphan + std::string(kRowSuffix)) || has(*orphan + std::string(kIntentSuffix))) continue;
        try {
          remove_orphan(account_id, *orphan);
        } catch (...) {
          // A suspended vault ends the listing; any other failure lists the
          // session so its clean-up is retried.
          if (is_suspension(std::current_exception())) throw;
          // With neither row nor intent, this session finds no row below and is listed as a
          // CORRUPT placeholder.
          sessions.push_back(*orphan);
        }
      } else if (name.size() > 36 && is_identifier(std::string_view(name).substr(0, 36))) {
        for (const std::string_view suffix : kTemporaryTargets) {
          if (!PairingFiles::is_temporary_of(name, name.substr(0, 36) + std::string(suffix))) continue;
          require(files_.kind_of(*folder, name) != FolderFd::EntryKind::kLink);
          files_.remove(*folder, name, "temporary_removed");
          removed_temporary = true;
          break;
        }
      }
    }
    // One sync covers all temporaries removed from this folder.
    if (removed_temporary) files_.sync(*folder);
    // A session with both a row and an intent was added twice. Sorting puts the copies side by
    // side, which std::unique needs to drop one.
    std::sort(sessions.begin(), sessions.end());
    sessions.erase(std::unique(sessions.begin(), sessions.end()), sessions.end());
    for (const std::string& session_id : sessions) {
      std::optional<PairingCatalogueRow> found;
      try {
        found = read_row_inner(account_id, session_id);
      } catch (...) {
        // One damaged row must not hide the others, so it is listed as a CORRUPT placeholder that
        // is not written back. Any other failure ends the listing.
        if (!is_code(std::current_exception(), PairingSecretsFailure::CORRUPT)) throw;
      }
      rows.push_back(found ? std::move(*found) : placeholder_row(account_id, session_id, RowPhase::CORRUPT));
    }
  }
  return rows;
}

}  // namespace elvarin::pairing
