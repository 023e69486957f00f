// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/json/json.h"

namespace elvarin::core {

// The one record of non-secret per-user settings and fail-closed account
// markers, kept in "config.json". It holds no secret of any kind.
//
// Thread affinity: owned by the GUI thread once loaded; workers get copies.
// save() and persist_field() serialise on one process-wide re-entrant lock;
// load() takes none. The single-instance guard keeps other processes out.
struct AppConfig {
  std::string data_dir;
  std::string server_url;
  std::optional<std::string> auth_email;
  std::optional<std::string> cache_owner_email;
  std::optional<std::string> cache_owner_id;
  bool cache_cleanup_pending = false;
  bool authentication_transition_pending = false;
  bool sync_baseline_pending = false;
  std::optional<std::string> sync_cursor;
  std::optional<std::string> sync_content_mode;
  // Absent asks for automatic detection; the file's null reads back as "en".
  std::optional<std::string> language = std::string("en");
  std::string theme = "system";
  std::string app_icon = "automatic";
  bool crash_reports_enabled = true;
  bool diagnostics_server_enabled = true;
  bool meeting_detection_enabled = true;
  bool tray_promotion_attempted = false;
  std::optional<bool> organization_allow_export;
  std::optional<bool> organization_require_app_lock;
  std::optional<std::int64_t> organization_offline_access_days;
  std::optional<std::int64_t> organization_transcript_retention_days;
  std::optional<bool> organization_participant_notification_required;
  std::optional<double> organization_policy_checked_at;
  std::optional<double> organization_policy_checked_monotonic;
  std::optional<double> organization_policy_checked_boot_epoch;
  std::optional<std::string> organization_name;
  std::string device_id;
  std::string device_registered_app_version;

  static constexpr std::size_t kFieldCount = 28;
  static constexpr long long kMaxConfigBytes = 1048576;

  // Defaults, with a blank data_dir replaced by the per-user data folder, a
  // blank device_id by a new identifier and the production service origin.
  AppConfig();

  // Replaces a blank data_dir and a blank device_id, as on creation.
  void fill_blanks();

  static std::filesystem::path config_path();

  // Never raises and never writes: a missing file gives the defaults; a file
  // that cannot be trusted gives the doubtful record.
  static AppConfig load();
  static AppConfig load(const std::filesystem::path& path);

  // The defaults marked for local clean-up with crash reporting off.
  static AppConfig doubtful();

  // Writes the whole record atomically; raises core::OSError on failure.
  void save() const;
  void save(const std::filesystem::path& path) const;

  // Rewrites one member of the file in place, every other byte kept. False
  // (nothing written) for an unknown name, an invalid value or a file that is
  // missing, unreadable or invalid. Does not change any record in memory.
  static bool persist_field(std::string_view name, const json::Value& value);
  static bool persist_field(std::string_view name, const json::Value& value, const std::filesystem::path& path);

  // All 28 fields in record order, absent values as null.
  json::Value to_dict() const;

  // Whether a value would be accepted for the named field.
  static bool is_valid_value(std::string_view name, const json::Value& value);

  bool operator==(const AppConfig&) const = default;
};

}  // namespace elvarin::core
