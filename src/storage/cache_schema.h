// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <cstdint>
#include <string_view>

#include "storage/sqlite.h"

namespace elvarin::storage::cache_schema {

inline constexpr std::int64_t kSchemaVersion = 2;

inline constexpr std::string_view kMeetings = "meetings";
inline constexpr std::string_view kFolders = "folders";
inline constexpr std::string_view kCacheMigration = "cache_migration";
inline constexpr std::string_view kSyncMetadata = "sync_metadata";
inline constexpr std::string_view kWipePending = "wipe_pending";
inline constexpr std::string_view kReceiptId = "legacy-to-v2";

inline constexpr std::string_view kDamaged = "The local meeting database is damaged.";
inline constexpr std::string_view kUnsupportedVersion = "Unsupported local cache schema version.";
inline constexpr std::string_view kVersionZeroWithMeetings =
    "Unsupported version-zero cache with an existing meetings table.";

// Requires PRAGMA quick_check to answer only "ok" (any case); otherwise the
// database error kDamaged.
void require_quick_check(sqlite::Connection& connection);

// Creates or verifies the schema in one transaction: the integrity check,
// the version rule (kUnsupportedVersion and kVersionZeroWithMeetings are
// core::RuntimeError, never a database error), then every table and the
// index when absent, adding wipe_pending to an older cache_migration table.
void init_db(sqlite::Connection& connection);

// Creates cache_migration when absent and adds wipe_pending when missing;
// the caller holds the transaction.
void ensure_cache_migration_table(sqlite::Connection& connection);

}  // namespace elvarin::storage::cache_schema
