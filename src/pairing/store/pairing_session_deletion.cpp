// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
// Ending a session durably: intent first, then the secrets, the row kept
// as evidence until its retention window closes.
#include <utility>

#include "pairing/store/pairing_encoding.h"
#include "pairing/store/pairing_secrets_error.h"
#include "pairing/store/pairing_session_secrets.h"

namespace elvarin::pairing {
namespace {

using core::FolderFd;

std::string file_name(std::string_view session_id, std::string_view suffix) {
  return std::string(session_id).append(suffix);
}

// The body carries nothing: intent() looks only at whether the name exists.
constexpr std::string_view kIntentContent = "{}";

}  // namespace

// Blocks the session without removing anything yet. Once the intent is published, save(),
// write_row() and read() fail with DELETED, and the secrets themselves go in delete_secrets() or
// the next drain.
void PairingSessionSecrets::begin_secret_deletion(std::string_view account_id, std::string_view session_id) {
  safe([&] { begin_deletion_inner(account_id, session_id); });
}

void PairingSessionSecrets::begin_deletion_inner(std::string_view account_id, std::string_view session_id) {
  require_identifier(session_id);
  // The folder is created if missing, so a session that was never saved can be blocked too.
  const FolderFd folder = require_account(account_id, true);
  const std::string name = file_name(session_id, kIntentSuffix);
  // Whatever already has the intent's name counts, so a repeated call writes nothing.
  if (files_.kind_of(folder, name)) return;
  files_.publish(folder, name, kIntentContent, "intent");
}

void PairingSessionSecrets::delete_secrets(std::string_view account_id, std::string_view session_id) {
  safe([&] { delete_secrets_inner(account_id, session_id); });
}

// Every step runs under the intent, which is removed last. A failure at an earlier step therefore
// leaves the session blocked, and drain_deletion_intents() runs the whole sequence again.
void PairingSessionSecrets::delete_secrets_inner(std::string_view account_id, std::string_view session_id) {
  begin_deletion_inner(account_id, session_id);
  // Under the intent this always answers: the row with its secrets marked
  // gone, or a terminal placeholder.
  const PairingCatalogueRow overlay = *read_row_inner(account_id, session_id);
  const FolderFd folder = require_account(account_id, false);
  files_.remove(folder, file_name(session_id, kContainerSuffix), "container_deleted");
  // This entry holds the container's key and reference; load() needs both it and the container
  // file.
  vault_->delete_secret(entry_name(account_id, session_id));
  files_.crash_point("manifest_deleted");
  // The overlay's secrets_deleted flag exists only in memory until this write. If the intent went
  // first, a stop in between would leave a row that still points at a container already removed.
  write_row_durable(overlay);
  const std::string intent_name = file_name(session_id, kIntentSuffix);
  try {
    files_.remove(folder, intent_name, "intent_removed");
  } catch (...) {
    // Whatever happened to the unlink, the session must stay blocked.
    try {
      // A failure to put the intent back is swallowed, so the rethrow below still reports the
      // original removal error.
      files_.publish(folder, intent_name, kIntentContent, "intent");
    } catch (...) {
    }
    throw;
  }
}

// Returns the sessions whose deletion failed again; an empty result means no deletion failed, or
// that there is no root folder yet. Errors while listing folders are raised, not collected.
std::vector<std::pair<std::string, std::string>> PairingSessionSecrets::drain_deletion_intents() {
  std::vector<std::pair<std::string, std::string>> pending;
  safe([&] {
    const std::optional<FolderFd> root = files_.open_root();
    if (!root) return;
    for (const std::string& account_id : files_.names(*root)) {
      if (!is_identifier(account_id)) continue;
      const std::optional<FolderFd::EntryKind> kind = files_.kind_of(*root, account_id);
      // A link is not skipped here but passed on to account(). An entry that has vanished since
      // the listing also goes on, and is skipped below if no folder opens.
      if (kind == FolderFd::EntryKind::kFile || kind == FolderFd::EntryKind::kOther) continue;
      const std::optional<FolderFd> folder = account(account_id);
      if (!folder) continue;
      for (const std::string& name : files_.names(*folder)) {
        if (!name.ends_with(kIntentSuffix)) continue;
        const std::string session_id = name.substr(0, name.size() - kIntentSuffix.size());
        require_identifier(session_id);
        try {
          delete_secrets(account_id, session_id);
        } catch (...) {
          // Collected, never raised: the next drain starts again.
          pending.emplace_back(account_id, session_id);
        }
      }
    }
  });
  return pending;
}

PairingCatalogueRow PairingSessionSecrets::write_tombstone(const PairingTombstone& tombstone) {
  return safe([&] { return write_tombstone_inner(tombstone); });
}

// Records an outcome in a row that must already exist. It reads through row(), not
// read_row_inner(), so neither expiry nor a pending intent alters the stored state it starts from.
PairingCatalogueRow PairingSessionSecrets::write_tombstone_inner(const PairingTombstone& tombstone) {
  require_identifier(tombstone.account_id);
  require_identifier(tombstone.session_id);
  require_finite(tombstone.written_at);
  std::optional<PairingCatalogueRow> current = row(tombstone.account_id, tombstone.session_id);
  require(current.has_value());
  const PairingOutcome outcome = tombstone.terminal_or_installed;
  if (current->tombstone_present) {
    const std::optional<PairingOutcome> recorded = current->terminal_or_installed;
    // Repeating the same outcome changes nothing: no row is written and no event is sent.
    if (recorded == outcome) return *current;
    // Only an uncommitted install intent may still become a refusal, once.
    require(!current->committed_at && recorded == PairingOutcome::INSTALLED && outcome != PairingOutcome::INSTALLED);
  }
  current->tombstone_present = true;
  // The first time is kept. A tombstone written at 100 and turned into a refusal at 160 stays at
  // 100, both in the row and in the event, so the change does not lengthen retention.
  if (!current->tombstone_at) current->tombstone_at = tombstone.written_at;
  current->terminal_or_installed = outcome;
  current->phase = phase_of(outcome);
  write_row_durable(*current);
  // The callback runs after the durable write, so it never reports an outcome that failed to be
  // stored.
  if (on_custody_event_) {
    on_custody_event_(PairingTombstone{tombstone.account_id, tombstone.session_id, outcome, *current->tombstone_at});
  }
  return *current;
}

std::vector<PairingTombstone> PairingSessionSecrets::tombstones() {
  return safe([&] {
    std::vector<PairingTombstone> result;
    // The list comes from catalogue_inner(), so calling this can also expire rows and remove
    // orphans.
    for (const PairingCatalogueRow& entry : catalogue_inner()) {
      if (!entry.tombstone_present || !entry.terminal_or_installed) continue;
      result.push_back(PairingTombstone{entry.account_id, entry.session_id, *entry.terminal_or_installed,
                                        entry.tombstone_at.value_or(0)});
    }
    return result;
  });
}

PairingCatalogueRow PairingSessionSecrets::mark_corrupt(std::string_view account_id, std::string_view session_id,
                                                        std::optional<double> created_at) {
  std::optional<PairingCatalogueRow> current;
  try {
    current = row(account_id, session_id);
  } catch (...) {
    // Only damage reads as absent; a suspended vault never makes a session corrupt.
    if (!is_code(std::current_exception(), PairingSecretsFailure::CORRUPT)) throw;
  }
  if (!current) {
    current = placeholder_row(std::string(account_id), std::string(session_id), RowPhase::CORRUPT);
    // With no tombstone or ack time in the row, retention_end() counts from created_at, so this
    // value decides when the row can be pruned.
    current->created_at = created_at.value_or(wall_clock_());
  }
  current->phase = RowPhase::CORRUPT;
  // Nothing is removed here. The flag stops later saves and lets prune_retention() pick the row
  // up, which then deletes the container and vault entry.
  current->secrets_deleted = true;
  write_row_durable(*current);
  return *current;
}

std::vector<std::pair<std::string, std::string>> PairingSessionSecrets::prune_retention() {
  return safe([&] {
    std::vector<std::pair<std::string, std::string>> removed;
    for (const PairingCatalogueRow& entry : catalogue_inner()) {
      if (!entry.secrets_deleted || entry.staging_session_id) continue;
      // A session with a pending intent is left to drain_deletion_intents().
      if (intent(entry.account_id, entry.session_id)) continue;
      // The flag marks a pruning already under way. A pass that finds it set skips the time check
      // and the secret deletion, and resumes with the ack files.
      if (!entry.retention_pruning) {
        if (wall_clock_() < retention_end(entry)) continue;
        // secrets_deleted may have been set by mark_corrupt() or read_inner() with the container
        // and vault entry still in place, so they are deleted for real before the row can go.
        delete_secrets_inner(entry.account_id, entry.session_id);
        // delete_secrets_inner() has just rewritten the row, so it is read again rather than
        // writing back the older listed copy.
        PairingCatalogueRow pruning = row(entry.account_id, entry.session_id).value_or(entry);
        pruning.retention_pruning = true;
        write_row_durable(pruning);
      }
      const FolderFd folder = require_account(entry.account_id, false);
      vault_->delete_secret(entry_name(entry.account_id, entry.session_id) + ".ack");
      files_.crash_point("ack_manifest_deleted");
      files_.remove(folder, file_name(entry.session_id, kAckSuffix), "ack_container_deleted");
      // The row goes last: until then it still names what is left.
      files_.remove(folder, file_name(entry.session_id, kRowSuffix), "row_deleted");
      removed.emplace_back(entry.account_id, entry.session_id);
    }
    return removed;
  });
}

}  // namespace elvarin::pairing
