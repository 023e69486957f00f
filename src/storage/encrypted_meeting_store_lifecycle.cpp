// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
// Opening, migration of the older cache, quarantine and the crash-safe wipe
// of the encrypted meeting store.
#include <fcntl.h>
#include <fmt/format.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <ctime>

#include "core/error.h"
#include "core/files.h"
#include "security/secure_random.h"
#include "storage/cache_schema.h"
#include "storage/encoding.h"
#include "storage/encrypted_meeting_store.h"
#include "storage/key_file_lock.h"
#include "storage/legacy_digest.h"
#include "storage/sqlite.h"

namespace elvarin::storage {

namespace json = core::json;
namespace fs = std::filesystem;
using security::SecureBytes;

namespace {

// The explicit length of 16 keeps the trailing NUL in the view; built from the literal alone it
// would stop at 15 characters and could not equal the 16 bytes read from a file.
constexpr std::string_view kSqliteHeader{"SQLite format 3\0", 16};

// Formats the time in UTC to the whole second: 5 March 2024 07:08:09 has tm_year 124 and tm_mon 2
// and gives ".corrupt-20240305T070809Z". Two calls within one second give the same suffix, so the
// caller has to check that the target names are free.
std::string quarantine_suffix(std::chrono::system_clock::time_point now) {
  const std::time_t stamp = std::chrono::system_clock::to_time_t(std::chrono::floor<std::chrono::seconds>(now));
  std::tm utc{};
  gmtime_r(&stamp, &utc);
  return fmt::format(".corrupt-{:04}{:02}{:02}T{:02}{:02}{:02}Z", utc.tm_year + 1900, utc.tm_mon + 1, utc.tm_mday,
                     utc.tm_hour, utc.tm_min, utc.tm_sec);
}

// A file that cannot be examined is a failure, never an absent file.
bool file_exists(const fs::path& file) {
  // lstat does not follow links, so a symbolic link counts as present even when its target is
  // gone.
  struct stat info {};
  if (::lstat(file.c_str(), &info) == 0) return true;
  if (errno == ENOENT) return false;
  core::raise_os_error("The local cache file could not be examined.", errno);
}

// An absent file or one shorter than 16 bytes gives false. Failures to open or read are raised, so
// false is not mistaken for "could not look".
bool starts_with_sqlite_header(const fs::path& file) {
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return false;
    core::raise_os_error("The local cache file could not be read.", errno);
  }
  char header[16] = {};
  std::size_t got = 0;
  // read may return fewer bytes than asked for, so the loop continues until 16 bytes or end of
  // file; a call interrupted by a signal is repeated.
  while (got < sizeof header) {
    const ssize_t n = ::read(fd, header + got, sizeof header - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // Saved first because close may overwrite errno.
      const int error = errno;
      ::close(fd);
      core::raise_os_error("The local cache file could not be read.", error);
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  ::close(fd);
  return got == sizeof header && std::string_view(header, sizeof header) == kSqliteHeader;
}

std::vector<std::string> folder_entry_names(const fs::path& folder) {
  std::vector<std::string> names;
  std::error_code error;
  fs::directory_iterator entry(folder, error);
  // The error_code form of increment does not throw; an error ends the loop and is raised below,
  // so a partly read listing is not returned as complete.
  for (; !error && entry != fs::directory_iterator(); entry.increment(error)) {
    names.push_back(entry->path().filename().string());
  }
  if (error) core::raise_os_error("The data folder could not be listed.", error.value());
  return names;
}

// Runs each step even after another failed, keeping the first failure.
class FirstFailure {
 public:
  // Swallows whatever the step throws. Attempts may be nested, as in finish_wipe: a failure in an
  // inner attempt is kept there and does not end the loop of the outer step.
  template <class Step>
  void attempt(Step&& step) {
    try {
      step();
    } catch (...) {
      if (!first_) first_ = std::current_exception();
    }
  }
  void rethrow() const {
    if (first_) std::rethrow_exception(first_);
  }
  explicit operator bool() const noexcept { return static_cast<bool>(first_); }

 private:
  std::exception_ptr first_;
};

// One row of cache_migration, copied out of the database. The sealed payload holds the digest of
// the older cache; retirement_pending stays true from the publishing of the migrated copy until
// the older files are gone.
struct Receipt {
  std::vector<std::byte> nonce;
  std::vector<std::byte> payload;
  bool retirement_pending = false;
};

constexpr std::string_view kSchemaDowngrade = "Unsupported cache schema; downgrade is unsupported.";

}  // namespace

// An unavailable vault during migration does not fail construction: the store comes up with
// migration_pending_ set. Other failures of open_cache leave the constructor.
EncryptedMeetingStore::EncryptedMeetingStore(security::KeyVault& vault, fs::path data_dir, StoreEnvironment environment)
    : vault_(vault),
      data_dir_(std::move(data_dir)),
      active_path_(data_dir_ / kDatabaseFileName),
      legacy_path_(data_dir_ / kLegacyFileName),
      staging_path_(data_dir_ / kStagingFileName),
      key_lock_path_(data_dir_ / kKeyLockFileName),
      clock_(environment.clock != nullptr ? *environment.clock : core::system_wall_clock()),
      sleeper_(environment.sleeper != nullptr ? *environment.sleeper : core::system_sleeper()),
      files_(environment.files != nullptr ? *environment.files : system_database_files()),
      busy_timeout_(environment.busy_timeout),
      current_path_(active_path_) {
  // Has to come first, because open_cache begins by listing this folder.
  core::ensure_private_directory(data_dir_);
  try {
    open_cache();
  } catch (const MigrationVaultUnavailable&) {
    // migration_key raises this before the older cache is copied or retired, so that cache is
    // still there for a later attempt. The early return also skips fetching the data key.
    migration_pending_ = true;
    return;
  }
  try {
    data_key();
  } catch (const std::exception&) {
    // The first operation that needs the key tries again and reports it.
  }
}

// --- files ---

void EncryptedMeetingStore::remove_file(const fs::path& file) {
  // Callers pass companion names without checking that those files exist.
  retry_file_operation(sleeper_, [&] { files_.remove(file); });
}

void EncryptedMeetingStore::rename_file(const fs::path& from, const fs::path& to) {
  retry_file_operation(sleeper_, [&] { files_.rename(from, to); });
}

void EncryptedMeetingStore::flush_folder() { files_.flush_folder(data_dir_); }

// Matches the names open_or_quarantine would build, where the stamp follows the full file name,
// companion suffix included. The result lists copies of the database itself first, then those of
// each companion, sorted by name within each group because directory order is unspecified.
std::vector<fs::path> EncryptedMeetingStore::legacy_quarantine_copies() const {
  std::vector<fs::path> copies;
  std::vector<std::string> prefixes{std::string(kLegacyFileName) + ".corrupt-"};
  for (std::string_view suffix : kCompanionSuffixes) {
    prefixes.push_back(std::string(kLegacyFileName) + std::string(suffix) + ".corrupt-");
  }
  const std::vector<std::string> names = folder_entry_names(data_dir_);
  for (const std::string& prefix : prefixes) {
    std::vector<std::string> matching;
    for (const std::string& name : names) {
      if (name.starts_with(prefix)) matching.push_back(name);
    }
    std::sort(matching.begin(), matching.end());
    for (const std::string& name : matching) copies.push_back(data_dir_ / name);
  }
  return copies;
}

// The database goes before its companions: if its removal throws, the journal it may still need
// stays beside it. For the older cache the quarantined copies are removed as well, since they hold
// the same kind of data.
void EncryptedMeetingStore::remove_database_files(const fs::path& file) {
  remove_file(file);
  for (std::string_view suffix : kCompanionSuffixes) remove_file(with_suffix(file, suffix));
  if (file == legacy_path_) {
    for (const fs::path& copy : legacy_quarantine_copies()) remove_file(copy);
  }
}

// --- open sequence ---

void EncryptedMeetingStore::restrict_store_files() {
  // Earlier versions created these with SQLite's default mode.
  for (const std::string& name : folder_entry_names(data_dir_)) {
    // The prefix match also takes in journals and quarantined copies, whose names begin with the
    // database name; the lock file has to match exactly.
    if (name.starts_with(kDatabaseFileName) || name.starts_with(kLegacyFileName) || name == kKeyLockFileName) {
      restrict_to_owner(data_dir_ / name);
    }
  }
}

// Decides in a fixed order: a recorded wipe is finished first, so data meant for deletion is
// neither migrated nor served; next comes a missing active file; last, an existing one whose
// receipt tells whether the older cache still has to be retired.
void EncryptedMeetingStore::open_cache() {
  restrict_store_files();
  if (wipe_intent_on_disk()) {
    {
      std::lock_guard key(key_lock_);
      // Set before the wipe runs, so it stays set if finish_wipe throws. The lock is released
      // first because finish_wipe takes key_lock_ itself.
      wipe_pending_ = true;
    }
    finish_wipe();
    {
      std::lock_guard key(key_lock_);
      migration_pending_ = false;
      cache_reset_ = true;
    }
    // finish_wipe has removed the active file, so this creates an empty one.
    open_or_quarantine();
    return;
  }

  if (!file_exists(active_path_)) {
    if (file_exists(legacy_path_)) {
      migrate_legacy();
    } else if (file_exists(staging_path_)) {
      // Migration renames the staging file before it deletes the older cache, so a stopped
      // migration does not leave staging alone. Such a copy has no source to be compared with and
      // is not published.
      throw core::RuntimeError("Incomplete cache migration has no legacy source.");
    } else {
      open_or_quarantine();
    }
    return;
  }

  // Reads through a read-only connection and gives nullopt when the table or the row is missing.
  // It may run twice, the second time after a writable open has succeeded.
  const auto read_receipt = [&]() -> std::optional<Receipt> {
    sqlite::Connection connection = connect_path(active_path_, true);
    sqlite::Transaction read(connection);
    cache_schema::require_quick_check(connection);
    const std::int64_t version = connection.user_version();
    const bool has_meetings = connection.table_exists(cache_schema::kMeetings);
    // Version 0 without a meetings table passes as a database not yet initialised; version 0 with
    // that table, or another version, is refused. The error is not a DatabaseError, so the handler
    // below does not quarantine the file.
    if (!(version == cache_schema::kSchemaVersion || (version == 0 && !has_meetings))) {
      throw core::RuntimeError(std::string(kSchemaDowngrade));
    }
    if (!connection.table_exists(cache_schema::kCacheMigration)) return std::nullopt;
    sqlite::Statement query =
        connection.prepare("SELECT nonce, payload, retirement_pending FROM cache_migration WHERE id = ?1");
    query.bind(1, cache_schema::kReceiptId);
    if (!query.step()) return std::nullopt;
    // The blobs are copied because the statement and its connection end with this call.
    Receipt receipt{{query.blob(0).begin(), query.blob(0).end()},
                    {query.blob(1).begin(), query.blob(1).end()},
                    query.integer(2) != 0};
    return receipt;
  };

  std::optional<Receipt> receipt;
  try {
    receipt = read_receipt();
  } catch (const sqlite::DatabaseError&) {
    const bool legacy = file_exists(legacy_path_);
    if (legacy) {
      // A damaged older cache must stop the open before D is touched.
      sqlite::Connection connection = connect_path(legacy_path_, true);
      sqlite::Transaction read(connection);
      authenticate_legacy(connection);
    }
    // True means the active file was moved aside and an empty one created. With an older cache
    // present that empty file is removed again, because migrate_legacy refuses an existing
    // destination. False means the writable open succeeded, so the receipt can be read once more.
    if (open_or_quarantine()) {
      if (legacy) {
        remove_database_files(active_path_);
        migrate_legacy();
      }
      return;
    }
    receipt = read_receipt();
  }

  if (receipt && receipt->retirement_pending) {
    // Passing false forbids creating a key: a new one could not open the receipt sealed under the
    // old. The key and the readability of the store are checked before retire_legacy deletes the
    // only other copy.
    migration_key(false);
    verify_readable_now();
    const json::Value payload = open(data_key(), cache_schema::kReceiptId, receipt->nonce, receipt->payload);
    retire_legacy(payload.at("legacy_digest").get<std::string>());
  } else if (file_exists(legacy_path_)) {
    throw core::RuntimeError("Legacy cache reappeared beside v2; downgrade is unsupported.");
  }
  open_or_quarantine();
}

bool EncryptedMeetingStore::wipe_intent_on_disk() {
  // A missing file, or one without the full header such as a file of 0 bytes, cannot hold an
  // intent row.
  if (!file_exists(active_path_) || !starts_with_sqlite_header(active_path_)) return false;
  const auto probe = [&](bool read_only) {
    sqlite::Connection connection = connect_path(active_path_, read_only);
    // The column is checked too, since a table without wipe_pending would make the query below
    // fail.
    if (!connection.table_exists(cache_schema::kCacheMigration) ||
        !connection.column_exists(cache_schema::kCacheMigration, cache_schema::kWipePending)) {
      return false;
    }
    sqlite::Statement query =
        connection.prepare("SELECT EXISTS (SELECT 1 FROM cache_migration WHERE wipe_pending = 1)");
    return query.step() && query.integer(0) != 0;
  };
  // A damaged file holds no readable intent (the open then quarantines it);
  // any other failure says nothing about the intent and fails the open.
  try {
    return probe(true);
  } catch (const sqlite::DatabaseError& failure) {
    if (failure.reports_damage()) return false;
    // These two codes mean that a hot journal or a write-ahead log needs recovery, which a
    // read-only connection cannot perform. Just for them the probe is repeated with a writable
    // connection; other failures go to the caller.
    if (failure.code() != SQLITE_READONLY_ROLLBACK && failure.code() != SQLITE_READONLY_RECOVERY) throw;
  }
  try {
    return probe(false);
  } catch (const sqlite::DatabaseError& failure) {
    if (failure.reports_damage()) return false;
    throw;
  }
}

// Returns false when the active database opened as it stands, and true when it was moved aside and
// replaced by an empty one. If the move cannot be completed, the original damage error is raised,
// not the file error.
bool EncryptedMeetingStore::open_or_quarantine() {
  std::exception_ptr damage;
  try {
    sqlite::Connection connection = connect_path(active_path_, false);
    cache_schema::init_db(connection);
    return false;
  } catch (const sqlite::DatabaseError& failure) {
    // Only damage moves the file aside: a busy, unopenable, failing or full
    // database is healthy data that the next start can still read.
    if (!failure.reports_damage()) throw;
    damage = std::current_exception();
  }
  // Decrypted entries belong to the database about to be moved away.
  clear_decrypt_cache();
  const std::string suffix = quarantine_suffix(clock_.now());
  // D moves first and its companions with it, so a hot journal never stays
  // behind to be applied to the fresh database, nor moves without D.
  std::vector<std::pair<fs::path, fs::path>> moves{{active_path_, with_suffix(active_path_, suffix)}};
  try {
    for (std::string_view companion : kCompanionSuffixes) {
      const fs::path source = with_suffix(active_path_, companion);
      if (file_exists(source)) moves.emplace_back(source, with_suffix(source, suffix));
    }
    // Every target is checked before the first rename, because a POSIX rename silently replaces an
    // existing file and would destroy an earlier quarantined copy.
    for (const auto& move : moves) {
      if (file_exists(move.second)) std::rethrow_exception(damage);
    }
  } catch (const core::OSError&) {
    std::rethrow_exception(damage);
  }
  std::size_t moved = 0;
  try {
    for (; moved < moves.size(); ++moved) rename_file(moves[moved].first, moves[moved].second);
  } catch (const std::exception&) {
    // Undoes completed moves in reverse, the database last. If the second of three renames fails,
    // moved is 1: the test lowers it to 0, moves[0] is put back, and the next test ends the loop.
    while (moved-- > 0) {
      try {
        files_.rename(moves[moved].second, moves[moved].first);
      } catch (const std::exception&) {
        // Best effort: the first failure is the one reported.
      }
    }
    std::rethrow_exception(damage);
  }
  {
    sqlite::Connection connection = connect_path(active_path_, false);
    cache_schema::init_db(connection);
  }
  std::lock_guard key(key_lock_);
  // Recorded only after the replacement has opened; front() is the database itself, as it was the
  // first entry.
  quarantined_path_ = moves.front().second;
  cache_reset_ = true;
  return true;
}

// --- older cache ---

void EncryptedMeetingStore::migration_key(bool empty) {
  // Loads the vault key into key_, or creates one if the older cache is empty. The file lock spans
  // both lookup and creation, so two processes cannot each find no entry and store different keys.
  std::lock_guard lock(key_lock_);
  const KeyFileLock key_file(key_lock_path_);  // as in data_key: one key across processes
  std::optional<SecureBytes> entry;
  try {
    entry = vault_.get_secret(kDbKeySecretName);
  } catch (const security::KeyVaultError&) {
    // A vault that cannot answer is kept apart from one that has no entry: this type lets the
    // constructor postpone the migration, while a missing key for existing rows fails the open.
    throw MigrationVaultUnavailable(std::current_exception());
  }
  if (!entry) {
    if (!empty) throw core::RuntimeError("Legacy cache migration requires its existing data key.");
    SecureBytes fresh = security::random_secret(kKeyBytes);
    const SecureBytes text = base64_encode_secret(fresh.bytes());
    try {
      vault_.set_secret(kDbKeySecretName, text.text());
    } catch (const security::KeyVaultError&) {
      throw MigrationVaultUnavailable(std::current_exception());
    }
    // Assigned after the vault has accepted the key, so rows are not sealed under a key that was
    // never stored.
    key_ = std::move(fresh);
    return;
  }
  std::optional<SecureBytes> decoded = base64_decode_strict(entry->text());
  if (!decoded) throw core::ValueError("Vault secret 'elvarin-db-key' is not valid base64");
  // A malformed or wrongly sized entry is an error and is not replaced, since existing rows may
  // depend on it.
  if (decoded->size() != kKeyBytes) throw core::ValueError("Invalid cache data key length.");
  key_ = std::move(*decoded);
}

template <class Visit>
void EncryptedMeetingStore::for_each_legacy_meeting(sqlite::Connection& legacy, Visit&& visit) {
  // Older caches may lack the later columns; they read as 0, null and null.
  std::string select = "SELECT id, title, started_at, ended_at, source, notes_mode, nonce, payload";
  // The placeholders keep the column positions fixed: flagged is 8, folder_id 9 and trashed_at 10,
  // whether or not the older table has them.
  select += legacy.column_exists(cache_schema::kMeetings, "flagged") ? ", flagged" : ", 0";
  select += legacy.column_exists(cache_schema::kMeetings, "folder_id") ? ", folder_id" : ", NULL";
  select += legacy.column_exists(cache_schema::kMeetings, "trashed_at") ? ", trashed_at" : ", NULL";
  select += " FROM meetings ORDER BY id";
  const SecureBytes key = data_key();
  sqlite::Statement rows = legacy.prepare(select);
  while (rows.step()) {
    // Title, at index 1, is left out here and put into the payload below. An exception from a row
    // ends the whole pass, so callers do not carry on with part of the meetings.
    const MeetingColumns columns{std::string(rows.text(0)), std::string(rows.text(2)), std::string(rows.text(3)),
                                 std::string(rows.text(4)), std::string(rows.text(5)), rows.integer(8) != 0,
                                 rows.optional_text(9),     rows.optional_text(10)};
    json::Value payload = open(key, columns.id, rows.blob(6), rows.blob(7));
    if (!payload.is_object()) throw core::ValueError("The meeting payload is not an object.");
    payload["title"] = std::string(rows.text(1));
    visit(meeting_from_payload(payload, columns));
  }
}

// Checks integrity and version before touching the key, then decrypts every meeting with a visitor
// that does nothing, proving that the key fits. Returns whether there is a folders table, so the
// caller can skip folders in caches without one.
bool EncryptedMeetingStore::authenticate_legacy(sqlite::Connection& legacy) {
  cache_schema::require_quick_check(legacy);
  if (legacy.user_version() != 0) {
    throw core::RuntimeError("Unsupported legacy cache version; downgrade is unsupported.");
  }
  const bool has_folders = legacy.table_exists(cache_schema::kFolders);
  sqlite::Statement rows = legacy.prepare(has_folders ? "SELECT EXISTS (SELECT 1 FROM meetings) OR "
                                                        "EXISTS (SELECT 1 FROM folders)"
                                                      : "SELECT EXISTS (SELECT 1 FROM meetings)");
  const bool any_rows = rows.step() && rows.integer(0) != 0;
  // Folders count as rows: a cache with no meetings and one folder still requires the existing
  // key, and only an entirely empty one may get a new key.
  migration_key(!any_rows);
  for_each_legacy_meeting(legacy, [](const core::Meeting&) {});
  return has_folders;
}

// Builds a full copy in the staging file, compares it with the source, then publishes it by a
// rename. Until that rename the older cache remains the source and a failed attempt can start
// again; after it, the pending receipt inside the new file carries the remaining work.
void EncryptedMeetingStore::migrate_legacy() {
  const auto point_back = [&] {
    {
      std::lock_guard key(key_lock_);
      current_path_ = active_path_;
    }
    clear_decrypt_cache();
  };
  try {
    std::string digest;
    {
      sqlite::Connection legacy = connect_path(legacy_path_, true);
      // One read transaction spans digest, copy and comparison, so all three see the same
      // snapshot.
      sqlite::Transaction read(legacy);
      const bool has_folders = authenticate_legacy(legacy);
      digest = legacy_digest(legacy);

      // Clears what an interrupted attempt left, so old rows cannot mix with the new copy.
      remove_database_files(staging_path_);
      {
        std::lock_guard key(key_lock_);
        // From here the store's own save and read methods work on the staging file; point_back
        // undoes this on success and on failure.
        current_path_ = staging_path_;
      }
      {
        sqlite::Connection staging = connect();
        cache_schema::init_db(staging);
      }

      std::int64_t meeting_count = 0;
      for_each_legacy_meeting(legacy, [&](const core::Meeting& meeting) {
        save_meeting(meeting, nullptr);
        // Keeps decrypted meetings from piling up, and the comparison below from being answered
        // out of memory instead of the staging file.
        clear_decrypt_cache();
        ++meeting_count;
      });
      std::vector<core::Folder> folders;
      if (has_folders) {
        sqlite::Statement rows = legacy.prepare("SELECT id, name, created_at FROM folders ORDER BY id");
        while (rows.step()) {
          folders.push_back(core::Folder{std::string(rows.text(0)), std::string(rows.text(1)),
                                         std::string(rows.text(2)), std::nullopt, std::nullopt});
        }
        for (const core::Folder& folder : folders) save_folder(folder);
      }
      {
        json::Value receipt = json::Value::object();
        receipt["legacy_digest"] = digest;
        const Sealed sealed = seal(write_key(), cache_schema::kReceiptId, receipt);
        sqlite::Connection staging = connect();
        // Written before publication, so the rename makes the data and the pending retirement
        // visible together. A crash right after it leaves a file that tells the next open to
        // finish.
        staging.prepare("INSERT INTO cache_migration (id, nonce, payload, retirement_pending) VALUES (?1, ?2, ?3, 1)")
            .bind(1, cache_schema::kReceiptId)
            .bind(2, std::span<const std::byte>(sealed.nonce))
            .bind(3, std::span<const std::byte>(sealed.ciphertext))
            .run();
      }
      verify_readable_now();

      // Publish only a copy that reads back exactly as the older cache did.
      for_each_legacy_meeting(legacy, [&](const core::Meeting& older) {
        std::optional<core::Meeting> copy = get(older.id);
        clear_decrypt_cache();
        if (!copy || copy->to_dict() != older.to_dict()) {
          throw core::RuntimeError("Migrated meeting verification failed.");
        }
      });
      // The pass above proves that each older meeting is present; the count proves there is
      // nothing extra. With 3 older meetings, a fourth in staging passes the first check and fails
      // here.
      if (meeting_ids().size() != static_cast<std::size_t>(meeting_count)) {
        throw core::RuntimeError("Migrated meeting count differs.");
      }
      for (const core::Folder& folder : folders) {
        const std::optional<core::Folder> copy = get_folder(folder.id);
        if (!copy || *copy != folder) throw core::RuntimeError("Migrated folder verification failed.");
      }
      if (folder_ids().size() != folders.size()) throw core::RuntimeError("Migrated folder count differs.");
      read.commit();
    }
    {
      std::lock_guard key(key_lock_);
      current_path_ = active_path_;
    }
    // Checked again because the file may have appeared since open_cache looked, and the rename
    // would replace it.
    if (file_exists(active_path_)) throw core::RuntimeError("Migration destination already exists.");
    rename_file(staging_path_, active_path_);
    // The new name has to be durable before retire_legacy deletes the source.
    flush_folder();
    retire_legacy(digest);
  } catch (...) {
    point_back();
    throw;
  }
  point_back();
}

void EncryptedMeetingStore::retire_legacy(const std::string& expected_digest) {
  // An absent file means an earlier attempt deleted it but stopped before clearing the flag; the
  // remaining steps still run. If it exists, its digest must match the one taken at migration, so
  // later changes to it are not deleted unnoticed.
  if (file_exists(legacy_path_)) {
    std::string digest;
    {
      sqlite::Connection legacy = connect_path(legacy_path_, true);
      sqlite::Transaction read(legacy);
      digest = legacy_digest(legacy);
    }
    if (digest != expected_digest) throw core::RuntimeError("Legacy cache changed; downgrade is unsupported.");
  }
  try {
    // Runs even when the main file is already gone, to catch companions left by a stopped attempt.
    remove_database_files(legacy_path_);
    flush_folder();
  } catch (const core::OSError& failure) {
    // Held open elsewhere: the receipt stays pending and the next open retries.
    if (is_retryable_file_error(failure.errno_value())) return;
    throw;
  }
  sqlite::Connection connection = connect();
  // Cleared after the flush: were the flag durable first, a crash could bring the older file back
  // with no retirement pending, and the next open would refuse it.
  connection.prepare("UPDATE cache_migration SET retirement_pending = 0 WHERE id = ?1")
      .bind(1, cache_schema::kReceiptId)
      .run();
}

// --- wipe ---

void EncryptedMeetingStore::record_wipe_intent() {
  // Without an active file, an empty database is created to carry the intent, so a wipe can also
  // be resumed when only an older cache exists.
  if (!file_exists(active_path_)) {
    sqlite::Connection fresh = connect_path(active_path_, false);
    cache_schema::init_db(fresh);
  }
  sqlite::Connection connection = connect_path(active_path_, false);
  {
    sqlite::Transaction transaction(connection, sqlite::Transaction::Kind::kImmediate);
    cache_schema::ensure_cache_migration_table(connection);
    // A new row gets an empty nonce and payload, both from ?2. An existing receipt keeps its
    // sealed digest and its retirement flag; only wipe_pending changes.
    connection
        .prepare(
            "INSERT INTO cache_migration (id, nonce, payload, retirement_pending, wipe_pending) "
            "VALUES (?1, ?2, ?2, 0, 1) ON CONFLICT(id) DO UPDATE SET wipe_pending = 1")
        .bind(1, cache_schema::kReceiptId)
        .bind(2, std::span<const std::byte>())
        .run();
    transaction.commit();
  }
  {
    std::lock_guard key(key_lock_);
    wipe_pending_ = true;
  }
  clear_decrypt_cache();
  // Copies the intent from the write-ahead log into the database file and empties the log. The
  // first result column is nonzero when another connection blocked this; the error then makes
  // wipe_local_data skip finish_wipe, while the committed row still lets a later open do it.
  sqlite::Statement checkpoint = connection.prepare("PRAGMA wal_checkpoint(TRUNCATE)");
  if (checkpoint.step() && checkpoint.integer(0) != 0) {
    throw sqlite::DatabaseError("Cannot checkpoint durable cache wipe intent.");
  }
}

void EncryptedMeetingStore::securely_delete_local_rows(sqlite::Connection& connection) {
  try {
    // Makes SQLite overwrite deleted content with zeros, so it has to be on before the deletes.
    connection.exec("PRAGMA secure_delete = ON");
    {
      sqlite::Transaction transaction(connection, sqlite::Transaction::Kind::kImmediate);
      connection.exec("DELETE FROM meetings");
      connection.exec("DELETE FROM folders");
      if (connection.table_exists(cache_schema::kSyncMetadata)) connection.exec("DELETE FROM sync_metadata");
      // A wipe intent survives, so an interrupted wipe is still finished.
      if (connection.table_exists(cache_schema::kCacheMigration)) {
        // A table without the wipe_pending column cannot hold an intent, so all its rows go.
        connection.exec(connection.column_exists(cache_schema::kCacheMigration, cache_schema::kWipePending)
                            ? "DELETE FROM cache_migration WHERE wipe_pending = 0"
                            : "DELETE FROM cache_migration");
      }
      transaction.commit();
    }
    // Rebuilds the file without the freed pages. SQLite refuses VACUUM inside a transaction, hence
    // the inner scope above.
    connection.exec("VACUUM");
  } catch (...) {
    clear_decrypt_cache();
    throw;
  }
  clear_decrypt_cache();
}

// Tries each removal even after another failed, so one stuck file does not keep the rest on disk.
// The active file goes last, and only if everything before it succeeded.
void EncryptedMeetingStore::finish_wipe() {
  FirstFailure failure;
  bool rows_deleted = false;
  failure.attempt([&] {
    sqlite::Connection connection = connect_path(active_path_, false);
    securely_delete_local_rows(connection);
    rows_deleted = true;
  });
  const auto remove_with_companions = [&](const fs::path& file, bool include_file) {
    if (include_file) failure.attempt([&] { remove_file(file); });
    for (std::string_view suffix : kCompanionSuffixes) {
      failure.attempt([&] { remove_file(with_suffix(file, suffix)); });
    }
  };
  remove_with_companions(legacy_path_, true);
  remove_with_companions(staging_path_, true);
  // While its rows are not erased, D may still need its journal.
  if (rows_deleted) remove_with_companions(active_path_, false);
  failure.attempt([&] {
    // The listing can fail too, so it runs inside an attempt of its own, and each copy gets a
    // nested one.
    for (const fs::path& copy : legacy_quarantine_copies()) {
      failure.attempt([&] { remove_file(copy); });
    }
  });
  clear_decrypt_cache();
  // The key goes while D still holds the intent: a crash or a refusing vault
  // must never leave the old key without the intent that destroys it.
  failure.attempt([&] { destroy_key(); });
  // D keeps its intent row until everything else, the key included, is
  // gone, so a later open finishes what this one could not.
  failure.rethrow();
  // Makes the other removals durable before the intent disappears. Without this flush a crash
  // could keep the loss of the active file but bring back an older cache, which the next open
  // would migrate.
  flush_folder();
  remove_file(active_path_);
  flush_folder();
  // Reached only after full success; an earlier exception leaves wipe_pending_ as it was.
  std::lock_guard key(key_lock_);
  wipe_pending_ = false;
  migration_pending_ = false;
  recreate_after_wipe_ = true;
}

// Raises the first failure after all steps have been tried. If the intent could not be recorded,
// no files are removed here, but the key is still destroyed; should that fail as well, the
// recording error is the one reported.
void EncryptedMeetingStore::wipe_local_data() {
  bool recorded = false;
  FirstFailure failure;
  failure.attempt([&] {
    record_wipe_intent();
    recorded = true;
  });
  if (recorded) {
    // Destroys the key itself, before it removes the intent.
    failure.attempt([&] { finish_wipe(); });
  } else {
    clear_decrypt_cache();
    failure.attempt([&] { destroy_key(); });
  }
  clear_decrypt_cache();
  failure.rethrow();
}

}  // namespace elvarin::storage
