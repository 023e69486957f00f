// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "ui/window/sync/sync_controller.h"

#include <filesystem>
#include <mutex>
#include <span>
#include <string>
#include <utility>

#include "api/session/device_credential.h"
#include "api/session/keyring_token_store.h"
#include "audio/journal/recording_journal_manager.h"
#include "core/config/account_transitions.h"
#include "core/error.h"
#include "storage/cleanup_queue.h"
#include "sync/classify.h"
#include "sync/sync_events.h"
#include "ui/meeting/plain_tool_tip.h"
#include "ui_kit/worker_thread.h"
#include "window_logic/sync_decisions.h"

namespace elvarin::ui {
QString sync_failure_tool_tip(const QString& message) { return meeting::plain_tool_tip(message); }

std::string sync_completion_toast(std::int64_t applied) {
  return "Sync complete \u2014 " + std::to_string(applied) + " update" + (applied == 1 ? "" : "s");
}

SyncController::SyncController(SyncHost& host, SyncServices services, QObject* parent)
    : QObject(parent),
      host_(host),
      services_(std::move(services)),
      folder_repair_throttle_(std::make_shared<sync::FolderRepairThrottle>()),
      title_repair_throttle_(std::make_shared<sync::FolderRepairThrottle>()),
      policy_marker_(std::make_unique<security::PolicyPersistenceMarker>(services_.vault)) {}

SyncController::~SyncController() {
  if (sync_thread_) {
    sync_thread_->quit();
    sync_thread_->wait();
  }
  // A credential read may still be ending after its answer came.
  for (QThread* thread : findChildren<QThread*>(Qt::FindDirectChildrenOnly)) thread->wait();
}

SyncController::Saver SyncController::saver() const {
  if (services_.save_config) return services_.save_config;
  return [](const core::AppConfig& config) { config.save(); };
}

SyncController::Saver SyncController::pass_saver(const SyncPassConfig& config) const {
  if (!services_.save_pass_config) {
    return [save = saver(), &config](const core::AppConfig&) { save(config.pass()); };
  }
  return [save = services_.save_pass_config, fence = services_.fence, window = services_.config,
          &config](const core::AppConfig&) {
    // Under the lock, so the window's binding reads as it is now.
    std::lock_guard guard(fence->lock());
    save([&](const core::AppConfig* saved) {
      return ConfigSaveOrder::MergedSave{config.merged_over(saved, *window), config.raised_markers()};
    });
  };
}

void SyncController::start_sync(bool show_confirmation) { admit(++sync_attempt_, show_confirmation); }

void SyncController::admit(std::int64_t attempt, bool show_confirmation, std::optional<CredentialRead> read) {
  const core::AppConfig& config = *services_.config;
  std::optional<bool> control_only;
  std::optional<bool> control_first;
  std::optional<bool> protection_open;
  const auto admission = [&](std::string_view outcome, std::string_view reason) {
    bool locked = false;
    try {
      locked = host_.device_locked();
    } catch (...) {
    }
    sync::emit_sync_admission(
        {attempt, outcome, reason, config.sync_baseline_pending, control_only, control_first, protection_open, locked});
  };

  const bool shutdown = host_.shutdown_in_progress();
  const bool update_launch = !shutdown && host_.update_launch_in_progress();
  // A request during the credential read joins the read's admission.
  const bool busy = sync_running() || credential_reading_;
  if (shutdown || update_launch || busy) {
    if (busy) {
      pending_sync_confirmation_ = pending_sync_confirmation_.value_or(false) || show_confirmation;
    }
    admission(shutdown        ? "blocked"
              : update_launch ? "blocked"
                              : "coalesced",
              shutdown        ? "shutdown"
              : update_launch ? "update_launch"
                              : "sync_running");
    return;
  }
  if (host_.credential_vault_failure_latched()) return admission("blocked", "vault_failure");
  if (host_.restore_verifying()) return admission("blocked", "restore_verifying");
  if (host_.restore_reservation_blocks()) return admission("blocked", "restore_reservation");

  current_confirmation_ = show_confirmation;
  current_owner_ = SyncOwner{config.cache_owner_id, host_.protection_generation()};
  std::string_view reason;
  try {
    reason = launch(attempt, read, control_only, control_first, protection_open);
    if (reason.empty()) {
      // Admitted or refused once the credential read answers.
      reading_confirmation_ = show_confirmation;
      return;
    }
  } catch (...) {
    const std::exception_ptr failure = std::current_exception();
    sync::emit_sync_failed(sync::classify(failure, sync::SyncStage::kSetup),
                           {attempt, std::nullopt, config.sync_baseline_pending});
    admission("blocked", "setup_failed");
    throw;
  }
  admission(reason == "started" ? "started" : "blocked", reason);
}

std::string_view SyncController::launch(std::int64_t attempt, std::optional<CredentialRead> read,
                                        std::optional<bool>& control_only, std::optional<bool>& control_first,
                                        std::optional<bool>& protection_open) {
  core::AppConfig& window_config = *services_.config;
  const bool read_only = host_.protection_readonly() || host_.sealing_refusal_latched();

  auto pass = std::make_unique<SyncPass>();
  pass->client = host_.client_for_worker();
  const bool device_poll = pass->client == nullptr;
  if (device_poll) {
    if (!read) {
      read_device_credential(attempt);
      return {};
    }
    if (*read == CredentialRead::kFailed) {
      control_only = false;
      host_.capture_credential_vault_failure();
      host_.refresh_access_gate(false);
      return "device_credential_read_failed";
    }
    if (*read == CredentialRead::kAbsent) {
      control_only = false;
      return "no_session_no_device_credential";
    }
    api::ClientOptions options;
    options.base_url = window_config.server_url;
    options.token_store = std::make_shared<api::KeyringTokenStore>(services_.vault);
    options.transport = services_.transport;
    options.authority = services_.authority;
    pass->client = std::make_shared<api::ElvarinClient>(std::move(options));
  }
  protection_open = host_.protection_gate_open();
  const bool baseline = window_config.sync_baseline_pending;
  control_only = window_logic::sync_requires_control_only(device_poll, *protection_open, baseline);
  control_first = !*control_only && !*protection_open && baseline;
  if (read_only) pass->authentication_client = std::make_shared<api::ElvarinClient>(pass->client->clone_for_thread());

  std::recursive_mutex& lock = services_.fence->lock();
  pass->config = std::make_unique<SyncPassConfig>(window_config, lock);
  pass->lock = std::make_unique<SyncPassLock>(lock, window_config, *pass->config);
  core::AppConfig& pass_config = pass->config->pass();
  const std::filesystem::path folder(pass_config.data_dir);
  pass->styles = std::make_unique<storage::NoteStyleStore>(folder);
  pass->vocabulary = std::make_unique<storage::VocabularyStore>(folder);
  pass->device_store = std::make_unique<api::DeviceCredentialStore>(services_.vault);

  sync::SyncCollaborators c;
  c.vocabulary_store = pass->vocabulary.get();
  c.device_store = pass->device_store.get();
  // Every save of the pass's copy, the erasures' included, merges it over
  // what the window saved meanwhile.
  const Saver save = pass_saver(*pass->config);
  c.wipe_local_content = [this, &pass_config, save] { erase_local_content(pass_config, save); };
  api::ElvarinClient* session_client = device_poll ? nullptr : pass->client.get();
  c.finish_remote_wipe = [this, &pass_config, save, session_client](bool completed) {
    end_session_after_wipe(pass_config, save, session_client, completed);
  };
  c.control_only = *control_only;
  c.read_only = read_only;
  c.policy_marker = policy_marker_.get();
  pass->policy_marker = policy_marker_.get();
  if (!device_poll) pass->session_tokens = pass->client->token_store();
  c.account_data_lock = pass->lock.get();
  c.folder_repair_throttle = folder_repair_throttle_;
  c.title_repair_throttle = title_repair_throttle_;
  c.save_config = save;
  if (!services_.store) throw core::RuntimeError(std::string(kStoreCannotWipe));
  pass->coordinator.emplace(sync::compose_sync_coordinator(*pass->client, *services_.store, *pass->styles, pass_config,
                                                           std::move(c), host_.sealed_v2_ready(),
                                                           host_.content_mode_provider(), services_.compose_seams));

  auto* thread = new QThread(this);
  auto* worker = new SyncWorker(std::move(pass), *control_first, attempt);
  worker->moveToThread(thread);
  connect(thread, &QThread::started, worker, &SyncWorker::run);
  handoff_worker_on_completion(worker, &SyncWorker::finished, &SyncWorker::failed);
  connect(worker, &SyncWorker::finished, this, &SyncController::pass_finished, Qt::QueuedConnection);
  connect(worker, &SyncWorker::failed, this, &SyncController::pass_failed, Qt::QueuedConnection);
  connect(worker, &SyncWorker::finished, thread, &QThread::quit);
  connect(worker, &SyncWorker::failed, thread, &QThread::quit);
  connect(thread, &QThread::finished, worker, &QObject::deleteLater);
  connect(thread, &QThread::finished, thread, &QObject::deleteLater);
  connect(thread, &QThread::finished, this, &SyncController::clear_sync_refs);
  sync_thread_ = thread;
  sync_worker_ = worker;
  host_.refresh_access_gate(false);
  thread->start();
  return "started";
}

// A keyring call can take long: the GUI thread never waits on it.
void SyncController::read_device_credential(std::int64_t attempt) {
  auto* thread = QThread::create([this, vault = services_.vault, attempt] {
    CredentialRead answer = CredentialRead::kFailed;
    try {
      answer = api::DeviceCredentialStore(vault).load() ? CredentialRead::kPresent : CredentialRead::kAbsent;
    } catch (...) {
      // Answered as a failed read: the admission latches the vault failure.
    }
    QMetaObject::invokeMethod(
        this, [this, attempt, answer] { device_credential_read(attempt, answer); }, Qt::QueuedConnection);
  });
  // Parented, so the accepted quit's sweep of window threads reaches it.
  thread->setParent(this);
  connect(thread, &QThread::finished, thread, &QObject::deleteLater);
  credential_reading_ = true;
  thread->start();
}

void SyncController::device_credential_read(std::int64_t attempt, CredentialRead answer) {
  credential_reading_ = false;
  // Requests coalesced into the read join its admission: a pass that
  // starts now starts after them.
  const bool confirmation = std::exchange(reading_confirmation_, false) || pending_sync_confirmation_.value_or(false);
  pending_sync_confirmation_.reset();
  try {
    // The gates are asked again: a sign-in, a quit or a latch may have
    // come during the read, and the answer is used only by a device poll.
    admit(attempt, confirmation, answer);
  } catch (...) {
    // Logged as "setup_failed"; a slot must not throw into the event loop.
  }
  std::vector<std::function<void()>> refusals = std::exchange(read_refusals_, {});
  if (sync_running()) return;
  for (const std::function<void()>& refused : refusals) refused();
}

void SyncController::apply_pass_config(const SyncWorker& worker) {
  bool changed = false;
  {
    std::lock_guard guard(services_.fence->lock());
    changed = worker.pass().config->apply_to(*services_.config);
  }
  // The record holds the pass's end now, or refused it for another binding.
  if (services_.pass_saves_ended) services_.pass_saves_ended();
  if (changed) host_.configuration_applied();
}

void SyncController::pass_finished(qint64 applied) {
  if (sync_worker_) apply_pass_config(*sync_worker_);
  const core::AppConfig& config = *services_.config;
  last_sync_failure_.reset();
  observation_retry_owed_ = false;
  observation_retry_spent_ = false;
  const bool was_pending = services_.fence->cache_boundary_pending();
  services_.fence->set_cache_boundary_pending(core::cache_boundary_pending(config));
  host_.sync_auth_state_after_pass(sync_worker_ ? sync_worker_->session_pair_stored() : std::nullopt);
  const bool boundary_lost = !host_.signed_in();
  const bool released = was_pending && !services_.fence->cache_boundary_pending() && !boundary_lost;
  if (boundary_lost) {
    host_.clear_account_content();
  } else {
    host_.start_content_mode_refresh_retry_only();
  }
  apply_sync_policy_state(sync_worker_ ? sync_worker_->policy_pending() : std::nullopt);
  if (window_logic::history_needs_refresh_after_sync(applied, boundary_lost, host_.history_showing())) {
    host_.refresh_history();
  }
  if (!boundary_lost) host_.reload_settings_caches();
  if (current_confirmation_) host_.show_toast(sync_completion_toast(applied));
  if (released) host_.content_released();
}

void SyncController::pass_failed(const QString& message) {
  bool recovery_deferred = false;
  sync::FailureCategory category = sync::FailureCategory::kOther;
  if (sync_worker_) {
    apply_pass_config(*sync_worker_);
    recovery_deferred = sync_worker_->auth_recovery_deferred;
    category = sync_worker_->failure_category();
    if (sync_worker_->observation_pending() && !observation_retry_spent_) observation_retry_owed_ = true;
  }
  const core::AppConfig& config = *services_.config;
  last_sync_failure_ = LastSyncFailure{current_owner_, category};
  services_.fence->set_cache_boundary_pending(core::cache_boundary_pending(config));
  apply_sync_policy_state(sync_worker_ ? sync_worker_->policy_pending() : std::nullopt);
  host_.sync_auth_state_after_pass(sync_worker_ ? sync_worker_->session_pair_stored() : std::nullopt);
  if (!host_.signed_in()) {
    host_.clear_account_content();
    host_.refresh_history();
  } else if (!recovery_deferred) {
    host_.start_content_mode_refresh_retry_only();
    // The read this pass met has already ended: its delivery will not come
    // again, so the pass follows this one at once.
    if (observation_retry_owed_ && !host_.content_mode_result_pending() && take_observation_retry()) {
      pending_sync_confirmation_ = pending_sync_confirmation_.value_or(false);
    }
  }
  if (current_confirmation_) host_.show_toast(std::string(kSyncUnavailable));
  host_.set_record_status_tool_tip(sync_failure_tool_tip(message));
  host_.refresh_access_gate(true);
  host_.show_custody_baseline_failure(current_owner_);
}

bool SyncController::take_observation_retry() noexcept {
  if (!std::exchange(observation_retry_owed_, false)) return false;
  observation_retry_spent_ = true;
  return true;
}

void SyncController::clear_sync_refs() {
  sync_thread_ = nullptr;
  sync_worker_ = nullptr;
  const std::optional<bool> pending = pending_sync_confirmation_;
  pending_sync_confirmation_.reset();
  if (pending) {
    try {
      start_sync(*pending);
    } catch (...) {
      // Logged as "setup_failed"; a slot must not throw into the event loop.
    }
  }
  host_.refresh_access_gate(false);
  Q_EMIT pass_released();
}

void SyncController::wipe_local_content() { erase_local_content(*services_.config, saver()); }

void SyncController::wipe_local_content(core::AppConfig& config) { erase_local_content(config, saver()); }

void SyncController::erase_local_content(core::AppConfig& config, const Saver& save) {
  std::lock_guard guard(services_.fence->lock());
  core::mark_cache_cleanup_pending(config);
  services_.fence->set_cache_boundary_pending(true);
  save(config);

  std::exception_ptr first;
  const auto step = [&first](const auto& body) {
    try {
      body();
    } catch (...) {
      if (!first) first = std::current_exception();
    }
  };
  const std::filesystem::path folder(config.data_dir);
  step([&] { host_.revoke_pairing_for_cleanup(); });
  step([&] {
    if (!services_.store) throw core::RuntimeError(std::string(kStoreCannotWipe));
    services_.store->wipe_local_data();
  });
  step([&] { storage::NoteStyleStore(folder).replace_all(std::span<const storage::NoteStyle>()); });
  step([&] { storage::VocabularyStore(folder).replace_all(std::span<const std::string>()); });
  step([&] { storage::AbandonedMeetingQueue(folder).clear(); });
  step([&] {
    if (services_.journals) services_.journals->purge_all(true);
  });
  if (first) {
    core::RuntimeError error{std::string(kCleanupFailed)};
    error.set_cause(first);
    throw error;
  }
}

void SyncController::end_session_after_wipe(core::AppConfig& config, const Saver& save,
                                            api::ElvarinClient* session_client, bool local_cleanup_completed) {
  std::lock_guard guard(services_.fence->lock());
  core::mark_cache_cleanup_pending(config);
  services_.fence->set_cache_boundary_pending(true);
  save(config);
  // Through the shared credential state, so every clone (the window's own
  // client included) is fenced from here on without a hop to the GUI thread.
  if (session_client != nullptr) {
    session_client->coordinator()->clear_session(*session_client->token_store());
  } else {
    api::KeyringTokenStore tokens(services_.vault);
    tokens.credential_state()->clear_session(tokens);
  }
  core::clear_account_configuration(config, !local_cleanup_completed);
  try {
    save(config);
  } catch (...) {
    config.cache_cleanup_pending = true;
    services_.fence->set_cache_boundary_pending(true);
    throw;
  }
  if (local_cleanup_completed) clear_policy_marker_after_account_erasure();
  services_.fence->set_cache_boundary_pending(core::cache_boundary_pending(config));
}

void SyncController::initialize_policy_persistence_gate() {
  // The one marker object stays: passes share its fail-closed latch.
  policy_persistence_failed_ = policy_marker_->is_pending();
}

void SyncController::clear_policy_marker_after_account_erasure() {
  try {
    policy_marker_->clear();
  } catch (...) {
    policy_persistence_failed_ = true;
    throw;
  }
  policy_persistence_failed_ = false;
}

void SyncController::apply_sync_policy_state(std::optional<bool> read_on_pass) {
  policy_persistence_failed_ = read_on_pass ? *read_on_pass : policy_marker_->is_pending();
  apply_cached_server_policy();
}

void SyncController::apply_cached_server_policy() {
  const bool was_forced = policy_.app_lock_forced();
  const core::Policy device = services_.load_policy ? services_.load_policy() : core::load_policy();
  policy_ = core::merge_server_policy(device, *services_.config);
  host_.purge_recording_recovery();
  host_.apply_merged_policy(policy_, !was_forced && policy_.app_lock_forced());
  host_.refresh_access_gate(false);
}

}  // namespace elvarin::ui
