// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "ui/window/sync/sync_worker.h"

#include <string>

#include "api/client/fenced_token_expired.h"
#include "sync/classify.h"
#include "sync/coordinator_snapshot.h"
#include "sync/sync_events.h"

namespace elvarin::ui {

// Runs one sync pass from its first call to its terminal signal. An optional device-control poll
// comes first, then the account pass, which may recover once from an expired token. A failure is
// classified while the coordinator is still open; then the pass is closed, and the policy marker
// and stored tokens are read a last time. The signal comes after all of this, because its receiver
// reads those results from plain, unlocked fields.
SyncWorker::SyncWorker(std::unique_ptr<SyncPass> pass, bool control_first, std::int64_t attempt)
    : pass_(std::move(pass)), control_first_(control_first), attempt_(attempt) {}

SyncWorker::~SyncWorker() = default;

std::int64_t SyncWorker::account_pass() {
  sync::SyncCoordinator& coordinator = *pass_->coordinator;
  try {
    return coordinator.sync_all();
  } catch (const api::TokenExpiredError& expiry) {
    const auto* fenced = dynamic_cast<const api::FencedTokenExpiredError*>(&expiry);
    // A bare throw keeps the exception's dynamic type, so run() classifies the original expiry.
    if (!pass_->authentication_client || fenced == nullptr) throw;
    // Cleared only after recovery returns, so an exception from it leaves the flag true for the
    // GUI thread. A failure of the second sync_all finds it false again.
    auth_recovery_deferred = true;
    pass_->authentication_client->recover_read_only_expiry(*fenced);
    auth_recovery_deferred = false;
    // A second expiry takes the terminal path instead of another refresh.
    pass_->client->begin_read_only_retry();
    return coordinator.sync_all();
  }
}

void SyncWorker::diagnose(const std::exception_ptr& failure) noexcept {
  if (diagnosed_) return;
  diagnosed_ = true;
  sync::SyncCoordinator* coordinator = pass_->coordinator ? &*pass_->coordinator : nullptr;
  const sync::CoordinatorSnapshot snapshot = sync::coordinator_snapshot(coordinator);
  // When the device-control poll throws, run() never reaches the line that resets
  // preflight_running_, so the failure is filed under device control whatever stage the
  // coordinator reports.
  const sync::SyncStage stage = preflight_running_ ? sync::SyncStage::kDeviceControl : snapshot.stage;
  const sync::SyncFailureInfo info = sync::classify(failure, stage);
  failure_category_ = info.category;
  observation_pending_ = info.reason == "integrity_observation_pending";
  if (coordinator != nullptr) {
    // An exception leaving this noexcept method would end the process; the category and the
    // pending flag are already stored by now.
    try {
      coordinator->last_failure = info;
    } catch (...) {
    }
  }
  sync::emit_sync_failed(info, {attempt_, snapshot.pages_applied, snapshot.baseline_pending});
}

// Two separate try blocks, so a failure to close the authentication client does not keep the
// coordinator from closing.
void SyncWorker::close_pass() noexcept {
  try {
    if (pass_->authentication_client) pass_->authentication_client->close();
  } catch (...) {
  }
  try {
    if (pass_->coordinator) pass_->coordinator->close();
  } catch (...) {
  }
}

void SyncWorker::run() {
  std::int64_t applied = 0;
  bool preflight_wipe = false;
  std::optional<QString> failure;
  try {
    if (control_first_) {
      preflight_running_ = true;
      preflight_wipe = pass_->coordinator->process_device_control_only() == 1;
      preflight_running_ = false;
      // A wipe counts as one applied change and skips the account pass, so finished carries 1.
      if (preflight_wipe) applied = 1;
    }
    if (!preflight_wipe) applied = account_pass();
  } catch (const std::exception& error) {
    diagnose(std::current_exception());
    failure = QString::fromStdString(error.what());
  } catch (...) {
    // Nothing may leave a slot on the pass thread: an interrupt fails the
    // pass like any other failure.
    diagnose(std::current_exception());
    failure = QStringLiteral("The sync pass was interrupted.");
  }
  close_pass();
  // Fails closed by itself: a failed read counts as pending.
  if (pass_->policy_marker) policy_pending_ = pass_->policy_marker->is_pending();
  if (pass_->session_tokens) {
    try {
      session_pair_stored_ = pass_->session_tokens->load().has_value();
    } catch (...) {
      // The GUI thread reads again and meets the failure itself.
    }
  }
  if (failure) {
    Q_EMIT failed(*failure);
    return;
  }
  const sync::CoordinatorSnapshot snapshot = sync::coordinator_snapshot(&*pass_->coordinator);
  // A wipe outranks control_only, and one found by the poll is reported as remote_wipe whatever
  // the snapshot holds.
  const std::string_view mode = preflight_wipe || snapshot.remote_wipe == true ? "remote_wipe"
                                : snapshot.control_only == true                ? "control_only"
                                                                               : "account";
  sync::emit_sync_completed({attempt_, mode, snapshot.pages_applied, snapshot.resources_applied,
                             snapshot.baseline_pending, snapshot.durable_commit == true});
  Q_EMIT finished(static_cast<qint64>(applied));
}

}  // namespace elvarin::ui
