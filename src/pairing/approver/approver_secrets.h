// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <iosfwd>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/folder_fd.h"
#include "pairing/approver/approver_row.h"
#include "pairing/approver/approver_row_text.h"
#include "pairing/store/pairing_files.h"
#include "security/key_vault.h"

namespace elvarin::pairing {

// The approving device's durable store of ceremonies: per account and relay
// session a MACed catalogue entry (the only authority on which rows exist
// and in which phase) and an AES-256-GCM container whose key lives only in
// the custody vault. A pending entry, a failed MAC, or a container that
// does not match its entry loads as UNCERTAIN, and no older copy is ever
// consulted. Saves are compare-and-set on the phase; the transfer bytes are
// stored once, by the step from compare to posted, and the next save or
// read removes them; a terminal row loses the nonce, params and opening.
// Revoking an account writes its wipe marker first; a wipe leaves per
// session a deletion marker and, for a row that may have sent the key
// (a commit not lost to a mismatch or cancellation, or a row too damaged to
// tell), an encrypted tombstone.
//
// Every public operation raises ApproverSecretsError or one of the two
// vault suspensions, never anything else; no error carries a path, key or
// payload. The inner reads (_account, _sessions, _load) raise unmapped.
//
// Thread and lock order: one in-process re-entrant lock per absolute root,
// shared by every store on it, then the account's OS lock (bounded wait);
// never two accounts at once. Any thread; the store keeps no decrypted row
// between calls.
class ApproverSecrets {
 public:
  using Clock = std::function<double()>;

  static constexpr std::string_view kVaultPrefix = "pairing.approver.v1.";
  static constexpr std::string_view kRootFolder = "pairing-approver";
  static constexpr std::string_view kEntrySuffix = ".json";
  static constexpr std::string_view kContainerSuffix = ".bin";
  static constexpr std::string_view kTombstoneSuffix = ".tombstone";
  static constexpr std::string_view kDeletedSuffix = ".deleted";
  static constexpr std::string_view kWipeMarker = ".wipe.pending";
  static constexpr std::chrono::milliseconds kDefaultLockWait{10000};

  struct Options {
    // Default: default_root().
    std::optional<std::filesystem::path> pairing_root;
    Clock wall_clock;  // Unix seconds; default: the system's
    std::chrono::milliseconds lock_wait = kDefaultLockWait;
    // Test seams: the end of each durable step, and the file writer.
    PairingFiles::CrashPoint crash_point;
    PairingFiles::CreateFile create_file;
  };

  // $XDG_DATA_HOME/Elvarin.Custody/pairing-approver.
  static std::filesystem::path default_root();

  // A null vault means the custody vault. No file or vault work.
  ApproverSecrets(std::shared_ptr<security::KeyVault> vault, Options options);

  const std::filesystem::path& root() const noexcept { return files_.root(); }
  double wall_now() const { return wall_clock_(); }

  // Expected phase none: the row must not exist yet. Returns the row as
  // stored (possibly scrubbed).
  ApproverRow save(std::optional<ApproverState> expected, const ApproverRow& row);
  // A posted row comes back (and stays stored) without its send bytes.
  ApproverRow read(std::string_view account_id, std::string_view session_id);
  // Session-id order; an untrusted row is ApproverUncertain; deleted
  // sessions are skipped. Removes temporaries a crashed write left.
  std::vector<ApproverScanEntry> rows(std::string_view account_id);
  std::vector<std::string> accounts();
  std::vector<ApproverScanEntry> startup_scan();
  std::vector<ApproverTombstone> tombstones(std::string_view account_id);
  void begin_account_cleanup(std::string_view account_id);
  void complete_pending_cleanup();
  void wipe_account(std::string_view account_id, std::string_view reason = "no_continuity");
  // A row still untrusted under the account's lock (a crash's leftover)
  // gets what a wipe leaves: a tombstone when it may have sent the key,
  // and its deletion marker. False when the row is readable or gone.
  bool retire_uncertain(std::string_view account_id, std::string_view session_id);

  // Inner reads for the controller's probes: no lock, errors unmapped.
  std::optional<core::FolderFd> _account(std::string_view account_id) const;
  std::vector<std::string> _sessions(std::string_view account_id) const;
  std::optional<ApproverRow> _load(std::string_view account_id, std::string_view session_id, bool cleanup = false);

  static std::string entry_name(std::string_view account_id, std::string_view session_id);
  static std::string catalogue_name(std::string_view account_id);

 private:
  std::optional<ApproverCatalogueEntry> read_entry(const core::FolderFd& folder, std::string_view account_id,
                                                   std::string_view session_id);
  void publish(const ApproverRow& row);
  ApproverRow save_locked(std::optional<ApproverState> expected, const ApproverRow& row);
  ApproverRow read_locked(std::string_view account_id, std::string_view session_id);
  void wipe_locked(std::string_view account_id, std::string_view reason);
  void retire_session_locked(std::string_view account_id, const std::string& session_id, std::string_view reason);
  bool may_have_sent(std::string_view account_id, std::string_view session_id);
  void write_tombstone(const ApproverTombstone& tombstone);
  void sweep_temporaries(std::string_view account_id);
  static bool is_own_target(std::string_view name) noexcept;
  security::SecureBytes catalogue_key(std::string_view account_id, bool create);
  void set_value(const std::string& name, std::string_view value);
  core::FolderFd require_account(std::string_view account_id) const;

  std::shared_ptr<security::KeyVault> vault_;
  PairingFiles files_;
  Clock wall_clock_;
  std::chrono::milliseconds lock_wait_;
};

std::ostream& operator<<(std::ostream& out, const ApproverSecrets& store);

}  // namespace elvarin::pairing
