// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "core/config/policy.h"

#include <algorithm>
#include <chrono>
#include <cmath>

#include "core/config/lenient_json.h"
#include "core/files.h"
#include "core/unicode.h"
#include "core/url.h"

namespace elvarin::core {
namespace {

// Reads a device's managed restrictions from JSON, combines them with the organisation's and
// applies them to a configuration. load_policy hands the first source that holds an object to
// parse_policy, which checks each known field separately. The resulting Policy feeds apply_policy,
// which changes a copy of the configuration, and merge_server_policy, whose merged day limit is
// what offline_access_decision weighs against the recorded check times. Nothing is remembered
// between calls except the constant source list.
constexpr long long kMaxPolicyBytes = 65536;
// Seconds of slack in the clock comparisons, and the whole allowance when the limit is zero days.
constexpr double kClockTolerance = 300.0;

// Accepts JSON booleans and the integers 0 and 1. Anything else, such as a string, 1.0 or 2, gives
// nullopt, so that field counts as not managed.
std::optional<bool> parse_flag(const json::Value& v) {
  if (v.is_boolean()) return v.get<bool>();
  if (v.is_number_integer() || v.is_number_unsigned()) {
    if (v.is_number_unsigned() && v.get<std::uint64_t>() > 1) return std::nullopt;
    const auto n = v.get<std::int64_t>();
    if (n == 0) return false;
    if (n == 1) return true;
  }
  return std::nullopt;
}

// Out-of-range values are refused, not clamped: 91 or -1 leaves the limit absent, while 0 is a
// valid limit and the tightest one.
std::optional<std::int64_t> parse_days(const json::Value& v) {
  if (v.is_number_unsigned()) {
    const auto n = v.get<std::uint64_t>();
    if (n <= 90) return static_cast<std::int64_t>(n);
    return std::nullopt;
  }
  if (v.is_number_integer()) {
    const auto n = v.get<std::int64_t>();
    if (n >= 0 && n <= 90) return n;
  }
  return std::nullopt;
}

std::string strip_trailing_slashes(std::string text) {
  while (!text.empty() && text.back() == '/') text.pop_back();
  return text;
}

std::optional<std::string> parse_service_url(const json::Value& v) {
  if (!v.is_string()) return std::nullopt;
  // Trimming runs first, so slashes followed by whitespace are still stripped. A text of slashes
  // alone ends up empty and is refused.
  std::string text = strip_trailing_slashes(unicode::trim(std::string_view(v.get_ref<const std::string&>())));
  if (text.empty() || !valid_server_url(text)) return std::nullopt;
  return text;
}

const json::Value* member(const json::Value& raw, const char* name) {
  const auto it = raw.find(name);
  return it == raw.end() ? nullptr : &*it;
}

// An empty optional equals neither bool, so an absent side never restricts: true with false gives
// false, absent with true gives true, and two absent sides stay absent.
std::optional<bool> stricter_false(std::optional<bool> device, std::optional<bool> org) {
  if (device == false || org == false) return false;
  return device ? device : org;
}

std::optional<bool> stricter_true(std::optional<bool> device, std::optional<bool> org) {
  if (device == true || org == true) return true;
  return device ? device : org;
}

bool usable(const std::optional<double>& v) { return v.has_value(); }

}  // namespace

std::string_view to_token(OfflineAccessDecision decision) noexcept {
  switch (decision) {
    case OfflineAccessDecision::kAllowed:
      return "allowed";
    case OfflineAccessDecision::kExpired:
      return "expired";
    case OfflineAccessDecision::kClockChanged:
      return "clock_changed";
  }
  // Only a value outside the enumerators gets here; it reads as a refusal.
  return "expired";
}

const std::vector<std::filesystem::path>& default_policy_sources() {
  static const std::vector<std::filesystem::path> kSources{"/Library/Managed Preferences/elvarin-policy.json",
                                                           "/etc/elvarin/policy.json"};
  return kSources;
}

Policy parse_policy(const json::Value& raw) {
  Policy policy;
  if (!raw.is_object()) return policy;
  if (const auto* v = member(raw, "allowExport")) policy.allow_export = parse_flag(*v);
  if (const auto* v = member(raw, "allowMeetingDetection")) policy.allow_meeting_detection = parse_flag(*v);
  if (const auto* v = member(raw, "requireAppLock")) policy.require_app_lock = parse_flag(*v);
  if (const auto* v = member(raw, "participantNotificationRequired")) {
    policy.participant_notification_required = parse_flag(*v);
  }
  if (const auto* v = member(raw, "offlineAccessDays")) policy.offline_access_days = parse_days(*v);
  if (const auto* v = member(raw, "serviceURL")) policy.service_url = parse_service_url(*v);
  return policy;
}

Policy load_policy() { return load_policy(default_policy_sources()); }

Policy load_policy(const std::vector<std::filesystem::path>& sources) {
  for (const auto& source : sources) {
    try {
      // Read leniently: a hand-edited file with a repeated member or a NaN
      // must still restrict the device rather than leave it unmanaged.
      const json::Value parsed = parse_lenient_json(read_text_bounded(source, kMaxPolicyBytes));
      // Any object ends the search, even an empty one, so fields are never combined across
      // sources. Other JSON values fall through to the next source.
      if (parsed.is_object()) return parse_policy(parsed);
    } catch (const std::exception&) {
      // Unreadable or not an object: try the next source.
    }
  }
  return Policy{};
}

AppConfig apply_policy(const AppConfig& config, const Policy& device) {
  AppConfig out = config;
  // Checked again because a Policy can be filled in without parse_policy.
  if (device.service_url && valid_server_url(*device.service_url)) {
    const std::string managed = strip_trailing_slashes(*device.service_url);
    // Both sides are stripped, so a trailing slash alone does not count as a new server and sign
    // the account out.
    const bool differs = managed != strip_trailing_slashes(config.server_url);
    const bool has_account = (config.auth_email && !config.auth_email->empty()) ||
                             (config.cache_owner_id && !config.cache_owner_id->empty());
    out.server_url = managed;
    out.sync_cursor = std::nullopt;
    if (differs && has_account) {
      // Must run before auth_email is cleared, so the cache keeps a recorded owner; an owner
      // already recorded is not overwritten.
      if (!out.cache_owner_email || out.cache_owner_email->empty()) out.cache_owner_email = config.auth_email;
      out.auth_email = std::nullopt;
      // These flags only record that work is due; nothing is deleted here.
      out.authentication_transition_pending = true;
      out.cache_cleanup_pending = true;
      out.sync_baseline_pending = false;
    }
  }
  // Works one way: a policy can switch detection off, but an allowing or absent value leaves the
  // configured setting alone.
  if (!device.meeting_detection_allowed()) out.meeting_detection_enabled = false;
  return out;
}

Policy merge_server_policy(const Policy& device, const AppConfig& config) {
  Policy merged;
  merged.allow_export = stricter_false(device.allow_export, config.organization_allow_export);
  merged.require_app_lock = stricter_true(device.require_app_lock, config.organization_require_app_lock);
  merged.participant_notification_required =
      stricter_true(device.participant_notification_required, config.organization_participant_notification_required);

  std::optional<std::int64_t> org_days = config.organization_offline_access_days;
  // Invalid limits are dropped before the minimum is taken; otherwise an organisation value of -1
  // would beat a device value of 30.
  if (org_days && (*org_days < 0 || *org_days > 90)) org_days.reset();
  std::optional<std::int64_t> device_days = device.offline_access_days;
  if (device_days && (*device_days < 0 || *device_days > 90)) device_days.reset();
  if (device_days && org_days) {
    merged.offline_access_days = std::min(*device_days, *org_days);
  } else {
    merged.offline_access_days = device_days ? device_days : org_days;
  }

  merged.allow_meeting_detection = device.allow_meeting_detection;
  merged.service_url = device.service_url;
  return merged;
}

OfflineAccessDecision offline_access_decision(const Policy& effective, const AppConfig& config,
                                              std::optional<double> wall_now, std::optional<double> monotonic_now) {
  using Decision = OfflineAccessDecision;
  // Without a limit the timestamps are not consulted, so a device that has no recorded check is
  // still allowed.
  if (!effective.offline_access_days) return Decision::kAllowed;

  const double wall =
      wall_now ? *wall_now : std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
  const double mono = monotonic_now
                          ? *monotonic_now
                          : std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
  if (!usable(config.organization_policy_checked_at) || !usable(config.organization_policy_checked_monotonic) ||
      !usable(config.organization_policy_checked_boot_epoch)) {
    return Decision::kExpired;
  }
  const double checked_at = *config.organization_policy_checked_at;
  const double checked_mono = *config.organization_policy_checked_monotonic;
  const double checked_boot = *config.organization_policy_checked_boot_epoch;
  for (double v : {wall, mono, checked_at, checked_mono, checked_boot}) {
    // A NaN wall time would make the later clock comparisons false and std::max(0.0, NaN) yield 0,
    // so the content would look freshly checked.
    if (!std::isfinite(v)) return Decision::kExpired;
  }
  if (mono < 0) return Decision::kExpired;

  // Wall time at which the steady clock read zero: wall 10000 and mono 4000 give 6000. It shifts
  // when the wall clock is set.
  const double boot_epoch = wall - mono;
  const bool same_boot =
      std::fabs(boot_epoch - checked_boot) <= kClockTolerance && mono + kClockTolerance >= checked_mono;
  double elapsed = std::max(0.0, wall - checked_at);
  if (same_boot) {
    const double mono_elapsed = std::max(0.0, mono - checked_mono);
    if (wall + kClockTolerance < checked_at + mono_elapsed) return Decision::kClockChanged;
    // The larger age counts, so setting the wall clock back within the tolerance gains no time:
    // 100 s by wall and 350 s by steady clock count as 350.
    elapsed = std::max(elapsed, mono_elapsed);
  } else if (wall + kClockTolerance < checked_at || boot_epoch + kClockTolerance < checked_boot) {
    // Example: a check at wall 1000, mono 100 recorded boot 900. Now wall 1650, mono 1100 gives
    // boot 550, and 550 + 300 < 900, so the clock was set back although wall is later than the
    // check.
    return Decision::kClockChanged;
  }
  // Zero days still leaves 300 s after a check; 7 days gives 604800 s. The bound itself is
  // allowed.
  const double max_age = *effective.offline_access_days == 0
                             ? kClockTolerance
                             : static_cast<double>(*effective.offline_access_days) * 86400.0;
  return elapsed <= max_age ? Decision::kAllowed : Decision::kExpired;
}

}  // namespace elvarin::core
