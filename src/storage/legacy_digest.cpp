// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "storage/legacy_digest.h"

#include <sqlite3.h>

#include <array>

#include "core/json/json.h"
#include "core/sha256.h"
#include "storage/encoding.h"

namespace elvarin::storage {
namespace {

namespace json = core::json;

// Feeds two tables into one running SHA-256. legacy_digest goes through the tables, hash_rows
// turns each row into a JSON object, and column_value gives each column its JSON value, with NULL
// as null. The digest depends on the exact bytes, so changing the dump form, row order or framing
// changes it for unchanged data.
json::Value column_value(const sqlite::Statement& row, int column) {
  switch (row.column_type(column)) {
    case SQLITE_INTEGER:
      return row.integer(column);
    case SQLITE_FLOAT:
      return row.real(column);
    case SQLITE_TEXT:
      return std::string(row.text(column));
    case SQLITE_BLOB:
      return base64_encode(row.blob(column));
    default:
      return nullptr;
  }
}

void hash_rows(sqlite::Connection& legacy, std::string_view select, core::Sha256& hash) {
  json::DumpOptions form = json::python_default();
  // Sorted keys keep the column order of SELECT * out of the digest.
  form.sort_keys = true;
  form.ensure_ascii = false;
  sqlite::Statement rows = legacy.prepare(select);
  while (rows.step()) {
    json::Value object = json::Value::object();
    for (int column = 0; column < rows.column_count(); ++column) {
      object[std::string(rows.column_name(column))] = column_value(rows, column);
    }
    const std::string encoded = json::dump(object, form);
    std::array<char, 8> length{};
    auto size = static_cast<std::uint64_t>(encoded.size());
    // Filled from the last byte back: a size of 300 (0x012C) ends in 0x01, 0x2C after six zero
    // bytes.
    for (int i = 7; i >= 0; --i) {
      length[static_cast<std::size_t>(i)] = static_cast<char>(size & 0xFF);
      size >>= 8;
    }
    hash.update(std::string_view(length.data(), length.size()));
    hash.update(encoded);
  }
}

}  // namespace

std::string legacy_digest(sqlite::Connection& legacy) {
  struct Table {
    std::string_view name;
    std::string_view select;
  };
  constexpr Table kTables[] = {
      {"meetings", "SELECT * FROM meetings ORDER BY id"},
      {"folders", "SELECT * FROM folders ORDER BY id"},
  };
  core::Sha256 hash;
  for (const Table& table : kTables) {
    // Hashed even when the table is missing, so a missing table and an empty one count the same.
    hash.update(table.name);
    if (legacy.table_exists(table.name)) hash_rows(legacy, table.select, hash);
  }
  return hash.hex_digest();
}

}  // namespace elvarin::storage
