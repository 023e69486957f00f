// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "api/client/elvarin_client.h"
#include "api/session/device_credential.h"
#include "api/wire/content/sync_records.h"
#include "api/wire/policy_records.h"
#include "core/clock.h"
#include "core/config/app_config.h"
#include "core/meeting.h"
#include "document_export/export_snapshot.h"
#include "sealing/account_mode_latch.h"
#include "security/policy_persistence_marker.h"
#include "storage/cleanup_queue.h"
#include "storage/meeting_store.h"
#include "storage/note_style_cache.h"
#include "storage/vocabulary_cache.h"
#include "sync/folder_repair_throttle.h"
#include "sync/sync_failure_info.h"
#include "sync/sync_ports.h"
#include "sync_vocabulary/sync_stage.h"

namespace elvarin::sync {

inline constexpr std::size_t _MAX_SYNC_PAGES = 10000;
inline constexpr std::size_t _MAX_SYNC_RESOURCES = 1000000;
inline constexpr std::size_t _MAX_TITLE_REPAIR_CANDIDATES = 50;
// Failed title-repair attempts after which a meeting is left alone for good.
inline constexpr std::int64_t kTitleRepairAttempts = 3;
inline constexpr std::string_view kUntitledMeeting = "Untitled meeting";

// The collaborators beside the client, the two stores and the
// configuration; every member may be left empty.
struct SyncCollaborators {
  storage::VocabularyStore* vocabulary_store = nullptr;  // none: no preference stage
  api::DeviceCredentialStore* device_store = nullptr;    // none: no device control or registration
  WipeLocalContent wipe_local_content;
  FinishRemoteWipe finish_remote_wipe;
  bool control_only = false;
  // None with a data folder in the configuration: a queue on that folder.
  std::shared_ptr<storage::AbandonedMeetingQueue> abandoned_queue;
  // Backend calls of the abandoned-meeting clean-up; none: through the client.
  std::shared_ptr<storage::RemoteCleanupPort> cleanup_port;
  security::PolicyPersistenceMarker* policy_marker = nullptr;
  bool read_only = false;
  SyncContentReader* sealed_content = nullptr;
  sealing::AccountModeLatch* account_mode_latch = nullptr;
  SealedReadContextProvider sealed_read_context;
  AccountDataLock* account_data_lock = nullptr;  // none: no locking
  // Shared across passes by the window; none: the coordinator's own, over
  // its monotonic clock.
  std::shared_ptr<FolderRepairThrottle> folder_repair_throttle;
  std::shared_ptr<FolderRepairThrottle> title_repair_throttle;
  // Seams: the configuration save (default AppConfig::save()), the general
  // log, the crash-report stop (default the process's crash gate), the
  // computer's name and the clocks.
  ConfigSaver save_config;
  GeneralWarning general_warning;
  std::function<void()> stop_crash_reporting;
  std::function<std::string()> host_name;
  std::function<std::string()> build_version;
  const core::WallClock* wall_clock = nullptr;
  const core::MonotonicClock* monotonic_clock = nullptr;
  // The feed's safety limits per run (lowered by tests only).
  std::size_t max_pages = _MAX_SYNC_PAGES;
  std::size_t max_resources = _MAX_SYNC_RESOURCES;
  // The reader the members above borrow, kept alive here when the
  // coordinator was composed over reads of its own.
  std::shared_ptr<SyncContentReader> owned_reads;
};

// Evidence of the latest sealed hydration, read by the title repair.
struct TitleResolution {
  document_export::Provenance title_provenance = document_export::Provenance::UNKNOWN;
  std::optional<std::string> notes_read_representation;
  bool envelope_title_blank = false;
  bool notes_decrypt_failed = false;
};

// One sync pass for the one signed-in account: account boundary, content
// mode, abandoned-meeting clean-up, device control, policy, registration,
// preferences, then the feed pages with meeting hydration, closed by the
// best-effort sealed folder-name and title repairs. A fresh coordinator
// serves one pass.
//
// Thread: the window's sync worker. The account-data lock is taken around
// the binding checks and the commits, never across network I/O, and before
// the store's own locks.
class SyncCoordinator {
 public:
  SyncCoordinator(api::ElvarinClient& client, storage::MeetingStore& meeting_store,
                  storage::NoteStyleStore& style_store, core::AppConfig& config, SyncCollaborators collaborators = {});

  // One pass; the number of changes applied. Failures propagate.
  std::int64_t sync_all();
  // Polls device control alone: 1 when a remote wipe was enforced.
  std::int64_t process_device_control_only();
  void close();

  // The two process-wide flags of the device registration refresh.
  static bool app_version_refresh_attempted() noexcept;
  static void reset_process_flags_for_tests() noexcept;

  SyncStage diagnostic_stage = SyncStage::kUnknown;
  std::int64_t diagnostic_pages_applied = 0;
  std::int64_t diagnostic_resources_applied = 0;
  bool diagnostic_durable_commit = false;
  bool diagnostic_remote_wipe = false;
  std::optional<SyncFailureInfo> last_failure;
  std::vector<std::string> sealed_skipped_meeting_ids;
  std::vector<std::string> fenced_meeting_ids;

  bool control_only() const noexcept { return c_.control_only; }
  const core::AppConfig& config() const noexcept { return config_; }
  const TitleResolution& title_resolution() const noexcept { return resolution_; }

  // Hydration of one feed row (public for the repairs and tests): none
  // when the row must leave the cache untouched.
  std::optional<core::Meeting> hydrate_meeting(const api::RemoteMeeting& row, bool tolerate = false,
                                               bool sealed = false);
  static bool rewrites_pre_seal_content(const api::RemoteMeeting& row);
  static bool is_abandoned_pre_capture_shell(const api::RemoteMeeting& row);
  static bool cache_superseded(const std::optional<core::Meeting>& cached, const std::optional<std::string>& observed,
                               std::optional<std::int64_t> revision);
  static bool is_metadata_only_pending_shell(const api::RemoteMeeting& row, bool sealed = false);

 private:
  struct Binding {
    std::optional<std::string> account_id;
    std::string service_url;
    std::optional<std::uint64_t> boundary;
  };
  struct FeedRun;
  class Locked;

  // Account pass.
  std::int64_t sync_account();
  std::optional<std::uint64_t> folder_credential_boundary() const;
  void require_folder_binding(std::optional<std::uint64_t> context_boundary = std::nullopt);
  void establish_account_boundary();
  void verify_sealed_account_boundary();
  std::optional<sealing::LatchState> consult_latch();
  void reconcile_content_mode();
  void record_content_mode();
  bool local_cache_is_readable();
  void begin_full_baseline();
  std::int64_t retry_abandoned_meetings();
  std::int64_t consume(std::optional<std::string> cursor);
  void persist_config();

  // Account-level stages.
  bool enforce_device_commands(const api::DeviceCredential& credential);
  void rearm_app_version_refresh();
  void log_device_refresh_refusal(int status);
  // 1 after an enforced wipe; `applied` counts the stages' changes.
  std::optional<std::int64_t> run_account_stages(std::int64_t& applied);
  api::EffectivePolicy apply_policy();
  std::optional<std::int64_t> register_device(const api::EffectivePolicy& policy);
  bool apply_preferences();

  // Feed pages.
  std::int64_t page_loop(std::optional<std::string> cursor);
  bool sealed_feed_page();
  void refuse_plaintext_feed_metadata(const api::SyncPage& page);
  std::int64_t apply_page(FeedRun& run, const api::SyncPage& page, bool sealed);
  std::int64_t apply_meetings(FeedRun& run, const api::SyncPage& page, bool sealed);
  bool apply_folder(const api::RemoteFolder& folder, std::map<std::string, core::Folder>& cached,
                    bool recover_corrupt = false);
  std::int64_t apply_meeting_row(const api::RemoteMeeting& row, bool tolerate, bool sealed,
                                 const storage::LocalGenerations* fence);
  std::int64_t apply_pending_shell(const api::RemoteMeeting& row, bool tolerate);
  std::int64_t prune_missing_baseline_resources(const FeedRun& run);

  // Sealed folder-name and title repairs; they never throw.
  void repair_sealed_folders();
  void repair_sealed_titles();
  // One title-repair candidate; false when the repair must end at once.
  bool repair_title_of(const std::string& meeting_id, storage::TitleRepairProgress& progress);

  // Hydration.
  SealedReadArguments sealed_read_arguments(const std::string& id, bool sealed);
  void resolve_sealed_title(const api::RemoteMeeting& row, const SealedReadArguments& arguments,
                            const std::optional<core::Notes>& notes, bool notes_read, bool notes_sealed,
                            std::string& title, std::map<std::string, std::string>& renames);

  api::ElvarinClient& client_;
  storage::MeetingStore& store_;
  storage::NoteStyleStore& styles_;
  core::AppConfig& config_;
  SyncCollaborators c_;
  std::optional<sealing::LatchState> pending_latch_;
  std::optional<sealing::LatchState> page_latch_;
  std::optional<Binding> binding_;
  TitleResolution resolution_;
  // While a baseline page's meetings are hydrated: the ids the store held
  // once the page's fence was taken, ascending. Hydration reads the cache
  // only for these; a row saved since is refused by the fence.
  const std::vector<std::string>* page_stored_ids_ = nullptr;
  // Account ids whose folder repair is known complete or was attempted by
  // this coordinator, and whose title repair is known complete.
  std::set<std::string> folder_repair_complete_;
  std::set<std::string> folder_repair_attempted_;
  std::set<std::string> title_repair_complete_;
};

}  // namespace elvarin::sync
