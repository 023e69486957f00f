// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "sync/sync_coordinator.h"

#include <fmt/format.h>

#include <cstdio>
#include <exception>
#include <utility>

#include "api/routes/account_client_pipeline.h"
#include "api/routes/account_routes.h"
#include "core/config/account_transitions.h"
#include "core/crash/crash_gate.h"
#include "core/version.h"
#include "sync/content_cleanup_backend.h"
#include "sync/coordinator_lock.h"
#include "sync/host_name.h"
#include "sync/production_content_reads.h"
#include "sync/sync_errors.h"
#include "sync_vocabulary/sync_diag_tag.h"

namespace elvarin::sync {
namespace {

// Set once a registration refresh was attempted or refused for good for
// the current device credential; both live for the process.
bool g_app_version_refresh_attempted = false;
bool g_app_version_refresh_failure_logged = false;

}  // namespace

// Exposed to the stage files of the coordinator.
bool& app_version_refresh_attempted_flag() noexcept { return g_app_version_refresh_attempted; }
bool& app_version_refresh_failure_logged_flag() noexcept { return g_app_version_refresh_failure_logged; }

SyncCoordinator::SyncCoordinator(api::ElvarinClient& client, storage::MeetingStore& meeting_store,
                                 storage::NoteStyleStore& style_store, core::AppConfig& config,
                                 SyncCollaborators collaborators)
    : client_(client), store_(meeting_store), styles_(style_store), config_(config), c_(std::move(collaborators)) {
  if (!c_.save_config) c_.save_config = [](const core::AppConfig& record) { record.save(); };
  if (!c_.general_warning) {
    c_.general_warning = [](std::string_view line) { std::fprintf(stderr, "%.*s\n", int(line.size()), line.data()); };
  }
  if (!c_.stop_crash_reporting) c_.stop_crash_reporting = [] { core::crash::stop_for_session(); };
  if (!c_.host_name) c_.host_name = [] { return host_name(); };
  if (!c_.build_version) c_.build_version = [] { return core::current_version(); };
  if (c_.wall_clock == nullptr) c_.wall_clock = &core::system_wall_clock();
  if (c_.monotonic_clock == nullptr) c_.monotonic_clock = &core::system_monotonic_clock();
  const core::MonotonicClock& clock = *c_.monotonic_clock;
  if (!c_.folder_repair_throttle) c_.folder_repair_throttle = std::make_shared<FolderRepairThrottle>(clock);
  if (!c_.title_repair_throttle) c_.title_repair_throttle = std::make_shared<FolderRepairThrottle>(clock);
  if (!c_.abandoned_queue && !config_.data_dir.empty()) {
    c_.abandoned_queue = std::make_shared<storage::AbandonedMeetingQueue>(config_.data_dir);
  }
  if (c_.read_only) client_.restrict_to_reads();
}

bool SyncCoordinator::app_version_refresh_attempted() noexcept { return g_app_version_refresh_attempted; }

void SyncCoordinator::reset_process_flags_for_tests() noexcept {
  g_app_version_refresh_attempted = false;
  g_app_version_refresh_failure_logged = false;
}

std::int64_t SyncCoordinator::sync_all() {
  diagnostic_stage = SyncStage::kUnknown;
  diagnostic_pages_applied = 0;
  diagnostic_resources_applied = 0;
  diagnostic_durable_commit = false;
  diagnostic_remote_wipe = false;
  if (c_.control_only) return process_device_control_only();
  struct DropPending {
    std::optional<sealing::LatchState>& pending;
    ~DropPending() { pending.reset(); }
  } drop{pending_latch_};
  return sync_account();
}

void SyncCoordinator::close() { client_.close(); }

void SyncCoordinator::persist_config() { c_.save_config(config_); }

std::optional<std::uint64_t> SyncCoordinator::folder_credential_boundary() const {
  return client_.credential_boundary();
}

std::int64_t SyncCoordinator::sync_account() {
  diagnostic_stage = SyncStage::kAccountBoundary;
  const auto boundary = folder_credential_boundary();
  establish_account_boundary();
  {
    Locked locked(c_.account_data_lock);
    binding_ = Binding{config_.cache_owner_id, config_.server_url, boundary};
    require_folder_binding();
  }

  diagnostic_stage = SyncStage::kContentMode;
  verify_sealed_account_boundary();
  reconcile_content_mode();

  diagnostic_stage = SyncStage::kAbandonedCleanup;
  std::int64_t cleaned = 0;
  if (!c_.read_only) {
    try {
      cleaned = retry_abandoned_meetings();
    } catch (const sealing::IntegrityRefusal&) {
      throw;
    } catch (const std::exception&) {
      c_.general_warning(kCleanupSkipped);
      cleaned = 0;
    }
  }

  // The title repair waits for a pass that neither began under the baseline
  // marker nor fell back to a baseline.
  bool defer_title_repair = config_.sync_baseline_pending;
  std::optional<std::string> cursor = config_.sync_baseline_pending ? std::nullopt : config_.sync_cursor;
  if (cursor && !local_cache_is_readable()) {
    config_.sync_cursor.reset();
    config_.sync_baseline_pending = true;
    defer_title_repair = true;
    diagnostic_stage = SyncStage::kRecoveryMarker;
    try {
      persist_config();
    } catch (const core::OSError&) {
      core::RuntimeError failure{std::string(kRecoveryMarkerUnsaved)};
      failure.set_cause(std::current_exception());
      tag(failure, {.reason = "os_error", .stage = SyncStage::kRecoveryMarker});
      throw failure;
    }
    cursor.reset();
  }

  std::int64_t applied = 0;
  try {
    applied = consume(cursor);
  } catch (const SyncCursorExpired&) {
    begin_full_baseline();
    defer_title_repair = true;
    applied = consume(std::nullopt);
  }

  repair_sealed_folders();
  if (!defer_title_repair) repair_sealed_titles();
  return cleaned + applied;
}

void SyncCoordinator::require_folder_binding(std::optional<std::uint64_t> context_boundary) {
  if (!binding_) throw FolderSyncStale(std::string(kNoBindingMessage));
  const auto current = folder_credential_boundary();
  if (config_.cache_owner_id != binding_->account_id || config_.server_url != binding_->service_url ||
      config_.cache_cleanup_pending || config_.authentication_transition_pending || current != binding_->boundary ||
      (context_boundary && current != context_boundary)) {
    throw FolderSyncStale(std::string(kSessionChangedMessage));
  }
}

void SyncCoordinator::establish_account_boundary() {
  api::AccountClientPipeline pipeline(client_);
  const api::Account account = api::AccountRoutes(pipeline).me();
  if (account.sentry_client_reporting_enabled) {
    config_.diagnostics_server_enabled = *account.sentry_client_reporting_enabled;
    if (!config_.diagnostics_server_enabled && c_.stop_crash_reporting) c_.stop_crash_reporting();
    persist_config();
  }
  // One canonical form for every comparison and for what is stored, so
  // blanks or letter case on the wire never read as another account.
  const std::string account_id = storage::cleanup_account_id(account.id);
  const std::optional<std::string> previous = config_.cache_owner_id;
  const bool changed = core::cache_owner_changes(config_, account_id);
  if (changed) {
    if (!c_.wipe_local_content) {
      core::mark_cache_cleanup_pending(config_);
      persist_config();
      throw core::RuntimeError(std::string(kCacheErasureUnavailable));
    }
    // On disk before anything is erased: whatever stops the pass from here
    // on, the next one wipes again and runs a baseline, never an
    // incremental run over an emptied cache.
    core::mark_cache_cleanup_pending(config_);
    config_.sync_cursor.reset();
    config_.sync_baseline_pending = true;
    persist_config();
    try {
      c_.wipe_local_content();
      if (c_.device_store != nullptr) {
        c_.device_store->clear();
        rearm_app_version_refresh();
      }
    } catch (...) {
      core::mark_cache_cleanup_pending(config_);
      persist_config();
      throw;
    }
    config_.cache_cleanup_pending = false;
  }
  if (!previous || changed) {
    core::establish_signed_in_account(config_, account_id, account.email);
  } else {
    config_.auth_email = account.email;
    config_.cache_owner_email = account.email;
    config_.authentication_transition_pending = false;
  }
  persist_config();
}

void SyncCoordinator::verify_sealed_account_boundary() {
  if (c_.sealed_content == nullptr) return;
  const auto reader_account = c_.sealed_content->account_id();
  if (config_.cache_owner_id && reader_account && *config_.cache_owner_id != *reader_account) {
    throw sealing::IntegrityRefusal(sealing::IntegrityReason::ACCOUNT_MISMATCH);
  }
}

std::optional<sealing::LatchState> SyncCoordinator::consult_latch() {
  if (c_.account_mode_latch == nullptr && c_.sealed_content == nullptr) return std::nullopt;
  if (!config_.cache_owner_id) throw sealing::IntegrityRefusal(sealing::IntegrityReason::OBSERVATION_PENDING);
  if (c_.account_mode_latch == nullptr) return std::nullopt;
  if (pending_latch_) {
    page_latch_ = std::exchange(pending_latch_, std::nullopt);
    return page_latch_;
  }
  page_latch_ = c_.account_mode_latch->state(*config_.cache_owner_id);
  return page_latch_;
}

void SyncCoordinator::reconcile_content_mode() {
  pending_latch_.reset();
  const auto reading = consult_latch();
  if (!reading) return;
  pending_latch_ = reading;
  if (reading->issue) return;
  // A session-only floor is a change only when its mode differs from the
  // stored one, as any other reading.
  if (!config_.sync_content_mode || *config_.sync_content_mode == sealing::to_token(reading->mode)) return;
  begin_full_baseline();
}

void SyncCoordinator::record_content_mode() {
  if (page_latch_ && !page_latch_->issue) config_.sync_content_mode = std::string(sealing::to_token(page_latch_->mode));
}

bool SyncCoordinator::local_cache_is_readable() {
  try {
    store_.verify_readable();
    (void)store_.list_folders();
    styles_.verify_readable();
    return true;
  } catch (const std::exception&) {
    // Any failure of the check means the cache cannot serve an incremental run.
    return false;
  }
}

void SyncCoordinator::begin_full_baseline() {
  diagnostic_stage = SyncStage::kRecoveryMarker;
  config_.sync_cursor.reset();
  config_.sync_baseline_pending = true;
  persist_config();
}

std::int64_t SyncCoordinator::retry_abandoned_meetings() {
  if (!c_.abandoned_queue || !config_.cache_owner_id || config_.server_url.empty()) return 0;
  std::shared_ptr<storage::RemoteCleanupPort> port = c_.cleanup_port;
  if (!port) {
    // The probes must read through the account-bound reads (fenced, sealed
    // titles opened): without them nothing is known enough to delete.
    auto* reads = dynamic_cast<ProductionContentReads*>(c_.sealed_content);
    if (reads == nullptr) return 0;
    port = std::make_shared<ContentCleanupBackend>(client_, *reads);
  }
  return storage::retry_abandoned_meetings(*port, *c_.abandoned_queue, *config_.cache_owner_id, config_.server_url);
}

std::int64_t SyncCoordinator::consume(std::optional<std::string> cursor) {
  sealed_skipped_meeting_ids.clear();
  fenced_meeting_ids.clear();
  if (!cursor && !config_.sync_baseline_pending) begin_full_baseline();
  std::int64_t applied = 0;
  if (const auto wiped = run_account_stages(applied)) return *wiped;
  return applied + page_loop(std::move(cursor));
}

}  // namespace elvarin::sync
