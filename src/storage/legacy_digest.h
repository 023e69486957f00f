// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <string>

#include "storage/sqlite.h"

namespace elvarin::storage {

// The lowercase hex SHA-256 that identifies the exact contents of the older
// cache "elvarin.db": for "meetings" then "folders", the table name in
// ASCII and, when the table exists, every row in ascending id order as an
// 8-byte big-endian length followed by the row's JSON (all columns, BLOBs as
// padded standard base64, keys sorted, ", " and ": ", non-ASCII as UTF-8).
// Reads through the connection given (and so inside its transaction).
std::string legacy_digest(sqlite::Connection& legacy);

}  // namespace elvarin::storage
