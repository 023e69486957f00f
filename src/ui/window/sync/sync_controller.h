// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <QObject>
#include <QPointer>
#include <QThread>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "api/client/client_types.h"
#include "core/config/app_config.h"
#include "core/config/policy.h"
#include "security/key_vault.h"
#include "security/policy_persistence_marker.h"
#include "storage/meeting_store.h"
#include "sync/compose_sync_coordinator.h"
#include "sync/failure_category.h"
#include "sync/folder_repair_throttle.h"
#include "ui/window/main_window_save_order.h"
#include "ui/window/sync/sync_host.h"
#include "ui/window/sync/sync_worker.h"
#include "window_logic/account_fence.h"

namespace elvarin::audio {
class RecordingJournalManager;
}

namespace elvarin::ui {

// The long-lived services a pass and an erasure reach.
struct SyncServices {
  core::AppConfig* config = nullptr;  // the window's record; GUI thread
  std::shared_ptr<window_logic::AccountFence> fence;
  std::shared_ptr<security::KeyVault> vault;
  std::shared_ptr<storage::MeetingStore> store;
  std::shared_ptr<audio::RecordingJournalManager> journals;  // null: no journals to erase
  // The signed-out device-control client's connections and authority.
  api::TransportFactory transport;
  api::AuthorityReader authority;
  // Null: AppConfig::save(). Called on the GUI thread for the window's
  // record, and on a worker for an erasure's copy.
  std::function<void(const core::AppConfig&)> save_config;
  // A pass's save, on the pass thread: writes what the merge answers over
  // the window's record as it last saved it. Null: the pass's copy as it
  // is, through save_config (no window save to keep).
  std::function<void(const ConfigSaveOrder::Merge&)> save_pass_config;
  // GUI thread, once the pass's end was applied to the window's record.
  std::function<void()> pass_saves_ended;
  // Null: core::load_policy().
  std::function<core::Policy()> load_policy;
  sync::ComposeSeams compose_seams;
};

// "Sync complete — {applied} update", with "s" unless exactly one.
std::string sync_completion_toast(std::int64_t applied);

// A failure message as a tool tip that always shows as written.
QString sync_failure_tool_tip(const QString& message);

// The failure category of the last failed pass, for the owner it ran under.
struct LastSyncFailure {
  SyncOwner owner;
  sync::FailureCategory category = sync::FailureCategory::kOther;
};

// The window's background sync: admission, one pass at a time with at most
// one queued follow-up, the pass's outcome applied to the window, the two
// erasure callbacks of the coordinator, and the organisation-policy gate.
//
// Thread: GUI thread, except wipe_local_content() and finish_remote_wipe()
// as the coordinator calls them on the pass thread; both hold the window's
// account-data lock for their whole body. Lock order: account-data lock,
// then the store's and the marker's own locks.
class SyncController : public QObject {
  Q_OBJECT

 public:
  static constexpr std::string_view kCleanupFailed = "One or more local account caches could not be erased.";
  static constexpr std::string_view kStoreCannotWipe = "The configured meeting store cannot be wiped safely.";
  static constexpr std::string_view kSyncUnavailable = "Sync is temporarily unavailable";

  SyncController(SyncHost& host, SyncServices services, QObject* parent = nullptr);
  // Waits for a pass still running: its callbacks reach this object.
  ~SyncController() override;

  // Requests one pass; every decision is one "sync.admission" record.
  // Raises only when composing or starting the pass failed.
  // Where the passes' reads find the latch and custody, once the window
  // has them; passes started before keep what they had.
  void set_compose_seams(sync::ComposeSeams seams) { services_.compose_seams = std::move(seams); }
  void start_sync(bool show_confirmation = false);

  // Erases every local account cache of the window's record; raises when a
  // step failed. The clean-up marker stays set.
  void wipe_local_content();
  // The same for `config`, a copy the caller owns: any thread, so a
  // worker can erase while the window's record stays on its own thread.
  void wipe_local_content(core::AppConfig& config);

  // The policy gate and the merged policy.
  void initialize_policy_persistence_gate();
  void clear_policy_marker_after_account_erasure();
  // With the marker as the pass read it at its end, or read here.
  void apply_sync_policy_state(std::optional<bool> read_on_pass = std::nullopt);
  void apply_cached_server_policy();

  // While the signed-out poll's device-credential read runs: `refused`
  // runs once if the read ends without starting a pass (a caller that
  // asked for a pass learns it got none). Dropped when a pass starts.
  bool credential_reading() const noexcept { return credential_reading_; }
  void when_read_starts_nothing(std::function<void()> refused) { read_refusals_.push_back(std::move(refused)); }
  bool sync_running() const noexcept { return !sync_thread_.isNull(); }
  QThread* sync_thread() const noexcept { return sync_thread_; }
  std::int64_t sync_attempt() const noexcept { return sync_attempt_; }
  std::optional<bool> pending_sync_confirmation() const noexcept { return pending_sync_confirmation_; }
  const std::optional<LastSyncFailure>& last_sync_failure() const noexcept { return last_sync_failure_; }
  bool policy_persistence_failed() const noexcept { return policy_persistence_failed_; }
  // True once after a pass failed only because the content-mode read was
  // under way: the read's delivery asks for the pass again. One retry per
  // streak of failures, so a read that keeps failing cannot spin passes.
  bool take_observation_retry() noexcept;
  security::PolicyPersistenceMarker& policy_marker() noexcept { return *policy_marker_; }
  const core::Policy& policy() const noexcept { return policy_; }

 Q_SIGNALS:
  // A pass was released (after its finished or failed step) and any
  // queued follow-up admitted.
  void pass_released();

 private:
  using Saver = std::function<void(const core::AppConfig&)>;

  // What the signed-out poll's read found: the secret itself stays behind.
  enum class CredentialRead { kPresent, kAbsent, kFailed };

  // `read`: the device credential read's answer this admission follows.
  void admit(std::int64_t attempt, bool show_confirmation, std::optional<CredentialRead> read = std::nullopt);
  // Composes and starts the pass: "started", the refusal of the client
  // step, or "" while the device credential is read first (the admission
  // then waits for the read). Raises when composing or starting failed.
  std::string_view launch(std::int64_t attempt, std::optional<CredentialRead> read, std::optional<bool>& control_only,
                          std::optional<bool>& control_first, std::optional<bool>& protection_open);
  void read_device_credential(std::int64_t attempt);
  void device_credential_read(std::int64_t attempt, CredentialRead answer);
  void erase_local_content(core::AppConfig& config, const Saver& save);
  void end_session_after_wipe(core::AppConfig& config, const Saver& save, api::ElvarinClient* session_client,
                              bool local_cleanup_completed);
  void apply_pass_config(const SyncWorker& worker);
  void pass_finished(qint64 applied);
  void pass_failed(const QString& message);
  void clear_sync_refs();
  Saver saver() const;
  // The pass's save: its callers all hand it the pass's copy, which the
  // merge reads from `config`.
  Saver pass_saver(const SyncPassConfig& config) const;

  SyncHost& host_;
  SyncServices services_;
  QPointer<QThread> sync_thread_;
  QPointer<SyncWorker> sync_worker_;
  // The vault read runs off the GUI thread; its answer is for one attempt.
  bool credential_reading_ = false;
  std::vector<std::function<void()>> read_refusals_;
  bool reading_confirmation_ = false;
  std::int64_t sync_attempt_ = 0;
  std::optional<bool> pending_sync_confirmation_;
  bool current_confirmation_ = false;
  SyncOwner current_owner_;
  std::optional<LastSyncFailure> last_sync_failure_;
  bool observation_retry_owed_ = false;
  bool observation_retry_spent_ = false;
  std::shared_ptr<sync::FolderRepairThrottle> folder_repair_throttle_;
  std::shared_ptr<sync::FolderRepairThrottle> title_repair_throttle_;
  std::unique_ptr<security::PolicyPersistenceMarker> policy_marker_;
  // Written by a completed remote wipe on the pass thread.
  std::atomic<bool> policy_persistence_failed_{true};
  core::Policy policy_;
};

}  // namespace elvarin::ui
