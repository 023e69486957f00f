// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/error.h"

struct sqlite3;
struct sqlite3_stmt;

namespace elvarin::storage::sqlite {

// A failure reported by SQLite. The message is SQLite's generic text for the
// result code (never the statement, a value or a path) unless the thrower
// gives a fixed text of its own; code() is the extended result code, or 0
// for failures found by our own checks (a failed integrity check carries
// SQLITE_CORRUPT).
class DatabaseError : public core::RuntimeError {
 public:
  DatabaseError(std::string message, int code) : core::RuntimeError(std::move(message)), code_(code) {}
  explicit DatabaseError(std::string message) : DatabaseError(std::move(message), 0) {}
  int code() const noexcept { return code_; }
  // True only when the file itself is damaged (SQLITE_CORRUPT, SQLITE_NOTADB
  // or a failed integrity check). Busy, can't-open, I/O, full and
  // out-of-memory failures say nothing about the file.
  bool reports_damage() const noexcept;
  std::string_view type_token() const noexcept override { return "DatabaseError"; }

 private:
  int code_;
};

enum class OpenMode { kReadWriteCreate, kReadWrite, kReadOnly };

class Connection;

// One prepared statement. Values go in only through bind(); parameter
// indexes start at 1, column indexes at 0. Views returned by the column
// readers stay valid until the next step(), reset() or destruction.
class Statement {
 public:
  Statement(Statement&&) noexcept = default;
  Statement& operator=(Statement&&) noexcept = default;
  ~Statement();

  Statement& bind(int index, std::string_view text);
  Statement& bind(int index, const std::string& text) { return bind(index, std::string_view(text)); }
  Statement& bind(int index, const char* text) { return bind(index, std::string_view(text)); }
  Statement& bind(int index, std::span<const std::byte> blob);
  Statement& bind(int index, std::int64_t value);
  Statement& bind(int index, const std::optional<std::string>& text);
  Statement& bind_null(int index);

  // True while a row is available; false once the statement is done.
  bool step();
  // Steps a statement that returns no rows.
  void run();
  void reset();

  int column_count() const;
  std::string_view column_name(int column) const;
  // SQLITE_INTEGER, SQLITE_FLOAT, SQLITE_TEXT, SQLITE_BLOB or SQLITE_NULL.
  int column_type(int column) const;
  bool is_null(int column) const;
  std::string_view text(int column) const;
  std::optional<std::string> optional_text(int column) const;
  std::span<const std::byte> blob(int column) const;
  std::int64_t integer(int column) const;
  double real(int column) const;

 private:
  friend class Connection;
  struct Finalizer {
    void operator()(sqlite3_stmt* statement) const noexcept;
  };
  Statement(sqlite3_stmt* statement, sqlite3* db) : statement_(statement), db_(db) {}
  [[noreturn]] void fail(int code) const;
  void check_bind(int code) const;

  std::unique_ptr<sqlite3_stmt, Finalizer> statement_;
  sqlite3* db_;
};

// One connection, used by one thread at a time (the handle is opened
// without SQLite's own mutex). Extended result codes are on; a competing
// lock is waited for up to the busy timeout before SQLITE_BUSY is raised.
class Connection {
 public:
  static constexpr std::chrono::milliseconds kDefaultBusyTimeout{5000};

  Connection(const std::filesystem::path& file, OpenMode mode,
             std::chrono::milliseconds busy_timeout = kDefaultBusyTimeout);
  Connection(Connection&&) noexcept = default;
  Connection& operator=(Connection&&) noexcept = default;
  ~Connection();

  // sql is always a constant of the caller, never built from values.
  Statement prepare(std::string_view sql);
  void exec(std::string_view sql);
  bool table_exists(std::string_view table);
  bool column_exists(std::string_view table, std::string_view column);
  std::int64_t user_version();

  sqlite3* handle() const noexcept { return db_.get(); }

 private:
  struct Closer {
    void operator()(sqlite3* db) const noexcept;
  };
  std::unique_ptr<sqlite3, Closer> db_;
};

// BEGIN on construction; ROLLBACK in the destructor unless commit() ran.
class Transaction {
 public:
  enum class Kind { kDeferred, kImmediate };

  explicit Transaction(Connection& connection, Kind kind = Kind::kDeferred);
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;
  ~Transaction();

  void commit();

 private:
  Connection& connection_;
  bool open_ = true;
};

// Raises DatabaseError for a result code that is not a success.
void check(sqlite3* db, int code);
[[noreturn]] void raise(int code);

}  // namespace elvarin::storage::sqlite
