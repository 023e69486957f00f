// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
// Device control, organisation policy, device registration and preferences:
// the account-level state every feed run brings up to date first.
#include <fmt/format.h>

#include <chrono>
#include <string>

#include "api/routes/account_client_pipeline.h"
#include "api/routes/account_routes.h"
#include "api/routes/device_routes.h"
#include "api_errors/api_error.h"
#include "sync/coordinator_lock.h"
#include "sync/sync_coordinator.h"
#include "sync/sync_errors.h"
#include "sync_vocabulary/sync_diag_tag.h"

namespace elvarin::sync {
namespace {

template <class Error>
[[noreturn]] void raise_tagged(std::string_view message, std::string_view reason) {
  Error failure{std::string(message)};
  tag(failure, {.reason = reason});
  throw failure;
}

double seconds_of(std::chrono::nanoseconds since_epoch) { return std::chrono::duration<double>(since_epoch).count(); }

}  // namespace

void SyncCoordinator::rearm_app_version_refresh() { app_version_refresh_attempted_flag() = false; }

void SyncCoordinator::log_device_refresh_refusal(int status) {
  bool& logged = app_version_refresh_failure_logged_flag();
  if (logged) return;
  logged = true;
  c_.general_warning(fmt::format(fmt::runtime(kRefreshRefusedWarning), status));
}

std::int64_t SyncCoordinator::process_device_control_only() {
  diagnostic_stage = SyncStage::kDeviceControl;
  if (c_.read_only || c_.device_store == nullptr) return 0;
  const auto credential = c_.device_store->load();
  if (!credential) return 0;
  return enforce_device_commands(*credential) ? 1 : 0;
}

bool SyncCoordinator::enforce_device_commands(const api::DeviceCredential& credential) {
  if (c_.read_only || c_.device_store == nullptr) return false;
  api::AccountClientPipeline pipeline(client_);
  api::DeviceRoutes routes(pipeline);
  api::DeviceControlPoll poll;
  try {
    poll = routes.poll_device_control(credential);
  } catch (const api::ElvarinAPIError& error) {
    if (error.status() != 403 && error.status() != 404) throw;
    // The server no longer knows the credential: it is void.
    c_.device_store->clear();
    rearm_app_version_refresh();
    return false;
  }
  const api::DeviceCommand* wipe = nullptr;
  for (const auto& command : poll.commands) {
    if (command.type == "remote_wipe") {
      wipe = &command;
      break;
    }
  }
  if (wipe == nullptr) return false;
  if (!c_.wipe_local_content || !c_.finish_remote_wipe) {
    raise_tagged<core::RuntimeError>(kRemoteWipeUnenforceable, "remote_wipe_unenforceable");
  }
  try {
    c_.wipe_local_content();
  } catch (...) {
    c_.finish_remote_wipe(false);
    throw;
  }
  c_.finish_remote_wipe(true);
  // Acknowledged only after the erasure: a failed ack leaves the command queued.
  (void)routes.acknowledge_device_command(credential, wipe->id);
  c_.device_store->clear();
  rearm_app_version_refresh();
  diagnostic_remote_wipe = true;
  return true;
}

std::optional<std::int64_t> SyncCoordinator::run_account_stages(std::int64_t& applied) {
  diagnostic_stage = SyncStage::kDeviceControl;
  if (c_.device_store != nullptr) {
    if (const auto credential = c_.device_store->load(); credential && enforce_device_commands(*credential)) return 1;
  }
  const api::EffectivePolicy policy = apply_policy();
  applied += 1;
  if (const auto wiped = register_device(policy)) return wiped;
  if (apply_preferences()) applied += 1;
  return std::nullopt;
}

api::EffectivePolicy SyncCoordinator::apply_policy() {
  diagnostic_stage = SyncStage::kPolicy;
  api::AccountClientPipeline pipeline(client_);
  const api::EffectivePolicy effective = api::AccountRoutes(pipeline).effective_policy();
  if (c_.policy_marker == nullptr) raise_tagged<core::RuntimeError>(kPolicyMarkerAbsent, "policy_marker_absent");
  c_.policy_marker->mark_pending();
  if (effective.managed) {
    const api::OrganizationPolicy& policy = effective.policy;
    const double wall = seconds_of(c_.wall_clock->now().time_since_epoch());
    const double monotonic = seconds_of(c_.monotonic_clock->now().time_since_epoch());
    config_.organization_allow_export = policy.allow_export;
    config_.organization_require_app_lock = policy.require_app_lock;
    config_.organization_offline_access_days = policy.offline_access_days;
    config_.organization_transcript_retention_days = policy.transcript_retention_days;
    config_.organization_participant_notification_required = policy.participant_notification_required;
    config_.organization_policy_checked_at = wall;
    config_.organization_policy_checked_monotonic = monotonic;
    config_.organization_policy_checked_boot_epoch = wall - monotonic;
    config_.organization_name = effective.organization_name;
  } else {
    config_.organization_allow_export.reset();
    config_.organization_require_app_lock.reset();
    config_.organization_offline_access_days.reset();
    config_.organization_transcript_retention_days.reset();
    config_.organization_participant_notification_required.reset();
    config_.organization_policy_checked_at.reset();
    config_.organization_policy_checked_monotonic.reset();
    config_.organization_policy_checked_boot_epoch.reset();
    config_.organization_name.reset();
  }
  // A failed save leaves the marker pending for the window to act on.
  persist_config();
  c_.policy_marker->clear();
  return effective;
}

std::optional<std::int64_t> SyncCoordinator::register_device(const api::EffectivePolicy& policy) {
  if (c_.device_store == nullptr) return std::nullopt;
  diagnostic_stage = SyncStage::kDeviceRegistration;
  const std::string version = c_.build_version();
  const auto credential = c_.device_store->load();
  const bool refresh = credential.has_value();
  const bool wanted =
      !credential || (!app_version_refresh_attempted_flag() && config_.device_registered_app_version != version);
  if (!c_.read_only && policy.managed && wanted) {
    const std::string name = c_.host_name();
    api::AccountClientPipeline pipeline(client_);
    api::DeviceRegistration registration;
    try {
      registration = api::DeviceRoutes(pipeline).register_device(
          config_.device_id, name.empty() ? std::nullopt : std::optional<std::string_view>(name), version);
    } catch (const api::ElvarinAPIError& error) {
      const int status = error.status();
      if (!refresh) {
        if (status != 403) throw;
        rearm_app_version_refresh();
        return std::nullopt;
      }
      if (status == 401) throw;
      if (status >= 400 && status <= 499 && status != 429) app_version_refresh_attempted_flag() = true;
      log_device_refresh_refusal(status);
      return std::nullopt;
    }
    const api::DeviceCredential issued(registration.device_id, registration.control_token);
    c_.device_store->save(issued);
    config_.device_registered_app_version = version;
    persist_config();
    app_version_refresh_attempted_flag() = true;
    diagnostic_stage = SyncStage::kDeviceControl;
    if (enforce_device_commands(issued)) return 1;
    return std::nullopt;
  }
  if (!policy.managed && credential) {
    c_.device_store->clear();
    rearm_app_version_refresh();
    config_.device_registered_app_version.clear();
    persist_config();
  }
  return std::nullopt;
}

bool SyncCoordinator::apply_preferences() {
  if (c_.vocabulary_store == nullptr) return false;
  diagnostic_stage = SyncStage::kPreferences;
  api::AccountClientPipeline pipeline(client_);
  const api::AccountPreferences preferences = api::AccountRoutes(pipeline).preferences();
  c_.vocabulary_store->replace_all(preferences.vocabulary);
  if (preferences.language == "auto") {
    config_.language.reset();
  } else if (preferences.language && !preferences.language->empty()) {
    config_.language = preferences.language;
  }
  return true;
}

}  // namespace elvarin::sync
