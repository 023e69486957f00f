// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/clock.h"
#include "core/error.h"
#include "core/json/json.h"
#include "security/key_vault.h"
#include "security/secure_bytes.h"
#include "storage/database_files.h"
#include "storage/decrypted_content.h"
#include "storage/meeting_store.h"
#include "storage/payload_codec.h"
#include "storage/sqlite.h"

namespace elvarin::storage {

// The data key held does not decrypt the rows already stored. A write is
// refused (writing under it would leave content nobody can read once the
// right key is back), and so is a list that none of the rows would join.
ELVARIN_DEFINE_ERROR(DataKeyMismatchError, core::RuntimeError, "DataKeyMismatchError");

// The live collaborators of the store; null members use the system ones.
// Everything given must outlive the store.
struct StoreEnvironment {
  const core::WallClock* clock = nullptr;  // quarantine stamps and folder creation times
  core::Sleeper* sleeper = nullptr;        // waits between file-operation retries
  DatabaseFileSystem* files = nullptr;     // renames and removals of database files
  // How long a connection waits for another's SQLite lock before failing.
  std::chrono::milliseconds busy_timeout = sqlite::Connection::kDefaultBusyTimeout;
};

// The device's encrypted meeting cache: one SQLite file, "elvarin-v2.db",
// in the data folder. Every content value is AES-256-GCM ciphertext of its
// JSON form, with the row id as associated data and a fresh nonce per write;
// the 32-byte data key lives only in the vault entry "elvarin-db-key".
//
// Only a vault answer that the entry does not exist counts as a lost key
// (and then the unreadable rows are securely deleted); every vault failure
// propagates and changes nothing. A key that does not decrypt the stored
// rows is refused for writing, and for a list when no meeting row opens
// under it (DataKeyMismatchError).
//
// Only damage (SQLITE_CORRUPT, SQLITE_NOTADB, a failed quick_check) moves a
// database aside; a busy, unopenable, failing or full database fails the
// open and moves nothing. Every file the store creates is 0600.
//
// Every operation opens its own SQLite connection, so no handle is shared
// between threads.
//
// Locks, taken only in this order (write, key, key file, decrypt cache; the
// counter lock is never held while another is taken):
//   write_lock_    serialises saves and chunk commits with their fence
//                  checks and generation updates, the snapshot, the prune
//                  and the deferred open;
//   key_lock_      the data key, the lifecycle flags and the current
//                  database path; taken briefly by every connection opening
//                  and let go before the opening reads the schema (a list
//                  asks for the key mid-read, holding SQLite's shared lock,
//                  which a writer may be waiting on);
//   key file lock  flock on "elvarin-db-key.lock" in the data folder, taken
//                  under key_lock_ around every read, creation and deletion
//                  of the vault entry, so that processes sharing the folder
//                  never both create a key;
//   cache_lock_    the decrypt cache and its epoch (decryption and decoding
//                  run outside);
//   counter_lock_  the decryption and skipped-row counters.
// Column updates, deletes and the folder and marker operations take no
// store lock and rely on SQLite's own locking. Encryption runs before the
// write lock is taken.
//
// Thread: construction on one thread before others use the store; every
// other operation from any thread. The vault must outlive the store.
class EncryptedMeetingStore final : public MeetingStore {
 public:
  static constexpr std::string_view kDatabaseFileName = "elvarin-v2.db";
  static constexpr std::string_view kLegacyFileName = "elvarin.db";
  static constexpr std::string_view kStagingFileName = "elvarin-v2.db.migrating";
  static constexpr std::string_view kDbKeySecretName = "elvarin-db-key";
  static constexpr std::string_view kKeyLockFileName = "elvarin-db-key.lock";
  static constexpr std::size_t kKeyBytes = 32;
  static constexpr std::size_t kNonceBytes = 12;
  static constexpr std::size_t kBulkMaxRows = 100;
  static constexpr std::size_t kBulkMaxCiphertextBytes = 8 * 1024 * 1024;

  static constexpr std::string_view kWipePendingMessage =
      "Local cache wipe is pending; retry the wipe before accessing content.";
  static constexpr std::string_view kKeyMismatchMessage =
      "The data key does not match the local meeting cache; the write was refused.";
  static constexpr std::string_view kKeyMismatchListMessage =
      "The data key does not match the local meeting cache; its meetings cannot be read.";

  // Creates the data folder when missing and opens the cache (migrating,
  // quarantining or finishing an interrupted wipe as needed). Succeeds also
  // when the open must wait for the vault; content operations then fail
  // with the vault's error until it answers.
  EncryptedMeetingStore(security::KeyVault& vault, std::filesystem::path data_dir, StoreEnvironment environment = {});
  ~EncryptedMeetingStore() override;

  EncryptedMeetingStore(const EncryptedMeetingStore&) = delete;
  EncryptedMeetingStore& operator=(const EncryptedMeetingStore&) = delete;

  void save(const core::Meeting& meeting) override;
  bool save_fenced(const core::Meeting& meeting, const LocalGenerations& fence) override;
  void save_many(const MeetingSource& meetings) override;
  std::vector<std::string> save_many_fenced(const MeetingSource& meetings, const LocalGenerations& fence) override;
  std::optional<core::Meeting> get(std::string_view meeting_id) override;
  std::vector<core::Meeting> list() override;
  void delete_meeting(std::string_view meeting_id) override;
  void set_flagged(std::string_view meeting_id, bool flagged) override;
  void set_folder(std::string_view meeting_id, const std::optional<std::string>& folder_id) override;
  void set_trashed(std::string_view meeting_id, const std::optional<std::string>& trashed_at) override;

  std::vector<core::Folder> list_folders() override;
  std::optional<core::Folder> get_folder(std::string_view folder_id) override;
  std::vector<std::string> folder_ids() override;
  core::Folder create_folder(std::string_view name) override;
  void save_folder(const core::Folder& folder) override;
  bool save_folder_if_newer(const core::Folder& folder, bool recover_corrupt = false) override;
  void rename_folder(std::string_view folder_id, std::string_view name) override;
  void delete_folder(std::string_view folder_id) override;

  bool folder_repair_complete(std::string_view account_id) override;
  bool title_repair_complete(std::string_view account_id) override;
  TitleRepairProgress title_repair_progress(std::string_view account_id) override;
  bool folder_repair_needed(std::string_view account_id) override;
  void mark_folder_repair_needed(std::string_view account_id) override;
  void mark_folder_repair_complete(std::string_view account_id) override;
  void mark_title_repair_complete(std::string_view account_id) override;
  void save_title_repair_progress(std::string_view account_id, const TitleRepairProgress& progress) override;

  // Does not pass the readiness gate.
  LocalGenerations local_generation_snapshot() override;
  PruneResult prune_missing_meetings_if_generation_matches(const std::set<std::string>& present_ids,
                                                           const LocalGenerations& fence) override;
  std::vector<std::string> meeting_ids() override;
  void verify_readable() override;
  bool verify_key_matches_data() override;
  bool has_local_data() override;
  // Does not pass the readiness gate. The data key is destroyed even when
  // erasing fails; a failed wipe leaves every content operation refused
  // with kWipePendingMessage until a later wipe or the next open finishes.
  void wipe_local_data() override;
  bool consume_cache_reset() override;

  // The active database, "elvarin-v2.db" in the data folder.
  std::filesystem::path db_path() const;
  std::optional<std::filesystem::path> quarantined_database_path() const;
  // Decryption attempts so far (successful or not).
  std::uint64_t decrypt_count() const;
  // Meeting rows list() left out because they could not be read, so far.
  std::uint64_t unreadable_skipped_count() const;

 private:
  struct Sealed {
    std::vector<std::byte> nonce;
    std::vector<std::byte> ciphertext;
  };
  struct PreparedMeeting;
  struct StoredMeetingRow;
  // A save caches the payload as its plaintext bytes (one wiped buffer);
  // the first read decodes them and keeps the content instead, so later
  // reads only copy it. A payload that fails to decode stays as its bytes
  // and fails again the same way when read again.
  using Plaintext = std::shared_ptr<const security::SecureBytes>;
  using Content = std::shared_ptr<const DecryptedContent>;
  struct CacheEntry {
    std::vector<std::byte> nonce;
    Plaintext plaintext;  // null once decoded
    Content content;      // null until decoded
  };
  // The vault failed while the open needed the existing key; carries the
  // vault's own failure and never leaves the store.
  class MigrationVaultUnavailable : public std::exception {
   public:
    explicit MigrationVaultUnavailable(std::exception_ptr vault_failure) : vault_failure_(std::move(vault_failure)) {}
    const char* what() const noexcept override { return "The vault is unavailable for the cache migration."; }
    const std::exception_ptr& vault_failure() const noexcept { return vault_failure_; }

   private:
    std::exception_ptr vault_failure_;
  };

  // --- connections, key, cipher, cache (encrypted_meeting_store.cpp) ---
  sqlite::Connection connect();
  sqlite::Connection connect_path(const std::filesystem::path& file, bool read_only) const;
  void ensure_content_ready();
  security::SecureBytes data_key();
  // The data key, once it is known to decrypt the stored rows; refuses
  // with DataKeyMismatchError otherwise.
  security::SecureBytes write_key();
  bool key_matches_data(const security::SecureBytes& key);
  void adopt_key(security::SecureBytes key);
  void destroy_key();
  static Sealed seal(const security::SecureBytes& key, std::string_view row_id, const core::json::Value& payload);
  static Sealed seal_bytes(const security::SecureBytes& key, std::string_view row_id, std::string_view plaintext);
  security::SecureBytes open_bytes(const security::SecureBytes& key, std::string_view row_id,
                                   std::span<const std::byte> nonce, std::span<const std::byte> ciphertext);
  // As open_bytes, into the front of `buffer` (replaced by a larger one
  // when it is too small); answers the plaintext's part of it.
  std::span<std::byte> open_into(const security::SecureBytes& key, std::string_view row_id,
                                 std::span<const std::byte> nonce, std::span<const std::byte> ciphertext,
                                 security::SecureBytes& buffer);
  core::json::Value open(const security::SecureBytes& key, std::string_view row_id, std::span<const std::byte> nonce,
                         std::span<const std::byte> ciphertext);
  std::uint64_t cache_epoch();
  void clear_decrypt_cache();
  void cache_if_epoch(std::uint64_t epoch, const std::string& meeting_id, std::vector<std::byte> nonce,
                      Plaintext plaintext);
  StoredMeetingRow fetch_meeting_row(sqlite::Statement& row, bool use_cache);
  // Decrypts a row not served from the cache (with `key`, or the data key
  // when null), decodes its payload unless the cache held its content, and
  // rebuilds the meeting. The plaintext goes into `scratch` when given, a
  // buffer the caller reuses from row to row; it is wiped once read.
  core::Meeting resolve_meeting_row(const security::SecureBytes* key, StoredMeetingRow& row, bool use_cache,
                                    security::SecureBytes* scratch = nullptr);
  PreparedMeeting prepare_meeting(const security::SecureBytes& key, const core::Meeting& meeting);
  void write_meeting(sqlite::Connection& connection, const PreparedMeeting& row);
  bool save_meeting(const core::Meeting& meeting, const LocalGenerations* fence);
  std::vector<std::string> save_meetings(const MeetingSource& meetings, const LocalGenerations* fence);
  void flush_chunk(std::vector<PreparedMeeting>& chunk, const LocalGenerations* fence, std::uint64_t epoch,
                   std::vector<std::string>& refused);
  void verify_readable_now();
  bool has_local_rows(sqlite::Connection& connection);

  // --- folders and markers (encrypted_meeting_store_folders.cpp) ---
  void write_marker(std::string_view row_id, const core::json::Value& payload);
  std::optional<core::json::Value> read_marker(std::string_view row_id);

  // --- lifecycle (encrypted_meeting_store_lifecycle.cpp) ---
  void open_cache();
  void restrict_store_files();
  bool wipe_intent_on_disk();
  bool open_or_quarantine();
  void migration_key(bool empty);
  bool authenticate_legacy(sqlite::Connection& legacy);
  void migrate_legacy();
  void retire_legacy(const std::string& expected_digest);
  void finish_wipe();
  void record_wipe_intent();
  void securely_delete_local_rows(sqlite::Connection& connection);
  void remove_database_files(const std::filesystem::path& file);
  std::vector<std::filesystem::path> legacy_quarantine_copies() const;
  void remove_file(const std::filesystem::path& file);
  void rename_file(const std::filesystem::path& from, const std::filesystem::path& to);
  void flush_folder();
  template <class Visit>
  void for_each_legacy_meeting(sqlite::Connection& legacy, Visit&& visit);

  security::KeyVault& vault_;
  std::filesystem::path data_dir_;
  std::filesystem::path active_path_;
  std::filesystem::path legacy_path_;
  std::filesystem::path staging_path_;
  std::filesystem::path key_lock_path_;
  const core::WallClock& clock_;
  core::Sleeper& sleeper_;
  DatabaseFileSystem& files_;
  std::chrono::milliseconds busy_timeout_;

  mutable std::recursive_mutex write_lock_;
  mutable std::recursive_mutex key_lock_;
  mutable std::recursive_mutex cache_lock_;
  mutable std::mutex counter_lock_;

  // Guarded by key_lock_.
  std::filesystem::path current_path_;
  std::optional<security::SecureBytes> key_;
  bool key_checked_ = false;  // key_ is known to decrypt the stored rows
  bool migration_pending_ = false;
  bool wipe_pending_ = false;
  bool recreate_after_wipe_ = false;
  bool cache_reset_ = false;
  std::optional<std::filesystem::path> quarantined_path_;

  // Guarded by write_lock_.
  LocalGenerations generations_;

  // Guarded by cache_lock_.
  std::map<std::string, CacheEntry, std::less<>> cache_;
  std::uint64_t cache_epoch_ = 0;

  // Guarded by counter_lock_.
  std::uint64_t decrypt_count_ = 0;
  std::uint64_t unreadable_skipped_ = 0;
};

}  // namespace elvarin::storage
