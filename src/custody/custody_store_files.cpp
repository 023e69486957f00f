// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
// The custody store's files: checkpoint containers and the checkpoint key,
// the erase, the start-up reconciliation and the sweep.
#include <mutex>
#include <utility>

#include "core/uuid7.h"
#include "crypto/base64url.h"
#include "custody/checkpoint_container.h"
#include "custody/custody_error.h"
#include "custody/custody_ids.h"
#include "custody/custody_record_text.h"
#include "custody/custody_seal.h"
#include "custody/custody_store.h"
#include "custody/custody_store_failures.h"
#include "custody/custody_vault.h"
#include "custody/staged_install.h"

namespace elvarin::custody {
namespace {

using core::FolderFd;
using security::SecureBytes;

// A CustodyError passes through map_custody_failures unchanged, so the code chosen here reaches
// the public caller or, in reconciliation, the failure field of the account's outcome.
[[noreturn]] void fail(CustodyFailure code) { throw CustodyError(code); }

// Whatever stands under the name counts, whether file, link or folder; the content is not read, so
// damaged evidence still blocks the operations that ask for it.
bool present(const FolderFd& folder, std::string_view name) { return CustodyFiles::kind_of(folder, name).has_value(); }

bool is_evidence_temporary(std::string_view name) noexcept {
  return CustodyFiles::is_temporary_of(name, kJournalFileName) || CustodyFiles::is_temporary_of(name, kMarkerFileName);
}

}  // namespace

// ---- evidence and folders ----

bool CustodyStore::has_promotion_evidence(const std::string& account_id) const {
  // An account without a folder has no evidence. Either name alone is enough, while leftover
  // temporaries of the two do not count; remove_overflow clears those.
  const std::optional<FolderFd> folder = files_.open_account(account_id);
  return folder && (present(*folder, kJournalFileName) || present(*folder, kMarkerFileName));
}

bool CustodyStore::has_erase_intent(const std::string& account_id) const {
  const std::optional<FolderFd> folder = files_.open_account(account_id);
  return folder && present(*folder, CustodyFiles::kEraseIntentName);
}

FolderFd CustodyStore::ensure_account(const std::string& account_id) {
  // Until the intent is gone, finish_erase may run again and delete whatever was written in
  // between, so new writes are refused first.
  if (has_erase_intent(account_id)) fail(CustodyFailure::RECORD_CHANGED);
  return files_.ensure_account(account_id);
}

// ---- checkpoint containers ----

SecureBytes CustodyStore::overflow_key(const std::string& account_id, bool create) {
  // A stored key that does not decode to exactly kSealKeyBytes is refused even when create is
  // true. Replacing it would leave the containers already sealed under the old key unreadable.
  if (const std::optional<SecureBytes> stored = get_entry(overflow_key_prefix, account_id)) {
    std::optional<SecureBytes> key = crypto::decode_base64url(stored->text());
    if (!key || key->size() != kSealKeyBytes) fail(CustodyFailure::CORRUPT);
    return std::move(*key);
  }
  if (!create) fail(CustodyFailure::CORRUPT);
  SecureBytes key = random_secret(kSealKeyBytes);
  const SecureBytes encoded = crypto::encode_base64url_secret(key.bytes());
  // The key is stored before it is returned, so no container is ever sealed under a key that an
  // interruption could lose.
  set_entry(overflow_key_prefix, account_id, encoded.text());
  crash_point("checkpoint.key");
  return key;
}

CustodyRecord CustodyStore::prepare_record(const CustodyRecord& record) {
  const std::string& account = record.metadata().account_id;
  // Runs before the checkpoint test, so a record without a checkpoint is refused during a pending
  // erase too.
  const FolderFd folder = ensure_account(account);
  if (!record.checkpoint()) return record;
  if (const std::optional<CheckpointReference>& reference = record.checkpoint_reference()) {
    // An unchanged checkpoint keeps its container, which must still hold it.
    if (load_checkpoint(account, *reference) != *record.checkpoint()) fail(CustodyFailure::CORRUPT);
    return record;
  }
  const SecureBytes key = overflow_key(account, true);
  // Each new checkpoint gets a fresh id instead of overwriting a container, so the record in the
  // vault keeps a readable one until it is replaced. If the process ends before that, the new
  // container is merely unreferenced, and reconciliation or the sweep removes it.
  const std::string container_id = random_hex(kContainerIdBytes);
  CustodyFiles::create(folder, container_file_name(container_id),
                       seal_checkpoint_container(key.bytes(), container_id, *record.checkpoint()));
  crash_point("checkpoint.container");
  // Only now does a record refer to it: never to bytes that are not on disk.
  return record.with_checkpoint_reference(CheckpointReference(container_id, sha256_hex(*record.checkpoint())));
}

// Reads and opens the container that a record refers to. A missing folder, a missing file and a
// file of the wrong size or magic all end as "corrupt", before the vault is asked for the key.
std::vector<std::byte> CustodyStore::load_checkpoint(const std::string& account_id,
                                                     const CheckpointReference& reference) {
  std::string bytes;
  if (const std::optional<FolderFd> folder = files_.open_account(account_id)) {
    // The limit is one byte above the maximum, so an oversized file shows up in the size check
    // below instead of passing as one cut to the allowed length.
    std::optional<std::string> read = CustodyFiles::read(*folder, container_file_name(reference.container_id()),
                                                         kMaxContainerBytes + 1, CustodyFailure::DOMAIN_CONFLICT);
    // A missing container reads as empty, which is no container.
    if (read) bytes = std::move(*read);
  }
  if (bytes.size() < kMinContainerBytes || bytes.size() > kMaxContainerBytes || !bytes.starts_with(kContainerMagic)) {
    fail(CustodyFailure::CORRUPT);
  }
  const SecureBytes key = overflow_key(account_id, false);
  return open_checkpoint_container(key.bytes(), reference.container_id(), bytes, reference.digest());
}

// Deletes every container whose id is not in `keep`, plus the journal and the temporaries of
// journal and marker. The marker itself stays, as does the checkpoint key. With an empty `keep`
// all containers go, so callers must gather the references first.
void CustodyStore::remove_overflow(const std::string& account_id, const std::set<std::string>& keep) {
  const std::optional<FolderFd> folder = files_.open_account(account_id);
  if (!folder) return;
  for (const FolderFd::Entry& entry : CustodyFiles::entries(*folder)) {
    // Folders and special files are nobody's evidence of ours: left alone.
    if (entry.kind != FolderFd::EntryKind::kFile && entry.kind != FolderFd::EntryKind::kLink) continue;
    const std::string_view name = entry.name;
    const bool stale_container = is_container_file_name(name) && !keep.contains(std::string(container_id_of(name)));
    if (stale_container || name == kJournalFileName || is_evidence_temporary(name)) {
      CustodyFiles::remove(*folder, name);
    }
  }
  CustodyFiles::sync(*folder);
}

// Reads only the references, so a lost container does not stop the collection. A record that
// cannot be read throws, and the caller then removes nothing.
std::set<std::string> CustodyStore::referenced_containers(const std::string& account_id) {
  std::set<std::string> referenced;
  for (const std::string_view prefix : {account_prefix, staging_prefix}) {
    const std::optional<CustodyRecord> record = read_item(prefix, account_id, Loading::kReferenceOnly);
    if (record && record->checkpoint_reference()) referenced.insert(record->checkpoint_reference()->container_id());
  }
  return referenced;
}

// ---- erase ----

void CustodyStore::finish_erase(const std::string& account_id) {
  // The steps run from the top each time, also when an earlier erase was cut short, because the
  // intent does not record how far it got.
  advance_custody_generation(account_id);
  clear_ack_entry(account_id);
  delete_entry(staging_prefix, account_id);
  crash_point("erase.staging_deleted");
  delete_entry(account_prefix, account_id);
  crash_point("erase.live_deleted");
  remove_overflow(account_id, {});
  crash_point("erase.files_removed");
  const std::optional<FolderFd> folder = files_.open_account(account_id);
  if (folder) {
    // remove_overflow leaves the marker in place, so it is removed separately here.
    CustodyFiles::remove(*folder, kMarkerFileName);
    CustodyFiles::sync(*folder);
  }
  // The key goes only after the containers it opens.
  delete_entry(overflow_key_prefix, account_id);
  crash_point("erase.key_deleted");
  if (folder) {
    // The intent must go last: while it exists, the next erase, reconciliation or sweep repeats
    // the whole sequence. Removed earlier, an interruption would leave remnants that nothing
    // recognises as a half-finished erase.
    CustodyFiles::remove(*folder, CustodyFiles::kEraseIntentName);
    CustodyFiles::sync(*folder);
  }
  crash_point("erase.finished");
}

void CustodyStore::erase_custody(std::string_view account_id) {
  const std::string account = normalized_account_id(account_id);
  const std::lock_guard guard(custody_lock());
  map_custody_failures([&] {
    // An erase already begun is completed without looking at promotion evidence, since its own
    // steps remove journal and marker. Only a new erase is refused while a promotion is pending.
    if (has_erase_intent(account)) {
      finish_erase(account);
      return;
    }
    refuse_while_promotion_pending(account);
    // A new erase advances the generation here, before the intent exists, and again in
    // finish_erase; a resumed one does so only there.
    advance_custody_generation(account);
    const FolderFd folder = files_.ensure_account(account);
    CustodyFiles::touch(folder, CustodyFiles::kEraseIntentName);
    // The account folder may have just been created. Syncing the root makes its entry durable,
    // without which a power loss could drop the folder together with the intent.
    if (const std::optional<FolderFd> root = files_.open_root()) CustodyFiles::sync(*root);
    crash_point("erase.intent");
    finish_erase(account);
  });
}

// ---- reconciliation ----

std::vector<std::string> CustodyStore::known_accounts(const std::optional<std::string>& active_account_id) {
  // The set gives ascending order and lists an active account that also has a folder once. An
  // active account without a folder is still visited, as its vault entries may exist.
  std::set<std::string> accounts;
  if (active_account_id) accounts.insert(*active_account_id);
  if (const std::optional<FolderFd> root = files_.open_root()) {
    for (const FolderFd::Entry& entry : CustodyFiles::entries(*root)) {
      // Only canonical ids are account folders; "recovery-copy" and other
      // names belong to others.
      if (!core::is_uuid7(entry.name)) continue;
      // A file or link under an account's name fails the whole enumeration, so no account is
      // touched.
      if (entry.kind != FolderFd::EntryKind::kFolder) fail(CustodyFailure::DOMAIN_CONFLICT);
      accounts.insert(entry.name);
    }
  }
  return {accounts.begin(), accounts.end()};
}

// Checks the evidence from strongest to weakest: erase intent, journal, marker, staging entry,
// live record. Except for finishing an erase it only reads, which lets reconcile_staged_installs
// judge every account before changing one.
ReconciledInstall CustodyStore::reconcile_account(const std::string& account_id) {
  const std::optional<FolderFd> folder = files_.open_account(account_id);
  if (folder && present(*folder, CustodyFiles::kEraseIntentName)) {
    finish_erase(account_id);
    return {account_id, std::nullopt, InstallOutcome::DISCARDED, std::nullopt};
  }
  if (folder && present(*folder, kJournalFileName)) {
    const PromotionJournal journal = read_promotion_journal(account_id, *folder);
    const CustodyRecord staged = decode_item(journal.staged.text(), account_id, Loading::kFull);
    const CustodyRecord installed = decode_item(journal.installed.text(), account_id, Loading::kFull);
    // Both journal copies must belong to the journal's own session: one staged, the other
    // installed.
    if (staged.installation() != InstallationStatus::staged(journal.session_id) || !installed.installation() ||
        installed.installation()->kind() != InstallationKind::INSTALLED ||
        installed.installation()->session_id() != journal.session_id) {
      fail(CustodyFailure::CORRUPT);
    }
    require_install_shape(staged);
    const std::optional<SecureBytes> staging_text = get_entry(staging_prefix, account_id);
    // A missing staging entry is accepted at this point, because cleanup after a commit may
    // already have deleted it. One that is present must be the very text the journal recorded.
    if (staging_text && !same_text(encoded_digest(staging_text->text()), journal.staged_digest)) {
      fail(CustodyFailure::RECORD_CHANGED);
    }
    const std::optional<SecureBytes> live_text = get_entry(account_prefix, account_id);
    // The live entry equals the journal's installed text, so the commit landed, whether or not
    // staging is still there.
    if (live_text && same_text(encoded_digest(live_text->text()), encoded_digest(journal.installed.text()))) {
      const CustodyRecord live = decode_item(live_text->text(), account_id, Loading::kFull);
      if (live.installation() != installed.installation()) fail(CustodyFailure::RECORD_CHANGED);
      return {account_id, journal.session_id, InstallOutcome::INSTALLED, std::nullopt};
    }
    // Prior means both absent or both present with equal text. For a first install with no live
    // entry and no prior in the journal this is true, and with staging present the promotion
    // counts as not committed. A live entry matching neither text is "record_changed".
    const bool live_is_prior = live_text.has_value() == journal.prior.has_value() &&
                               (!live_text || same_text(live_text->text(), journal.prior->text()));
    if (live_is_prior && staging_text) return {account_id, journal.session_id, InstallOutcome::STAGED, std::nullopt};
    fail(CustodyFailure::RECORD_CHANGED);
  }
  if (folder && present(*folder, kMarkerFileName)) {
    // A marker without a journal has no texts to compare, so the outcome stays open and nothing is
    // changed.
    return {account_id, std::nullopt, InstallOutcome::UNKNOWN_COMMIT, std::nullopt};
  }
  if (const std::optional<CustodyRecord> staged = read_staging(account_id)) {
    return {account_id, staged->installation()->session_id(), InstallOutcome::STAGED, std::nullopt};
  }
  const std::optional<CustodyRecord> live = read_item(account_prefix, account_id);
  // DISCARDED here means that no install is in progress or recorded; a live record without
  // installation data stays untouched.
  if (!live || !live->installation()) return {account_id, std::nullopt, InstallOutcome::DISCARDED, std::nullopt};
  if (live->installation()->kind() != InstallationKind::INSTALLED) fail(CustodyFailure::CORRUPT);
  return {account_id, live->installation()->session_id(), InstallOutcome::INSTALLED, std::nullopt};
}

Reconciliation CustodyStore::reconcile_staged_installs(std::optional<std::string_view> active_account_id) {
  std::optional<std::string> active;
  if (active_account_id) active = normalized_account_id(*active_account_id);
  const std::lock_guard guard(custody_lock());
  // Outside the per-account handling, so a failed enumeration raises instead of becoming an
  // outcome.
  const std::vector<std::string> accounts = map_custody_failures([&] { return known_accounts(active); });
  Reconciliation reconciliation;
  for (const std::string& account : accounts) {
    try {
      reconciliation.outcomes.push_back(map_custody_failures([&] { return reconcile_account(account); }));
    } catch (const CustodyError& error) {
      // One account's failure is recorded and the loop goes on, so the result covers every
      // account.
      reconciliation.outcomes.push_back({account, std::nullopt, InstallOutcome::UNKNOWN_COMMIT, error.code()});
    }
  }
  // Not ready: every account's evidence stays for a later launch.
  if (!reconciliation.ready()) return reconciliation;
  for (ReconciledInstall& outcome : reconciliation.outcomes) {
    try {
      map_custody_failures([&] {
        const std::string& account = outcome.account_id;
        if (const std::optional<FolderFd> folder = files_.open_account(account);
            folder && present(*folder, kJournalFileName)) {
          // The result is not needed, but if this read throws, the cleanup and the later steps for
          // the account are skipped.
          read_promotion_journal(account, *folder);
          complete_promotion_cleanup(account, outcome.outcome == InstallOutcome::INSTALLED);
        }
        // With no active account the comparison holds for each account, so every staged install is
        // discarded.
        if (outcome.outcome == InstallOutcome::STAGED && account != active) {
          delete_entry(staging_prefix, account);
          outcome.outcome = InstallOutcome::DISCARDED;
        }
        // The references are read after the deletion above, so a container that only the deleted
        // staging entry named is removed as well.
        remove_overflow(account, referenced_containers(account));
      });
    } catch (const CustodyError& error) {
      outcome.outcome = InstallOutcome::UNKNOWN_COMMIT;
      outcome.failure = error.code();
      // Later accounts keep their evidence and the outcomes of the first pass.
      break;
    }
  }
  return reconciliation;
}

void CustodyStore::sweep_abandoned_staging(std::optional<std::string_view> active_account_id) {
  std::optional<std::string> active;
  if (active_account_id) active = normalized_account_id(*active_account_id);
  const std::lock_guard guard(custody_lock());
  map_custody_failures([&] {
    const std::vector<std::string> accounts = known_accounts(active);
    for (const std::string& account : accounts) {
      if (has_erase_intent(account)) finish_erase(account);
    }
    for (const std::string& account : accounts) {
      // Evidence in one account ends the sweep for all: with accounts A and B and a journal in B,
      // A's staging stays too. Pending erases have been finished by then.
      if (has_promotion_evidence(account)) return;
    }
    // All live records are read before the first deletion, so an unreadable one stops the sweep
    // with staging and containers intact. Staging references are left out because those entries
    // are deleted next. keep[i] belongs to accounts[i].
    std::vector<std::set<std::string>> keep;
    for (const std::string& account : accounts) {
      std::set<std::string> referenced;
      const std::optional<CustodyRecord> live = read_item(account_prefix, account, Loading::kReferenceOnly);
      if (live && live->checkpoint_reference()) referenced.insert(live->checkpoint_reference()->container_id());
      keep.push_back(std::move(referenced));
    }
    for (std::size_t i = 0; i < accounts.size(); ++i) {
      if (has_erase_intent(accounts[i])) {
        finish_erase(accounts[i]);
        continue;
      }
      delete_entry(staging_prefix, accounts[i]);
      remove_overflow(accounts[i], keep[i]);
    }
  });
}

}  // namespace elvarin::custody
