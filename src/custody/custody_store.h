// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/folder_fd.h"
#include "core/json/json.h"
#include "custody/backup_ack.h"
#include "custody/custody_files.h"
#include "custody/custody_record.h"
#include "custody/custody_status.h"
#include "custody/custody_vocabulary.h"
#include "custody/entry_names.h"
#include "custody/pending_promote.h"
#include "custody/promotion_journal.h"
#include "custody/reconciliation.h"
#include "security/key_vault.h"
#include "security/secure_bytes.h"

namespace elvarin::custody {

// The live record read together with the account's generation at the same
// moment.
struct CustodyObservation {
  std::optional<CustodyRecord> record;
  std::int64_t generation = 0;
};

// What read_pending_promote reports: nothing, the marker, or evidence that
// cannot be read.
using PendingPromoteReading = std::variant<std::monostate, PendingPromote, PendingPromoteUnreadable>;

// A promotion's answer that is not an error: the installed record, or an
// UnknownCommit whose write may or may not have landed.
using PromotionResult = std::variant<CustodyRecord, UnknownCommit>;

struct PromoteOptions {
  // The checkpoint list the installed record must carry exactly (pairing).
  std::optional<std::vector<std::byte>> expected_checkpoint;
  // The live record the caller expects to replace; required over "pending".
  std::optional<CustodyRecord> expected_pending;
  // The key epoch a replacement after a key rotation installs.
  std::optional<std::int64_t> replacing_epoch;
};

// The durable home of an account's keys on this device: per account one
// live record ("custody.v1." + id) and at most one staged record
// ("custody.staging.v1." + id) in the custody vault, the checkpoint key
// ("custody.checkpoint-key.v1." + id), and in the account's checkpoint
// folder the encrypted checkpoint containers, the promotion journal and
// marker and the erase intent.
//
// Every public operation holds custody_lock() for its whole duration,
// vault calls and file I/O included, so it may wait out the vault's
// time-outs: call it on a worker thread, never the GUI thread. Every
// refusal is a CustodyError; no message holds an account id, a path or
// key material.
class CustodyStore {
 public:
  static constexpr std::string_view account_prefix = kAccountPrefix;
  static constexpr std::string_view staging_prefix = kStagingPrefix;
  static constexpr std::string_view overflow_key_prefix = kOverflowKeyPrefix;

  // The active account id or nothing; may raise (mapped like a vault call).
  using ActiveAccountSource = std::function<std::optional<std::string>()>;
  // Called with a step name right after each durable step (tests end the
  // process there), in order:
  //   "checkpoint.key", "checkpoint.container" (when a write creates them);
  //   "promotion.prepared", "promotion.journal_temporary",
  //   "promotion.journal", "promotion.marker_temporary", "promotion.marker",
  //   "promotion.commit", "promotion.scrubbed";
  //   "cleanup.staging_deleted", "cleanup.marker_removed",
  //   "cleanup.journal_removed";
  //   "erase.intent", "erase.staging_deleted", "erase.live_deleted",
  //   "erase.files_removed", "erase.key_deleted", "erase.finished".
  using CrashPoint = std::function<void(std::string_view step)>;
  // Unix seconds.
  using WallClock = std::function<double()>;

  struct Options {
    // Staging, promotion, attach_key_identity and read_staged_record need
    // one; existing records are read and saved without.
    ActiveAccountSource active_account;
    // Default: CustodyFiles::default_root().
    std::optional<std::filesystem::path> checkpoints_folder;
    CrashPoint crash_point;
    // Default: the system's wall clock.
    WallClock wall_clock;
  };

  // Refuses the development file vault ("storage_failure") and any keyring
  // vault that is not the process's custody vault ("domain_conflict").
  explicit CustodyStore(std::shared_ptr<security::KeyVault> vault, Options options = {});
  virtual ~CustodyStore();
  CustodyStore(const CustodyStore&) = delete;
  CustodyStore& operator=(const CustodyStore&) = delete;

  const std::shared_ptr<security::KeyVault>& vault() const noexcept { return vault_; }
  const std::filesystem::path& checkpoints_folder() const noexcept { return files_.root(); }

  // ---- reads ----

  // The live record's metadata, or nothing. "record_changed" while promotion
  // evidence exists or when the record carries an ambiguity marker.
  std::optional<CustodyStatus> read_status(std::string_view account_id);
  // The live record, checkpoint loaded, or nothing. "record_changed" while
  // promotion evidence exists; a record with a marker is returned as is.
  std::optional<CustodyRecord> read_record(std::string_view account_id, CustodyPurpose purpose);
  // The live record and the generation, atomically. "record_changed" while
  // an erase or a promotion is pending.
  CustodyObservation read_observation(std::string_view account_id, CustodyPurpose purpose);
  // The staged record (installation "staged", else "corrupt"), or nothing.
  // Needs the active account; "record_changed" while promotion evidence
  // exists.
  std::optional<CustodyRecord> read_staged_record(std::string_view account_id, CustodyPurpose purpose);
  // The account's promotion evidence as metadata; never raises and never
  // returns record material.
  PendingPromoteReading read_pending_promote(std::string_view account_id) noexcept;

  // ---- direct writes ----

  // Writes one complete live record. Over a record with an ambiguity marker,
  // the new record must carry the same marker and outbox.
  void save(const CustodyRecord& record);
  // Compare-and-set of the whole live record.
  void replace(const CustodyRecord& expected, const CustodyRecord& replacement);
  // Adds key identity to the keyless "full" live record equal to `expected`
  // and returns the new record. A write whose result is unconfirmed may
  // still land later: it is never retried or rolled back.
  CustodyRecord attach_key_identity(const CustodyRecord& expected, std::string_view key_id,
                                    std::span<const std::byte> custody_unit,
                                    const core::json::Value& registration_blob);
  // The live record equal to `expected` without its ambiguity marker.
  CustodyRecord clear_record_ambiguity(const CustodyRecord& expected);
  // Deletes the live entry and the backup acknowledgement (staging,
  // containers and the checkpoint key stay).
  void clear_custody(std::string_view account_id);

  // ---- backup acknowledgement ----
  // With an active-account source, each needs the account to be active.

  std::optional<BackupAck> load_backup_ack(std::string_view account_id) noexcept;
  // Any failure is "storage_failure".
  void save_backup_ack(const BackupAck& record);
  void clear_backup_ack(std::string_view account_id);

  // ---- staged installs ----

  // Writes the staging entry of the record's account (active account only);
  // idempotent for the identical record and session.
  void stage_install(const CustodyRecord& record, std::string_view session_id);
  // Merges the staged record into live custody and commits it with one vault
  // write. Every answer other than the result is a CustodyError that
  // committed nothing.
  PromotionResult promote_staged_install(std::string_view account_id, std::string_view session_id,
                                         const PromoteOptions& options = {});
  // Deletes staging; needs no active account.
  void discard_staged_install(std::string_view account_id);

  // ---- erase and reconciliation ----

  // Durably erases the account's local custody; an interrupted erase is
  // finished by the next call or by reconciliation.
  void erase_custody(std::string_view account_id);
  // Resolves the promotion evidence and pending erase of every known
  // account. Only a failure to enumerate raises.
  Reconciliation reconcile_staged_installs(std::optional<std::string_view> active_account_id);
  // Removes abandoned staging and unreferenced containers of every known
  // account. Not part of the launch path.
  void sweep_abandoned_staging(std::optional<std::string_view> active_account_id);

 protected:
  // The accounts reconciliation and the sweep visit, ascending: the active
  // one plus every account folder of the checkpoints root.
  virtual std::vector<std::string> known_accounts(const std::optional<std::string>& active_account_id);
  // "domain_conflict" unless the source names `account_id` (normalized).
  virtual void require_active_account(const std::string& account_id);

 private:
  enum class Loading { kFull, kReferenceOnly };

  void crash_point(std::string_view step) const;
  double now() const;

  // Vault entries (failures mapped).
  std::optional<security::SecureBytes> get_entry(std::string_view prefix, const std::string& account_id);
  void set_entry(std::string_view prefix, const std::string& account_id, std::string_view value);
  void delete_entry(std::string_view prefix, const std::string& account_id);
  CustodyRecord decode_item(std::string_view text, const std::string& account_id, Loading loading);
  std::optional<CustodyRecord> read_item(std::string_view prefix, const std::string& account_id,
                                         Loading loading = Loading::kFull);
  std::optional<CustodyRecord> read_staging(const std::string& account_id, Loading loading = Loading::kFull);
  void clear_ack_entry(const std::string& account_id);

  // Files.
  bool has_promotion_evidence(const std::string& account_id) const;
  bool has_erase_intent(const std::string& account_id) const;
  void refuse_while_promotion_pending(const std::string& account_id) const;
  core::FolderFd ensure_account(const std::string& account_id);
  CustodyRecord prepare_record(const CustodyRecord& record);
  std::vector<std::byte> load_checkpoint(const std::string& account_id, const CheckpointReference& reference);
  security::SecureBytes overflow_key(const std::string& account_id, bool create);
  void remove_overflow(const std::string& account_id, const std::set<std::string>& keep);
  void write_live(const CustodyRecord& record);

  // Promotion evidence.
  PromotionJournal read_promotion_journal(const std::string& account_id, const core::FolderFd& folder);
  PendingPromote read_pending_marker(const core::FolderFd& folder);
  void complete_promotion_cleanup(const std::string& account_id, bool delete_staging);

  // Erase and reconciliation.
  void finish_erase(const std::string& account_id);
  ReconciledInstall reconcile_account(const std::string& account_id);
  std::set<std::string> referenced_containers(const std::string& account_id);

  std::shared_ptr<security::KeyVault> vault_;
  ActiveAccountSource active_account_;
  CustodyFiles files_;
  CrashPoint crash_point_;
  WallClock wall_clock_;
};

}  // namespace elvarin::custody
