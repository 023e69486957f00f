// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
// Revoking an account locally: the wipe marker first, then per session the
// receipt evidence, a deletion marker, the manifest and the files.
#include <utility>

#include "pairing/approver/approver_account_lock.h"
#include "pairing/approver/approver_secrets.h"
#include "pairing/approver/approver_secrets_error.h"
#include "pairing/store/pairing_encoding.h"

namespace elvarin::pairing {
namespace {

using core::FolderFd;

constexpr std::string_view kMarkerContent = "{}";

std::string file_name(std::string_view session_id, std::string_view suffix) {
  return std::string(session_id).append(suffix);
}

std::string tombstone_data(std::string_view account_id, std::string_view session_id) {
  return ApproverSecrets::entry_name(account_id, session_id).append(".tombstone");
}

// A commit lost to a mismatch or an invalidation never went out.
bool sent_phase(ApproverState phase) noexcept {
  return phase != ApproverState::MISMATCH && phase != ApproverState::CANCELLED;
}

}  // namespace

void ApproverSecrets::write_tombstone(const ApproverTombstone& tombstone) {
  const FolderFd folder = require_account(tombstone.account_id);
  const security::SecureBytes key = catalogue_key(tombstone.account_id, true);
  files_.publish(
      folder, file_name(tombstone.session_id, kTombstoneSuffix),
      encode_tombstone_file(tombstone, key.bytes(), tombstone_data(tombstone.account_id, tombstone.session_id)),
      "tombstone");
}

std::vector<ApproverTombstone> ApproverSecrets::tombstones(std::string_view account_id) {
  return approver_safe([&] {
    require_identifier(account_id);
    const ApproverAccountLock lock(files_, account_id, lock_wait_);
    std::vector<ApproverTombstone> found;
    const FolderFd folder = require_account(account_id);
    for (const std::string& name : files_.names(folder)) {
      if (!name.ends_with(kTombstoneSuffix)) continue;
      const std::string session_id = name.substr(0, name.size() - kTombstoneSuffix.size());
      require_identifier(session_id);
      const std::optional<std::string> text = files_.read(folder, name, kMaxApproverFile);
      if (!text) continue;
      const security::SecureBytes key = catalogue_key(account_id, false);
      found.push_back(
          decode_tombstone_file(*text, key.bytes(), tombstone_data(account_id, session_id), account_id, session_id));
    }
    return found;
  });
}

void ApproverSecrets::begin_account_cleanup(std::string_view account_id) {
  approver_safe([&] {
    require_identifier(account_id);
    const ApproverAccountLock lock(files_, account_id, lock_wait_);
    files_.publish(require_account(account_id), kWipeMarker, kMarkerContent, "wipe_marker");
  });
}

void ApproverSecrets::complete_pending_cleanup() {
  approver_safe([&] {
    for (const std::string& account_id : accounts()) {
      const std::optional<FolderFd> folder = _account(account_id);
      if (folder && files_.kind_of(*folder, kWipeMarker)) wipe_account(account_id);
    }
  });
}

void ApproverSecrets::wipe_account(std::string_view account_id, std::string_view reason) {
  approver_safe([&] {
    if (!is_stored_reason(reason)) fail(ApproverSecretsFailure::UNCERTAIN);
    require_identifier(account_id);
    const ApproverAccountLock lock(files_, account_id, lock_wait_);
    wipe_locked(account_id, reason);
  });
}

bool ApproverSecrets::may_have_sent(std::string_view account_id, std::string_view session_id) {
  // Only a verified entry can say the row never reached posted; a pending
  // one names the phase being written, which a posted row never leaves
  // for a pre-posted one.
  try {
    const FolderFd folder = require_account(account_id);
    const std::optional<ApproverCatalogueEntry> entry = read_entry(folder, account_id, session_id);
    return !entry || (!is_pre_posted(entry->phase) && sent_phase(entry->phase));
  } catch (...) {
    return true;
  }
}

void ApproverSecrets::wipe_locked(std::string_view account_id, std::string_view reason) {
  const FolderFd folder = require_account(account_id);
  files_.publish(folder, kWipeMarker, kMarkerContent, "wipe_marker");
  for (const std::string& session_id : _sessions(account_id)) retire_session_locked(account_id, session_id, reason);
  files_.remove(folder, kWipeMarker, "wipe_marker_removed");
}

bool ApproverSecrets::retire_uncertain(std::string_view account_id, std::string_view session_id) {
  return approver_safe([&] {
    require_identifier(account_id);
    require_identifier(session_id);
    const ApproverAccountLock lock(files_, account_id, lock_wait_);
    // Under the lock no writer is half-way: a row still untrusted is a
    // crash's leftover, and ends as the wipe would end it.
    try {
      (void)_load(account_id, session_id);
      return false;
    } catch (...) {
      if (approver_code_of(std::current_exception()) != ApproverSecretsFailure::UNCERTAIN) return false;
    }
    retire_session_locked(account_id, std::string(session_id), "no_continuity");
    return true;
  });
}

void ApproverSecrets::retire_session_locked(std::string_view account_id, const std::string& session_id,
                                            std::string_view reason) {
  const FolderFd folder = require_account(account_id);
  {
    std::optional<ApproverRow> row;
    bool uncertain = false;
    try {
      row = _load(account_id, session_id, true);
    } catch (...) {
      // A revoked session already has whatever evidence it needs.
      uncertain = approver_code_of(std::current_exception()) != ApproverSecretsFailure::DELETED;
    }
    std::optional<ApproverTombstone> tombstone;
    if (row && row->commit && sent_phase(row->phase)) {
      tombstone = ApproverTombstone{std::string(account_id),
                                    session_id,
                                    ApproverState::TRANSFERRED_UNACKNOWLEDGED,
                                    std::string(reason),
                                    row->H,
                                    row->commit->idempotency_key,
                                    wall_clock_()};
    } else if (uncertain && may_have_sent(account_id, session_id)) {
      // A row a crash left unreadable after its transfer may have gone out
      // still needs its receipt evidence, even without H.
      tombstone = ApproverTombstone{std::string(account_id),
                                    session_id,
                                    ApproverState::TRANSFERRED_UNACKNOWLEDGED,
                                    std::string(reason),
                                    std::nullopt,
                                    std::nullopt,
                                    wall_clock_()};
    }
    if (tombstone) write_tombstone(*tombstone);
    files_.publish(folder, file_name(session_id, kDeletedSuffix), kMarkerContent, "deletion_marker");
    vault_->delete_secret(entry_name(account_id, session_id));
    files_.crash_point("manifest_deleted");
    files_.remove(folder, file_name(session_id, kContainerSuffix), "container_removed");
    files_.remove(folder, file_name(session_id, kEntrySuffix), "entry_removed");
  }
}

}  // namespace elvarin::pairing
