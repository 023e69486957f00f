// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/config/app_config.h"
#include "core/json/json.h"

namespace elvarin::core {

// The effective restrictions of a managed device; each field absent means
// "not managed".
struct Policy {
  std::optional<bool> allow_export;
  std::optional<bool> allow_meeting_detection;
  std::optional<bool> require_app_lock;
  std::optional<bool> participant_notification_required;
  std::optional<std::int64_t> offline_access_days;  // 0 to 90
  std::optional<std::string> service_url;

  bool export_allowed() const { return allow_export != false; }
  bool meeting_detection_allowed() const { return allow_meeting_detection != false; }
  bool app_lock_forced() const { return require_app_lock == true; }
  bool participant_notification_forced() const { return participant_notification_required == true; }

  bool operator==(const Policy&) const = default;
};

enum class OfflineAccessDecision { kAllowed, kExpired, kClockChanged };
std::string_view to_token(OfflineAccessDecision decision) noexcept;

// The managed policy files read on this system, first readable object wins.
const std::vector<std::filesystem::path>& default_policy_sources();

// Reads the six known names of a raw policy object; invalid values are left
// absent, the others still apply.
Policy parse_policy(const json::Value& raw);

// Never fails: no readable source means an unmanaged (empty) policy. Files
// are read with parse_lenient_json (a repeated member's last value counts,
// NaN is accepted), so a slightly malformed file still restricts.
Policy load_policy();
Policy load_policy(const std::vector<std::filesystem::path>& sources);

// A copy of the configuration with the device restrictions applied; not saved.
AppConfig apply_policy(const AppConfig& config, const Policy& device);

// Device values merged with the organisation fields cached in the
// configuration, the restrictive value winning; service URL and meeting
// detection stay device-owned.
Policy merge_server_policy(const Policy& device, const AppConfig& config);

// Whether a managed offline-access limit still allows cached content, with
// defences against a wall clock set back. Times are seconds: wall = Unix
// time, monotonic = the steady clock; both default to now.
OfflineAccessDecision offline_access_decision(const Policy& effective, const AppConfig& config,
                                              std::optional<double> wall_now = std::nullopt,
                                              std::optional<double> monotonic_now = std::nullopt);

}  // namespace elvarin::core
