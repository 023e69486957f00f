// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "storage/cache_schema.h"

#include <sqlite3.h>

#include <algorithm>
#include <cctype>

namespace elvarin::storage::cache_schema {
namespace {

// Checks a SQLite cache database for damage and creates whatever tables and index it lacks.
// init_db does all of this in one immediate transaction: the integrity check, then the version
// rule, then the schema statements, so a throw at any step skips the commit. The CREATE statements
// tolerate objects that exist already, while the ALTER does not and is therefore guarded by a
// column lookup.
constexpr std::string_view kCreateMeetings =
    "CREATE TABLE IF NOT EXISTS meetings ("
    "id TEXT PRIMARY KEY, started_at TEXT NOT NULL, ended_at TEXT NOT NULL, source TEXT NOT NULL, "
    "notes_mode TEXT NOT NULL, nonce BLOB NOT NULL, payload BLOB NOT NULL, flagged INTEGER NOT NULL DEFAULT 0, "
    "folder_id TEXT, trashed_at TEXT)";
// Descending in both columns, so a newest-first read with id as the tie-breaker can follow the
// index without sorting.
constexpr std::string_view kCreateIndex =
    "CREATE INDEX IF NOT EXISTS idx_meetings_started_at ON meetings (started_at DESC, id DESC)";
constexpr std::string_view kCreateFolders =
    "CREATE TABLE IF NOT EXISTS folders (id TEXT PRIMARY KEY, created_at TEXT NOT NULL, nonce BLOB NOT NULL, "
    "payload BLOB NOT NULL)";
// The CHECK literal is the same text as kReceiptId; a row with another non-null id is refused, and
// the primary key refuses a second row with this one.
constexpr std::string_view kCreateCacheMigration =
    "CREATE TABLE IF NOT EXISTS cache_migration (id TEXT PRIMARY KEY CHECK (id = 'legacy-to-v2'), "
    "nonce BLOB NOT NULL, payload BLOB NOT NULL, retirement_pending INTEGER NOT NULL, "
    "wipe_pending INTEGER NOT NULL DEFAULT 0)";
// SQLite adds a NOT NULL column only with a non-null default; rows already in the table then read
// 0.
constexpr std::string_view kAddWipePending =
    "ALTER TABLE cache_migration ADD COLUMN wipe_pending INTEGER NOT NULL DEFAULT 0";
constexpr std::string_view kCreateSyncMetadata =
    "CREATE TABLE IF NOT EXISTS sync_metadata (id TEXT PRIMARY KEY, nonce BLOB NOT NULL, payload BLOB NOT NULL)";

bool reads_ok(std::string_view text) {
  return text.size() == 2 && std::tolower(static_cast<unsigned char>(text[0])) == 'o' &&
         std::tolower(static_cast<unsigned char>(text[1])) == 'k';
}

// The result code of a page the check could not read ("unable to get the
// page. error code=266", "btreeInitPage() returns error code 7") when it is
// not itself damage, else 0.
int unread_page_code(std::string_view row) {
  constexpr std::string_view kMarker = "error code";
  // Goes on past codes that mean damage. For 266 the low byte is 10, an I/O error, so 266 is
  // returned; for 267 it is 11, SQLITE_CORRUPT, so the search continues.
  for (std::size_t at = row.find(kMarker); at != std::string_view::npos; at = row.find(kMarker, at + 1)) {
    std::size_t digit = at + kMarker.size();
    if (digit < row.size() && (row[digit] == '=' || row[digit] == ' ')) ++digit;
    int code = 0;
    bool any = false;
    // The bound on code keeps a long run of digits from overflowing int: the last step starts
    // below 1,000,000 and so ends below 10,000,000.
    for (; digit < row.size() && std::isdigit(static_cast<unsigned char>(row[digit])) && code < 1'000'000; ++digit) {
      code = code * 10 + (row[digit] - '0');
      any = true;
    }
    const int primary = code & 0xFF;
    if (any && code != 0 && primary != SQLITE_CORRUPT && primary != SQLITE_NOTADB) return code;
  }
  return 0;
}

}  // namespace

void require_quick_check(sqlite::Connection& connection) {
  sqlite::Statement check = connection.prepare("PRAGMA quick_check");
  bool any = false;
  bool damaged = false;
  while (check.step()) {
    any = true;
    const std::string_view row = check.text(0);
    if (reads_ok(row)) continue;
    // A page that could not be read (I/O, memory) leaves its subtree
    // unchecked, so the rest of the report proves nothing: the check
    // failed, the file is not known to be damaged.
    if (const int code = unread_page_code(row)) sqlite::raise(code);
    // Only noted here, because a later row may still report an unread page, and that error takes
    // precedence over damage.
    damaged = true;
  }
  // A check that returns no row at all has confirmed nothing and counts as damage.
  if (!any || damaged) throw sqlite::DatabaseError(std::string(kDamaged), SQLITE_CORRUPT);
}

void ensure_cache_migration_table(sqlite::Connection& connection) {
  connection.exec(kCreateCacheMigration);
  // A table just created above already has the column, so the ALTER runs only for an older table.
  if (!connection.column_exists(kCacheMigration, kWipePending)) connection.exec(kAddWipePending);
}

void init_db(sqlite::Connection& connection) {
  // Takes the write lock at the start, so no other connection can change the version or the tables
  // between the checks and the commit.
  sqlite::Transaction transaction(connection, sqlite::Transaction::Kind::kImmediate);
  require_quick_check(connection);
  const std::int64_t version = connection.user_version();
  if (version != 0 && version != kSchemaVersion) throw core::RuntimeError(std::string(kUnsupportedVersion));
  if (version == 0) {
    // A new SQLite file has user_version 0. Finding meetings under that version means the file is
    // not new, so it is refused rather than stamped.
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
