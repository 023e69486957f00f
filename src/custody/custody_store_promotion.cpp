// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
// Staged installs: staging, the promotion with its evidence and commit,
// the clean-up, discarding staging and the evidence query.
#include <openssl/crypto.h>

#include <mutex>
#include <utility>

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

[[noreturn]] void fail(CustodyFailure code) { throw CustodyError(code); }

bool present(const FolderFd& folder, std::string_view name) { return CustodyFiles::kind_of(folder, name).has_value(); }

bool same_bytes(std::span<const std::byte> a, std::span<const std::byte> b) noexcept {
  return a.size() == b.size() && (a.empty() || CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0);
}

std::optional<SecureBytes> clone(const std::optional<SecureBytes>& value) {
  if (!value) return std::nullopt;
  return value->clone();
}

}  // namespace

// ---- evidence ----

PendingPromote CustodyStore::read_pending_marker(const FolderFd& folder) {
  const std::optional<std::string> text =
      CustodyFiles::read(folder, kMarkerFileName, kMaxMarkerCharacters + 1, CustodyFailure::CORRUPT);
  if (!text) fail(CustodyFailure::CORRUPT);
  return decode_pending_marker(*text);
}

PromotionJournal CustodyStore::read_promotion_journal(const std::string& account_id, const FolderFd& folder) {
  const std::optional<std::string> bytes =
      CustodyFiles::read(folder, kJournalFileName, kMaxJournalBytes + 1, CustodyFailure::DOMAIN_CONFLICT);
  // The shape is checked before the key is fetched from the vault.
  if (!bytes || bytes->size() < kMinJournalBytes || bytes->size() > kMaxJournalBytes ||
      !bytes->starts_with(kJournalMagic)) {
    fail(CustodyFailure::CORRUPT);
  }
  const SecureBytes key = overflow_key(account_id, false);
  PromotionJournal journal = open_promotion_journal(key.bytes(), account_id, *bytes);
  if (present(folder, kMarkerFileName)) {
    const PendingPromote marker = read_pending_marker(folder);
    if (marker.session_id() != journal.session_id || marker.staged_digest() != journal.staged_digest) {
      fail(CustodyFailure::CORRUPT);
    }
  }
  return journal;
}

void CustodyStore::complete_promotion_cleanup(const std::string& account_id, bool delete_staging) {
  const std::optional<FolderFd> folder = files_.open_account(account_id);
  std::optional<std::string> journal;
  std::optional<std::string> marker;
  if (folder) {
    journal = CustodyFiles::read(*folder, kJournalFileName, kMaxJournalBytes + 1, CustodyFailure::DOMAIN_CONFLICT);
    marker = CustodyFiles::read(*folder, kMarkerFileName, kMaxMarkerCharacters + 1, CustodyFailure::CORRUPT);
  }
  try {
    if (delete_staging) {
      delete_entry(staging_prefix, account_id);
      crash_point("cleanup.staging_deleted");
    }
    if (folder) {
      CustodyFiles::remove(*folder, kMarkerFileName);
      CustodyFiles::sync(*folder);
      crash_point("cleanup.marker_removed");
      CustodyFiles::remove(*folder, kJournalFileName);
      CustodyFiles::sync(*folder);
      crash_point("cleanup.journal_removed");
    }
  } catch (...) {
    // The evidence goes only when every step succeeded: put back what is
    // gone, so the gate stays closed until start-up decides.
    try {
      if (folder && journal && !present(*folder, kJournalFileName)) {
        CustodyFiles::write_durable(*folder, kJournalFileName, *journal);
      }
      if (folder && marker && !present(*folder, kMarkerFileName)) {
        CustodyFiles::write_durable(*folder, kMarkerFileName, *marker);
      }
    } catch (...) {
      // Whatever survived still closes the gate; the failure below reports it.
    }
    fail(CustodyFailure::STORAGE_FAILURE);
  }
}

PendingPromoteReading CustodyStore::read_pending_promote(std::string_view account_id) noexcept {
  try {
    const std::string account = normalized_account_id(account_id);
    const std::lock_guard guard(custody_lock());
    return map_custody_failures([&]() -> PendingPromoteReading {
      const std::optional<FolderFd> folder = files_.open_account(account);
      if (!folder) return std::monostate{};
      if (present(*folder, kMarkerFileName)) return read_pending_marker(*folder);
      // Durable evidence without a marker is ambiguity, never absence.
      if (present(*folder, kJournalFileName)) return PendingPromoteUnreadable(CustodyFailure::MISSING);
      return std::monostate{};
    });
  } catch (const CustodyError& error) {
    return PendingPromoteUnreadable(error.code());
  } catch (...) {
    // Only the code may leave: nothing else is known to be safe to report.
    return PendingPromoteUnreadable(CustodyFailure::STORAGE_FAILURE);
  }
}

// ---- staging ----

void CustodyStore::stage_install(const CustodyRecord& record, std::string_view session_id) {
  check_session_id(session_id);
  require_install_shape(record);
  const std::string& account = record.metadata().account_id;
  const std::lock_guard guard(custody_lock());
  map_custody_failures([&] {
    require_active_account(account);
    refuse_while_promotion_pending(account);
    const std::optional<CustodyRecord> live = read_item(account_prefix, account);
    if (live && live->ambiguity_marker()) fail(CustodyFailure::RECORD_CHANGED);
    // An enrolment may be staged only where nothing is held.
    if (record.metadata().state == CustodyState::PENDING) merge_for_promotion(record, live);
    const InstallationStatus staged_installation = InstallationStatus::staged(std::string(session_id));
    if (record.installation() && *record.installation() != staged_installation) fail(CustodyFailure::RECORD_CHANGED);
    CustodyRecordChanges changes;
    changes.installation = staged_installation;
    const CustodyRecord staged = record.with_changes(std::move(changes));
    const bool full = staged.metadata().state == CustodyState::FULL;
    if (const std::optional<CustodyRecord> existing = read_staging(account)) {
      if (!(*existing == staged)) fail(CustodyFailure::RECORD_CHANGED);
      if (full) {
        require_active_account(account);
        clear_ack_entry(account);
      }
      return;
    }
    const CustodyRecord prepared = prepare_record(staged);
    const SecureBytes text = encode_record(prepared);
    require_active_account(account);
    // New words need a new acknowledgement.
    if (full) clear_ack_entry(account);
    set_entry(staging_prefix, account, text.text());
  });
}

void CustodyStore::discard_staged_install(std::string_view account_id) {
  const std::string account = normalized_account_id(account_id);
  const std::lock_guard guard(custody_lock());
  map_custody_failures([&] {
    refuse_while_promotion_pending(account);
    const std::optional<CustodyRecord> live = read_item(account_prefix, account);
    if (live && live->ambiguity_marker()) fail(CustodyFailure::RECORD_CHANGED);
    const std::optional<CustodyRecord> staged = read_staging(account);
    if (staged && staged->ambiguity_marker()) fail(CustodyFailure::RECORD_CHANGED);
    delete_entry(staging_prefix, account);
  });
}

// ---- promotion ----

PromotionResult CustodyStore::promote_staged_install(std::string_view account_id, std::string_view session_id,
                                                     const PromoteOptions& options) {
  const std::string account = normalized_account_id(account_id);
  check_session_id(session_id);
  const std::lock_guard guard(custody_lock());
  return map_custody_failures([&]() -> PromotionResult {
    require_active_account(account);

    // 2: evidence of an earlier attempt answers for that attempt only.
    if (const std::optional<FolderFd> folder = files_.open_account(account)) {
      if (present(*folder, kMarkerFileName)) {
        const PendingPromote marker = read_pending_marker(*folder);
        if (marker.session_id() != session_id) fail(CustodyFailure::RECORD_CHANGED);
        return UnknownCommit(marker);
      }
      if (present(*folder, kJournalFileName)) {
        const PromotionJournal journal = read_promotion_journal(account, *folder);
        if (journal.session_id != session_id) fail(CustodyFailure::RECORD_CHANGED);
        return UnknownCommit(PendingPromote(journal.session_id, journal.staged_digest));
      }
    }

    // 3 and 4: what is staged and what is live.
    const std::optional<CustodyRecord> staged = read_item(staging_prefix, account);
    if (!staged) fail(CustodyFailure::MISSING);
    if (!staged->installation() || staged->installation()->kind() != InstallationKind::STAGED) {
      fail(CustodyFailure::CORRUPT);
    }
    if (staged->installation()->session_id() != session_id) fail(CustodyFailure::RECORD_CHANGED);
    require_install_shape(*staged);
    const std::optional<CustodyRecord> live = read_item(account_prefix, account);
    if (live && live->ambiguity_marker()) fail(CustodyFailure::RECORD_CHANGED);
    if (options.expected_pending) {
      if (!live || !(*live == *options.expected_pending)) fail(CustodyFailure::RECORD_CHANGED);
    } else if (live && live->metadata().state == CustodyState::PENDING) {
      fail(CustodyFailure::RECORD_CHANGED);
    }
    if (live && live->installation() && live->installation()->kind() == InstallationKind::INSTALLED &&
        live->installation()->session_id() == session_id) {
      fail(CustodyFailure::RECORD_CHANGED);
    }

    // 5 to 7: the record the commit installs.
    CustodyRecordChanges changes;
    changes.installation = InstallationStatus::installed(std::string(session_id), now());
    CustodyRecord merged = merge_for_promotion(*staged, live, options.replacing_epoch).with_changes(std::move(changes));
    // A merge that leaves either side's checkpoint as it was keeps that
    // side's container: an unchanged checkpoint never gets a new one.
    if (merged.checkpoint() && !merged.checkpoint_reference()) {
      for (const std::optional<CustodyRecord>& side : {live, staged}) {
        if (side && side->checkpoint_reference() && side->checkpoint() == merged.checkpoint()) {
          merged = merged.with_checkpoint_reference(side->checkpoint_reference());
          break;
        }
      }
    }
    if (options.expected_checkpoint) {
      if (options.expected_checkpoint->empty()) fail(CustodyFailure::CORRUPT);
      if (!merged.checkpoint() || !same_bytes(*merged.checkpoint(), *options.expected_checkpoint)) {
        fail(CustodyFailure::RECORD_CHANGED);
      }
    }
    const CustodyRecord installed = prepare_record(merged);
    const SecureBytes installed_text = encode_record(installed);
    require_active_account(account);

    // 8: the texts the journal keeps must be the ones just reasoned about.
    const std::optional<SecureBytes> staging_text = get_entry(staging_prefix, account);
    if (!staging_text) fail(CustodyFailure::RECORD_CHANGED);
    std::optional<SecureBytes> live_text = get_entry(account_prefix, account);
    if (live.has_value() != live_text.has_value()) fail(CustodyFailure::RECORD_CHANGED);
    if (live_text && !(decode_item(live_text->text(), account, Loading::kFull) == *live)) {
      fail(CustodyFailure::RECORD_CHANGED);
    }

    // 9 and 10: the evidence, journal first.
    advance_custody_generation(account);
    const PendingPromote marker(std::string(session_id), encoded_digest(staging_text->text()));
    PromotionJournal journal{marker.session_id(), marker.staged_digest(), staging_text->clone(), installed_text.clone(),
                             clone(live_text)};
    const SecureBytes key = overflow_key(account, true);
    const FolderFd folder = ensure_account(account);
    crash_point("promotion.prepared");
    CustodyFiles::write_durable(folder, kJournalFileName, seal_promotion_journal(key.bytes(), account, journal),
                                [this] { crash_point("promotion.journal_temporary"); });
    crash_point("promotion.journal");
    CustodyFiles::write_durable(folder, kMarkerFileName, encode_pending_marker(marker),
                                [this] { crash_point("promotion.marker_temporary"); });
    crash_point("promotion.marker");

    // 11: a replacement's journal loses the prior record's keys once the
    // commit landed.
    std::optional<std::string> scrubbed;
    if (options.replacing_epoch) {
      try {
        journal.prior.reset();
        scrubbed = seal_promotion_journal(key.bytes(), account, journal);
      } catch (...) {
        // The unscrubbed journal is removed by the clean-up anyway.
      }
    }

    // 12: one vault write commits.
    require_active_account(account);
    try {
      set_entry(account_prefix, account, installed_text.text());
    } catch (const CustodyError& error) {
      if (error.code() != CustodyFailure::LOCKED) return UnknownCommit(marker);
      // The vault asked for interaction: nothing was written, staging stays.
      try {
        complete_promotion_cleanup(account, false);
      } catch (const CustodyError&) {
        return UnknownCommit(marker);
      }
      fail(CustodyFailure::LOCKED);
    }
    crash_point("promotion.commit");

    // 13 and 14.
    if (scrubbed) {
      try {
        CustodyFiles::write_durable(folder, kJournalFileName, *scrubbed);
        crash_point("promotion.scrubbed");
      } catch (const CustodyError&) {
        // The clean-up below removes the journal in any case.
      }
    }
    try {
      complete_promotion_cleanup(account, true);
    } catch (const CustodyError&) {
      // The commit landed; start-up finds it and finishes the clean-up.
      return UnknownCommit(marker);
    }
    return installed;
  });
}

}  // namespace elvarin::custody
