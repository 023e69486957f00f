// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/folder_fd.h"
#include "pairing/store/pairing_catalogue_row.h"
#include "pairing/store/pairing_container.h"
#include "pairing/store/pairing_files.h"
#include "pairing/store/pairing_records.h"
#include "security/key_vault.h"

namespace elvarin::custody {
class CustodyRecord;
class CustodyStore;
struct Reconciliation;
}  // namespace elvarin::custody

namespace elvarin::pairing {

// The new device's durable store of pairing sessions: per session a
// catalogue row (MACed with the account's catalogue key) and one encrypted
// container with the secret record, whose key lives only in the custody
// vault. Rows alone say that a session exists and in which phase; a
// container that disagrees with its row ends the session as corrupt and no
// older copy ever takes its place; a deletion intent blocks every read and
// write of its session; rows outlive the secrets until retention pruning.
//
// Every public operation runs inside the failure boundary (safe): it raises
// PairingSecretsError, or one of the two vault suspensions
// (KeyVaultInteractionRequired, KeyVaultUnavailable), never anything else.
// The inner operations (account, path, entry_name, intent, row,
// write_row_durable, mark_corrupt, read_ack) are not wrapped.
//
// Thread: no locks and no threads. Callers serialise access to one root;
// the custody operation guard may read rows (row) from another thread.
class PairingSessionSecrets {
 public:
  using Clock = std::function<double()>;
  using CustodyEvent = std::function<void(const PairingTombstone& tombstone)>;

  static constexpr std::string_view kVaultPrefix = "pairing.session.v1.";
  static constexpr double kRetentionSeconds = 86400;
  static constexpr std::string_view kRowSuffix = ".json";
  static constexpr std::string_view kContainerSuffix = ".bin";
  static constexpr std::string_view kAckSuffix = ".ack.bin";
  static constexpr std::string_view kIntentSuffix = ".delete.pending";

  struct Options {
    // Default: PairingFiles::default_root().
    std::optional<std::filesystem::path> pairing_root;
    Clock wall_clock;       // Unix seconds; required
    Clock monotonic_clock;  // required
    CustodyEvent on_custody_event;
    // Test seams: the end of each durable step, and the file writer.
    PairingFiles::CrashPoint crash_point;
    PairingFiles::CreateFile create_file;
  };

  // A null vault means the custody vault (create_custody_vault), whose
  // failure passes on. Missing clocks are core::ValueError. No file or
  // vault work.
  PairingSessionSecrets(std::shared_ptr<security::KeyVault> vault, Options options);

  const std::filesystem::path& root() const noexcept { return files_.root(); }
  double wall_now() const { return wall_clock_(); }
  double monotonic_now() const { return monotonic_clock_(); }

  // Sessions and rows.
  PairingCatalogueRow save(const PairingSessionRecord& record);
  PairingSessionRecord read(std::string_view account_id, std::string_view session_id);
  std::optional<PairingCatalogueRow> read_row(std::string_view account_id, std::string_view session_id);
  void write_row(const PairingCatalogueRow& row);
  PairingCatalogueRow new_row(const PairingSessionRecord& record) const;
  std::vector<PairingCatalogueRow> catalogue();
  static double retention_end(const PairingCatalogueRow& row,
                              const std::optional<PairingAckEnvelope>& envelope = std::nullopt) noexcept;
  // The ack is in flight: attempted or delivered, not committed, and the
  // retention window still open.
  bool in_flight(const PairingCatalogueRow& row) const;

  // Deletion, tombstones and pruning.
  void begin_secret_deletion(std::string_view account_id, std::string_view session_id);
  void delete_secrets(std::string_view account_id, std::string_view session_id);
  std::vector<std::pair<std::string, std::string>> drain_deletion_intents();
  PairingCatalogueRow write_tombstone(const PairingTombstone& tombstone);
  std::vector<PairingTombstone> tombstones();
  std::vector<std::pair<std::string, std::string>> prune_retention();

  // Ack envelopes and commit evidence.
  PairingCatalogueRow write_ack_envelope(const PairingAckEnvelope& envelope);
  std::optional<PairingAckEnvelope> ack_envelope(std::string_view account_id, std::string_view session_id);
  PairingCatalogueRow record_ack_attempt(std::string_view account_id, std::string_view session_id);
  PairingCatalogueRow record_ack_delivery(std::string_view account_id, std::string_view session_id,
                                          std::string_view expected_digest);
  std::vector<PairingAckEnvelope> pending_ack_envelopes(std::string_view account_id);
  PairingCatalogueRow record_commit(std::string_view account_id, const custody::CustodyRecord& record);
  std::optional<PairingCatalogueRow> repair_commit_evidence(std::string_view account_id,
                                                            const custody::CustodyRecord* record);
  PairingCatalogueRow discard_ambiguous_staging(const PairingCatalogueRow& row);
  bool clear_session_staging(std::string_view account_id, std::string_view session_id, custody::CustodyStore& custody,
                             const custody::Reconciliation& reconciliation);

  // Inner operations, not wrapped in the boundary.
  std::optional<core::FolderFd> account(std::string_view account_id, bool create = false) const;
  std::filesystem::path path(std::string_view account_id, std::string_view session_id, std::string_view suffix) const;
  static std::string entry_name(std::string_view account_id, std::string_view session_id);
  bool intent(std::string_view account_id, std::string_view session_id) const;
  std::optional<PairingCatalogueRow> row(std::string_view account_id, std::string_view session_id);
  void write_row_durable(const PairingCatalogueRow& row);
  bool has_row_file(std::string_view account_id, std::string_view session_id) const;
  PairingCatalogueRow mark_corrupt(std::string_view account_id, std::string_view session_id,
                                   std::optional<double> created_at = std::nullopt);
  struct StoredAck {
    PairingAckEnvelope envelope;
    PairingContainerReference reference;
  };
  std::optional<StoredAck> read_ack(std::string_view account_id, std::string_view session_id,
                                    const std::optional<PairingContainerReference>& expected);

 private:
  std::optional<PairingCatalogueRow> read_row_inner(std::string_view account_id, std::string_view session_id);
  PairingSessionRecord read_inner(std::string_view account_id, std::string_view session_id);
  void begin_deletion_inner(std::string_view account_id, std::string_view session_id);
  void delete_secrets_inner(std::string_view account_id, std::string_view session_id);
  PairingCatalogueRow write_tombstone_inner(const PairingTombstone& tombstone);
  std::vector<PairingCatalogueRow> catalogue_inner();
  std::optional<PairingAckEnvelope> ack_envelope_inner(std::string_view account_id, std::string_view session_id);
  PairingCatalogueRow record_commit_inner(const std::string& account_id, const custody::CustodyRecord& record);

  PairingSessionRecord load(const PairingCatalogueRow& row);
  void remove_orphan(std::string_view account_id, std::string_view session_id);
  security::SecureBytes catalogue_key(std::string_view account_id, bool create);
  void set_value(const std::string& name, std::string_view value);
  core::FolderFd require_account(std::string_view account_id, bool create) const;

  std::shared_ptr<security::KeyVault> vault_;
  PairingFiles files_;
  Clock wall_clock_;
  Clock monotonic_clock_;
  CustodyEvent on_custody_event_;
};

}  // namespace elvarin::pairing
