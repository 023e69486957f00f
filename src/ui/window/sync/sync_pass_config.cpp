// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "ui/window/sync/sync_pass_config.h"

#include <array>

namespace elvarin::ui {
namespace {

using core::AppConfig;

// Moves one sync pass's configuration changes between the window's record and the pass's own copy
// by three-way comparison. The constructor keeps the record as admitted for reference and gives
// the pass a second copy to edit, so "changed" on either side means "differs from the admitted
// copy". The outermost lock on the pass thread pulls the window's binding fields into the pass's
// copy. Afterwards apply_to and merged_over pick field by field what goes back to the window or to
// disk, through one table of compare and copy functions.
struct FieldAccess {
  bool (*same)(const AppConfig&, const AppConfig&);
  void (*copy)(AppConfig&, const AppConfig&);
};

#define ELVARIN_SYNC_FIELD(name)                                             \
  FieldAccess {                                                              \
    [](const AppConfig& a, const AppConfig& b) { return a.name == b.name; }, \
        [](AppConfig& to, const AppConfig& from) { to.name = from.name; }    \
  }

constexpr std::array kFields = {
    ELVARIN_SYNC_FIELD(data_dir),
    ELVARIN_SYNC_FIELD(server_url),
    ELVARIN_SYNC_FIELD(auth_email),
    ELVARIN_SYNC_FIELD(cache_owner_email),
    ELVARIN_SYNC_FIELD(cache_owner_id),
    ELVARIN_SYNC_FIELD(cache_cleanup_pending),
    ELVARIN_SYNC_FIELD(authentication_transition_pending),
    ELVARIN_SYNC_FIELD(sync_baseline_pending),
    ELVARIN_SYNC_FIELD(sync_cursor),
    ELVARIN_SYNC_FIELD(sync_content_mode),
    ELVARIN_SYNC_FIELD(language),
    ELVARIN_SYNC_FIELD(theme),
    ELVARIN_SYNC_FIELD(app_icon),
    ELVARIN_SYNC_FIELD(crash_reports_enabled),
    ELVARIN_SYNC_FIELD(diagnostics_server_enabled),
    ELVARIN_SYNC_FIELD(meeting_detection_enabled),
    ELVARIN_SYNC_FIELD(tray_promotion_attempted),
    ELVARIN_SYNC_FIELD(organization_allow_export),
    ELVARIN_SYNC_FIELD(organization_require_app_lock),
    ELVARIN_SYNC_FIELD(organization_offline_access_days),
    ELVARIN_SYNC_FIELD(organization_transcript_retention_days),
    ELVARIN_SYNC_FIELD(organization_participant_notification_required),
    ELVARIN_SYNC_FIELD(organization_policy_checked_at),
    ELVARIN_SYNC_FIELD(organization_policy_checked_monotonic),
    ELVARIN_SYNC_FIELD(organization_policy_checked_boot_epoch),
    ELVARIN_SYNC_FIELD(organization_name),
    ELVARIN_SYNC_FIELD(device_id),
    ELVARIN_SYNC_FIELD(device_registered_app_version),
};
static_assert(kFields.size() == AppConfig::kFieldCount, "every configuration field changes hands");

#undef ELVARIN_SYNC_FIELD

// Indexes into kFields, so its order matters: these are server_url, cache_owner_id,
// cache_cleanup_pending and authentication_transition_pending. A row inserted or moved above them
// changes the binding silently, because the size check compares counts alone.
constexpr std::array kBindingFields = {kFields[1], kFields[4], kFields[5], kFields[6]};

bool binding_moved(const AppConfig& now, const AppConfig& admitted) {
  for (const FieldAccess& field : kBindingFields) {
    if (!field.same(now, admitted)) return true;
  }
  return false;
}

}  // namespace

SyncPassConfig::SyncPassConfig(const AppConfig& window_config, std::recursive_mutex& lock)
    : admitted_([&] {
        std::lock_guard guard(lock);
        return window_config;
      }()),
      pass_(admitted_) {}

void SyncPassConfig::adopt_window_binding(const AppConfig& window_config) {
  for (const FieldAccess& field : kBindingFields) {
    // Compared with the admitted value, not the pass's, so a change by the window also replaces
    // what the pass wrote to that field.
    if (field.same(window_config, admitted_)) continue;
    field.copy(pass_, window_config);
    window_binding_adopted_ = true;
  }
}

bool SyncPassConfig::apply_to(AppConfig& window_config) const {
  // The window crossed an account boundary meanwhile: the pass spoke for
  // the account it left.
  if (binding_moved(window_config, admitted_)) return false;
  bool changed = false;
  for (const FieldAccess& field : kFields) {
    // With a field admitted as A and changed to B by the pass, B is written if the window still
    // holds A; if the window moved to C, C stays.
    if (field.same(pass_, admitted_) || !field.same(window_config, admitted_)) continue;
    field.copy(window_config, pass_);
    changed = true;
  }
  return changed;
}

AppConfig SyncPassConfig::merged_over(const AppConfig* saved, const AppConfig& window_config) const {
  if (saved == nullptr) return pass_;
  AppConfig record = *saved;
  // The window's record as it is now, not as saved: a save of the window's
  // may still be on its way after the pass was admitted.
  if (window_binding_adopted_ || binding_moved(window_config, admitted_)) {
    // Raising these never undoes a sign-out or a switch: the next pass
    // erases again and runs a baseline.
    raised_markers().raise_in(record);
    return record;
  }
  // No look at the window's value here: admitted A, pass B and saved C give B.
  for (const FieldAccess& field : kFields) {
    if (!field.same(pass_, admitted_)) field.copy(record, pass_);
  }
  return record;
}

// A marker already raised at admission gives false. A clean-up marker adopted from the window
// counts as raised, since the pass's copy then differs from the admitted one.
ConfigSaveOrder::RaisedMarkers SyncPassConfig::raised_markers() const noexcept {
  return {pass_.cache_cleanup_pending && !admitted_.cache_cleanup_pending,
          pass_.sync_baseline_pending && !admitted_.sync_baseline_pending};
}

void SyncPassLock::lock() {
  lock_.lock();
  // Counted after the mutex is taken and before it is released, as depth_ has no other guard.
  // Nested levels skip the adoption: the window cannot change its binding while the lock is held.
  if (depth_++ == 0) config_.adopt_window_binding(window_);
}

void SyncPassLock::unlock() {
  --depth_;
  lock_.unlock();
}

}  // namespace elvarin::ui
