// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "storage/cache_schema.h"

#include <algorithm>
#include <cctype>

namespace elvarin::storage::cache_schema {
namespace {

constexpr std::string_view kCreateMeetings =
    "CREATE TABLE IF NOT EXISTS meetings ("
    "id TEXT PRIMARY KEY, started_at TEXT NOT NULL, ended_at TEXT NOT NULL, source TEXT NOT NULL, "
    "notes_mode TEXT NOT NULL, nonce BLOB NOT NULL, payload BLOB NOT NULL, flagged INTEGER NOT NULL DEFAULT 0, "
    "folder_id TEXT, trashed_at TEXT)";
constexpr std::string_view kCreateIndex =
    "CREATE INDEX IF NOT EXISTS idx_meetings_started_at ON meetings (started_at DESC, id DESC)";
constexpr std::string_view kCreateFolders =
    "CREATE TABLE IF NOT EXISTS folders (id TEXT PRIMARY KEY, created_at TEXT NOT NULL, nonce BLOB NOT NULL, "
    "payload BLOB NOT NULL)";
constexpr std::string_view kCreateCacheMigration =
    "CREATE TABLE IF NOT EXISTS cache_migration (id TEXT PRIMARY KEY CHECK (id = 'legacy-to-v2'), "
    "nonce BLOB NOT NULL, payload BLOB NOT NULL, retirement_pending INTEGER NOT NULL, "
    "wipe_pending INTEGER NOT NULL DEFAULT 0)";
constexpr std::string_view kAddWipePending =
    "ALTER TABLE cache_migration ADD COLUMN wipe_pending INTEGER NOT NULL DEFAULT 0";
constexpr std::string_view kCreateSyncMetadata =
    "CREATE TABLE IF NOT EXISTS sync_metadata (id TEXT PRIMARY KEY, nonce BLOB NOT NULL, payload BLOB NOT NULL)";

bool reads_ok(std::string_view text) {
  return text.size() == 2 && std::tolower(static_cast<unsigned char>(text[0])) == 'o' &&
         std::tolower(static_cast<unsigned char>(text[1])) == 'k';
}

}  // namespace

void require_quick_check(sqlite::Connection& connection) {
  sqlite::Statement check = connection.prepare("PRAGMA quick_check");
  bool any = false;
  while (check.step()) {
    any = true;
    if (!reads_ok(check.text(0))) throw sqlite::DatabaseError(std::string(kDamaged));
  }
  if (!any) throw sqlite::DatabaseError(std::string(kDamaged));
}

void ensure_cache_migration_table(sqlite::Connection& connection) {
  connection.exec(kCreateCacheMigration);
  if (!connection.column_exists(kCacheMigration, kWipePending)) connection.exec(kAddWipePending);
}

void init_db(sqlite::Connection& connection) {
  sqlite::Transaction transaction(connection, sqlite::Transaction::Kind::kImmediate);
  require_quick_check(connection);
  const std::int64_t version = connection.user_version();
  if (version != 0 && version != kSchemaVersion) throw core::RuntimeError(std::string(kUnsupportedVersion));
  if (version == 0) {
    if (connection.table_exists(kMeetings)) throw core::RuntimeError(std::string(kVersionZeroWithMeetings));
    connection.exec("PRAGMA user_version = 2");
  }
  connection.exec(kCreateMeetings);
  connection.exec(kCreateFolders);
  connection.exec(kCreateIndex);
  ensure_cache_migration_table(connection);
  connection.exec(kCreateSyncMetadata);
  transaction.commit();
}

}  // namespace elvarin::storage::cache_schema
