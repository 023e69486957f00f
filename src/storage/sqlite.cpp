// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "storage/sqlite.h"

#include <sqlite3.h>

#include <climits>

namespace elvarin::storage::sqlite {

// Wraps the SQLite C interface in owning C++ objects and turns its failing result codes into
// DatabaseError. A Connection opens the handle and prepares Statements, which borrow that handle
// to look up error details. A Statement is bound, then stepped, and its columns are read while
// step() returns true. A Transaction brackets work on one Connection and ends in COMMIT or
// ROLLBACK.
void raise(int code) { throw DatabaseError(sqlite3_errstr(code), code); }

bool DatabaseError::reports_damage() const noexcept {
  // Extended codes keep the primary code in their low byte: SQLITE_CORRUPT_INDEX is 779, and 779 &
  // 0xFF is 11, SQLITE_CORRUPT.
  const int primary = code_ & 0xFF;
  return primary == SQLITE_CORRUPT || primary == SQLITE_NOTADB;
}

void check(sqlite3* db, int code) {
  if (code == SQLITE_OK || code == SQLITE_ROW || code == SQLITE_DONE) return;
  const int extended = db != nullptr ? sqlite3_extended_errcode(db) : code;
  // The extended code belongs to this failure only when its primary part agrees.
  raise((extended & 0xFF) == (code & 0xFF) ? extended : code);
}

void Statement::Finalizer::operator()(sqlite3_stmt* statement) const noexcept { sqlite3_finalize(statement); }

Statement::~Statement() = default;

void Statement::fail(int code) const {
  check(db_, code);
  // check() returns normally for success codes, so this line keeps the promise that fail() does
  // not return.
  raise(code);
}

void Statement::check_bind(int code) const {
  if (code != SQLITE_OK) fail(code);
}

Statement& Statement::bind(int index, std::string_view text) {
  // SQLite takes the length as an int, and a negative one would mean "up to the first NUL".
  if (text.size() > static_cast<std::size_t>(INT_MAX)) raise(SQLITE_TOOBIG);
  // SQLITE_TRANSIENT makes SQLite copy the text during the call, so the caller's buffer may go
  // away before step().
  check_bind(sqlite3_bind_text(statement_.get(), index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT));
  return *this;
}

Statement& Statement::bind(int index, std::span<const std::byte> blob) {
  if (blob.size() > static_cast<std::size_t>(INT_MAX)) raise(SQLITE_TOOBIG);
  // A zero-length blob must still be a blob, not null.
  static const std::byte kEmpty{};
  const void* data = blob.empty() ? &kEmpty : blob.data();
  check_bind(sqlite3_bind_blob(statement_.get(), index, data, static_cast<int>(blob.size()), SQLITE_TRANSIENT));
  return *this;
}

Statement& Statement::bind(int index, std::int64_t value) {
  check_bind(sqlite3_bind_int64(statement_.get(), index, value));
  return *this;
}

Statement& Statement::bind(int index, const std::optional<std::string>& text) {
  // Only a missing value becomes NULL; an empty string is still bound as text.
  return text ? bind(index, std::string_view(*text)) : bind_null(index);
}

Statement& Statement::bind_null(int index) {
  check_bind(sqlite3_bind_null(statement_.get(), index));
  return *this;
}

bool Statement::step() {
  const int code = sqlite3_step(statement_.get());
  if (code == SQLITE_ROW) return true;
  if (code == SQLITE_DONE) return false;
  fail(code);
}

void Statement::run() {
  while (step()) {
  }
}

void Statement::reset() {
  // The result is ignored because sqlite3_reset repeats the error of the last step, which step()
  // has already thrown.
  sqlite3_reset(statement_.get());
  // A reset alone keeps the old values; clearing them makes a parameter that is not bound again
  // NULL instead of the previous run's value.
  sqlite3_clear_bindings(statement_.get());
}

int Statement::column_count() const { return sqlite3_column_count(statement_.get()); }

std::string_view Statement::column_name(int column) const {
  const char* name = sqlite3_column_name(statement_.get(), column);
  return name != nullptr ? std::string_view(name) : std::string_view();
}

int Statement::column_type(int column) const { return sqlite3_column_type(statement_.get(), column); }

bool Statement::is_null(int column) const { return column_type(column) == SQLITE_NULL; }

std::string_view Statement::text(int column) const {
  const auto* data = reinterpret_cast<const char*>(sqlite3_column_text(statement_.get(), column));
  // Asked for after the text, since fetching it may convert the value and change its byte count.
  const int size = sqlite3_column_bytes(statement_.get(), column);
  if (data == nullptr) return {};
  return {data, static_cast<std::size_t>(size)};
}

std::optional<std::string> Statement::optional_text(int column) const {
  // Tested before text() is called, because a conversion there leaves the column's reported type
  // undefined.
  if (is_null(column)) return std::nullopt;
  return std::string(text(column));
}

std::span<const std::byte> Statement::blob(int column) const {
  const auto* data = static_cast<const std::byte*>(sqlite3_column_blob(statement_.get(), column));
  const int size = sqlite3_column_bytes(statement_.get(), column);
  // SQLite gives a null pointer for a zero-length blob as well as for NULL; only is_null() tells
  // them apart.
  if (data == nullptr) return {};
  return {data, static_cast<std::size_t>(size)};
}

std::int64_t Statement::integer(int column) const { return sqlite3_column_int64(statement_.get(), column); }

double Statement::real(int column) const { return sqlite3_column_double(statement_.get(), column); }

// The v2 close waits for outstanding statements, so a Statement may be destroyed after its
// Connection.
void Connection::Closer::operator()(sqlite3* db) const noexcept { sqlite3_close_v2(db); }

Connection::Connection(const std::filesystem::path& file, OpenMode mode, std::chrono::milliseconds busy_timeout) {
  int flags = SQLITE_OPEN_NOMUTEX;
  switch (mode) {
    case OpenMode::kReadWriteCreate:
      flags |= SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE;
      break;
    case OpenMode::kReadWrite:
      flags |= SQLITE_OPEN_READWRITE;
      break;
    case OpenMode::kReadOnly:
      flags |= SQLITE_OPEN_READONLY;
      break;
  }
  sqlite3* db = nullptr;
  const int code = sqlite3_open_v2(file.c_str(), &db, flags, nullptr);
  // Stored before the code is checked: a failed open usually still yields a handle, and the throw
  // below then closes it through db_.
  db_.reset(db);
  if (code != SQLITE_OK) check(db, code);
  sqlite3_extended_result_codes(db, 1);
  sqlite3_busy_timeout(db, static_cast<int>(busy_timeout.count()));
}

Connection::~Connection() = default;

Statement Connection::prepare(std::string_view sql) {
  sqlite3_stmt* statement = nullptr;
  const int code = sqlite3_prepare_v2(db_.get(), sql.data(), static_cast<int>(sql.size()), &statement, nullptr);
  if (code != SQLITE_OK) {
    sqlite3_finalize(statement);
    check(db_.get(), code);
  }
  return Statement(statement, db_.get());
}

void Connection::exec(std::string_view sql) { prepare(sql).run(); }

bool Connection::table_exists(std::string_view table) {
  Statement query = prepare("SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ?1");
  query.bind(1, table);
  return query.step();
}

bool Connection::column_exists(std::string_view table, std::string_view column) {
  // The table-valued form lets the table name be a bound parameter; an unknown table gives no rows
  // and so false.
  Statement query = prepare("SELECT 1 FROM pragma_table_info(?1) WHERE name = ?2");
  query.bind(1, table).bind(2, column);
  return query.step();
}

std::int64_t Connection::user_version() {
  Statement query = prepare("PRAGMA user_version");
  return query.step() ? query.integer(0) : 0;
}

Transaction::Transaction(Connection& connection, Kind kind) : connection_(connection) {
  // IMMEDIATE takes the write lock now, so a competing writer shows up here and not at the first
  // write.
  connection_.exec(kind == Kind::kImmediate ? "BEGIN IMMEDIATE" : "BEGIN");
}

Transaction::~Transaction() {
  // Calls SQLite directly because exec() can throw, which a destructor must not do.
  if (open_) sqlite3_exec(connection_.handle(), "ROLLBACK", nullptr, nullptr, nullptr);
}

void Transaction::commit() {
  connection_.exec("COMMIT");
  // Reached only when COMMIT succeeded; if it throws, open_ stays true and the destructor rolls
  // back.
  open_ = false;
}

}  // namespace elvarin::storage::sqlite
