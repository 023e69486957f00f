// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "pairing/approver/approver_secrets.h"

#include <algorithm>
#include <chrono>
#include <ostream>
#include <utility>

#include "custody/custody_vault.h"
#include "custody/vault_value.h"
#include "pairing/approver/approver_account_lock.h"
#include "pairing/approver/approver_secrets_error.h"
#include "pairing/store/pairing_container.h"
#include "pairing/store/pairing_encoding.h"
#include "pairing/store/pairing_secrets_error.h"
#include "security/secure_random.h"

namespace elvarin::pairing {
namespace {

using core::FolderFd;

void check(bool condition) {
  if (!condition) fail(ApproverSecretsFailure::UNCERTAIN);
}

std::string file_name(std::string_view session_id, std::string_view suffix) {
  return std::string(session_id).append(suffix);
}

double system_wall_clock() {
  return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

}  // namespace

std::filesystem::path ApproverSecrets::default_root() {
  return PairingFiles::default_root().parent_path() / std::string(kRootFolder);
}

ApproverSecrets::ApproverSecrets(std::shared_ptr<security::KeyVault> vault, Options options)
    : vault_(vault ? std::move(vault) : custody::create_custody_vault()),
      files_(options.pairing_root.value_or(default_root()), std::move(options.create_file),
             std::move(options.crash_point)),
      wall_clock_(options.wall_clock ? std::move(options.wall_clock) : Clock(system_wall_clock)),
      lock_wait_(options.lock_wait) {}

std::string ApproverSecrets::entry_name(std::string_view account_id, std::string_view session_id) {
  return std::string(kVaultPrefix).append(account_id).append(".").append(session_id);
}

std::string ApproverSecrets::catalogue_name(std::string_view account_id) {
  return std::string(kVaultPrefix).append(account_id).append(".catalogue");
}

// ---- inner reads ----

std::optional<FolderFd> ApproverSecrets::_account(std::string_view account_id) const {
  require_identifier(account_id);
  return files_.open_account(account_id);
}

FolderFd ApproverSecrets::require_account(std::string_view account_id) const {
  std::optional<FolderFd> folder = _account(account_id);
  if (!folder) fail(ApproverSecretsFailure::STORAGE_FAILURE);
  return std::move(*folder);
}

std::vector<std::string> ApproverSecrets::_sessions(std::string_view account_id) const {
  const std::optional<FolderFd> folder = _account(account_id);
  std::vector<std::string> sessions;
  if (!folder) return sessions;
  for (const std::string& name : files_.names(*folder)) {
    for (const std::string_view suffix : {kEntrySuffix, kContainerSuffix}) {
      if (!name.ends_with(suffix)) continue;
      std::string stem = name.substr(0, name.size() - suffix.size());
      // Only a session id can name a session; anything else is not ours.
      if (is_identifier(stem)) sessions.push_back(std::move(stem));
    }
  }
  std::sort(sessions.begin(), sessions.end());
  sessions.erase(std::unique(sessions.begin(), sessions.end()), sessions.end());
  return sessions;
}

security::SecureBytes ApproverSecrets::catalogue_key(std::string_view account_id, bool create) {
  const std::string name = catalogue_name(account_id);
  std::optional<security::SecureBytes> stored = vault_->get_secret(name);
  if (!stored) {
    check(create);
    security::SecureBytes key = security::random_secret(32);
    const security::SecureBytes text = encode_b64_secret(key.bytes());
    set_value(name, text.text());
    return key;
  }
  std::optional<security::SecureBytes> key = decode_b64(stored->text());
  check(key.has_value() && key->size() == 32);
  return std::move(*key);
}

void ApproverSecrets::set_value(const std::string& name, std::string_view value) {
  check(custody::body_fits_credential_blob(value));
  vault_->set_secret(name, value);
}

std::optional<ApproverCatalogueEntry> ApproverSecrets::read_entry(const FolderFd& folder, std::string_view account_id,
                                                                  std::string_view session_id) {
  const std::optional<std::string> text = files_.read(folder, file_name(session_id, kEntrySuffix), kMaxApproverFile);
  if (!text) return std::nullopt;
  const security::SecureBytes key = catalogue_key(account_id, false);
  return decode_catalogue_entry(*text, key.bytes(), account_id, session_id);
}

std::optional<ApproverRow> ApproverSecrets::_load(std::string_view account_id, std::string_view session_id,
                                                  bool cleanup) {
  require_identifier(session_id);
  const std::optional<FolderFd> folder = _account(account_id);
  const std::string name = entry_name(account_id, session_id);
  if (!folder) {
    check(!vault_->get_secret(name).has_value());
    return std::nullopt;
  }
  if (files_.kind_of(*folder, file_name(session_id, kDeletedSuffix)) ||
      files_.kind_of(*folder, file_name(session_id, kTombstoneSuffix)) ||
      (!cleanup && files_.kind_of(*folder, kWipeMarker))) {
    fail(ApproverSecretsFailure::DELETED);
  }
  const std::optional<ApproverCatalogueEntry> entry = read_entry(*folder, account_id, session_id);
  if (!entry) {
    // A container or manifest without its entry is damage, not absence.
    check(!files_.kind_of(*folder, file_name(session_id, kContainerSuffix)));
    check(!vault_->get_secret(name).has_value());
    return std::nullopt;
  }
  check(!entry->pending);
  const std::optional<security::SecureBytes> manifest_text = vault_->get_secret(name);
  check(manifest_text.has_value());
  const ContainerManifest manifest = decode_manifest(manifest_text->text());
  check(manifest.reference == *entry->reference);
  const std::optional<std::string> container =
      files_.read(*folder, file_name(session_id, kContainerSuffix), kMaxContainer + 1);
  check(container.has_value());
  const security::SecureBytes plain =
      open_container(*container, kSessionMagic, manifest.reference, manifest.key.bytes(), name);
  ApproverRow row = decode_approver_row(plain.text());
  check(row.account_id == account_id && row.session_id == session_id && row.phase == entry->phase);
  return row;
}

// ---- publishing ----

void ApproverSecrets::publish(const ApproverRow& row) {
  const FolderFd folder = require_account(row.account_id);
  const std::string entry_file = file_name(row.session_id, kEntrySuffix);
  ApproverCatalogueEntry entry{row.account_id, row.session_id, row.phase, true, std::nullopt};
  {
    const security::SecureBytes key = catalogue_key(row.account_id, true);
    files_.publish(folder, entry_file, encode_catalogue_entry(entry, key.bytes()), "entry_pending");
  }
  const std::string name = entry_name(row.account_id, row.session_id);
  const security::SecureBytes container_key = security::random_secret(32);
  const security::SecureBytes plain = encode_approver_row(row);
  check(plain.size() < kMaxContainer - 32);
  const SealedContainer sealed = seal_container(kSessionMagic, container_key.bytes(), name, plain.bytes());
  files_.publish(folder, file_name(row.session_id, kContainerSuffix), sealed.bytes, "container");
  const security::SecureBytes manifest = encode_manifest(container_key.bytes(), sealed.reference);
  set_value(name, manifest.text());
  files_.crash_point("manifest");
  entry.pending = false;
  entry.reference = sealed.reference;
  const security::SecureBytes key = catalogue_key(row.account_id, false);
  files_.publish(folder, entry_file, encode_catalogue_entry(entry, key.bytes()), "entry");
}

// ---- save and read ----

ApproverRow ApproverSecrets::save(std::optional<ApproverState> expected, const ApproverRow& row) {
  return approver_safe([&] {
    require_identifier(row.account_id);
    const ApproverAccountLock lock(files_, row.account_id, lock_wait_);
    return save_locked(expected, row);
  });
}

ApproverRow ApproverSecrets::save_locked(std::optional<ApproverState> expected, const ApproverRow& given) {
  ApproverRow row = ApproverRow::make(given.clone());
  const std::optional<ApproverRow> current = _load(row.account_id, row.session_id);
  const std::optional<ApproverState> current_phase =
      current ? std::optional<ApproverState>(current->phase) : std::nullopt;
  if (current_phase != expected) fail(ApproverSecretsFailure::CONFLICT);
  if (current) {
    check(row.kid == current->kid && row.c_n == current->c_n);
    check(row.generation >= current->generation);
    if (current->uak_public) check(row.uak_public == current->uak_public);
    if (is_terminal(current->phase)) check(row.phase == current->phase);
    if (current->commit) {
      check(row.commit.has_value() && row.H == current->H);
      check(row.commit->idempotency_key == current->commit->idempotency_key &&
            row.commit->confirmed_at == current->commit->confirmed_at &&
            row.commit->expected_generation == current->commit->expected_generation);
    } else if (row.commit) {
      check(current->phase == ApproverState::COMPARE && row.phase == ApproverState::POSTED);
    }
    if (current->transfer_posted_at) {
      check(row.transfer_posted_at.has_value() && *row.transfer_posted_at <= *current->transfer_posted_at);
    }
  } else {
    check(is_pre_posted(row.phase) && !row.commit);
  }
  // The send bytes are stored only by the step into posted.
  if (row.commit && (current_phase == ApproverState::POSTED || is_terminal(row.phase))) {
    row = strip_posted(row);
  } else if (is_terminal(row.phase)) {
    row.d_a.reset();
    row.approver_params.reset();
    row.opening.reset();
  }
  publish(row);
  return row;
}

ApproverRow ApproverSecrets::read(std::string_view account_id, std::string_view session_id) {
  return approver_safe([&] {
    require_identifier(account_id);
    const ApproverAccountLock lock(files_, account_id, lock_wait_);
    return read_locked(account_id, session_id);
  });
}

ApproverRow ApproverSecrets::read_locked(std::string_view account_id, std::string_view session_id) {
  std::optional<ApproverRow> row = _load(account_id, session_id);
  if (!row) fail(ApproverSecretsFailure::MISSING);
  if (row->phase != ApproverState::POSTED) return std::move(*row);
  // Scrubbed durably before anyone sees the row, so a crash between the
  // save and the transfer can never hand the bytes out twice.
  ApproverRow stripped = strip_posted(*row);
  if (!same_row(stripped, *row)) publish(stripped);
  return stripped;
}

bool ApproverSecrets::is_own_target(std::string_view name) noexcept {
  if (name == kWipeMarker) return true;
  if (name.size() <= 36 || !is_identifier(name.substr(0, 36))) return false;
  const std::string_view suffix = name.substr(36);
  return suffix == kEntrySuffix || suffix == kContainerSuffix || suffix == kTombstoneSuffix || suffix == kDeletedSuffix;
}

void ApproverSecrets::sweep_temporaries(std::string_view account_id) {
  const ApproverAccountLock lock(files_, account_id, lock_wait_);
  const FolderFd folder = require_account(account_id);
  constexpr std::size_t kTail = 1 + 2 * PairingFiles::kTemporaryRandomBytes + PairingFiles::kTemporarySuffix.size();
  for (const std::string& name : files_.names(folder)) {
    if (name.size() <= kTail) continue;
    const std::string_view target = std::string_view(name).substr(0, name.size() - kTail);
    // A temporary is never evidence: under the lock, no writer owns it.
    if (is_own_target(target) && PairingFiles::is_temporary_of(name, target)) {
      files_.remove(folder, name, "temporary_removed");
    }
  }
}

std::vector<ApproverScanEntry> ApproverSecrets::rows(std::string_view account_id) {
  return approver_safe([&] {
    std::vector<ApproverScanEntry> found;
    if (_account(account_id)) sweep_temporaries(account_id);
    for (const std::string& session_id : _sessions(account_id)) {
      try {
        found.emplace_back(read(account_id, session_id));
      } catch (const ApproverSecretsError& error) {
        if (error.code() == ApproverSecretsFailure::DELETED) continue;
        if (error.code() != ApproverSecretsFailure::UNCERTAIN) throw;
        found.emplace_back(ApproverUncertain{std::string(account_id), session_id});
      }
    }
    return found;
  });
}

std::vector<std::string> ApproverSecrets::accounts() {
  return approver_safe([&] {
    std::vector<std::string> found;
    const std::optional<FolderFd> root = files_.open_root();
    if (!root) return found;
    for (const std::string& name : files_.names(*root)) {
      check(is_identifier(name));
      const std::optional<FolderFd::EntryKind> kind = files_.kind_of(*root, name);
      check(kind != FolderFd::EntryKind::kLink);
      if (kind == FolderFd::EntryKind::kFolder) found.push_back(name);
    }
    return found;
  });
}

std::vector<ApproverScanEntry> ApproverSecrets::startup_scan() {
  return approver_safe([&] {
    std::vector<ApproverScanEntry> found;
    for (const std::string& account_id : accounts()) {
      for (ApproverScanEntry& entry : rows(account_id)) found.push_back(std::move(entry));
    }
    return found;
  });
}

std::ostream& operator<<(std::ostream& out, const ApproverSecrets&) { return out << "<ApproverSecrets redacted>"; }

}  // namespace elvarin::pairing
