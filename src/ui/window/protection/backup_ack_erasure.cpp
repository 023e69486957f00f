// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "ui/window/protection/backup_ack_erasure.h"

#include <QMetaObject>
#include <system_error>
#include <utility>

#include "core/config/account_transitions.h"
#include "core/thread_role.h"
#include "custody/custody_store.h"
#include "custody/custody_vault.h"
#include "sealing/sealing_repair_owner.h"
#include "ui/window/main_window.h"
#include "ui/window/protection/custody_sealing_services.h"

namespace elvarin::ui {

namespace {
void save_quietly(const std::function<void()>& save) {
  if (!save) return;
  try {
    save();
  } catch (...) {
    // The pending state holds in memory; the gate stays closed.
  }
}
}  // namespace

BackupAckErasure::BackupAckErasure()
    : erase_([](const std::shared_ptr<security::KeyVault>& vault, const std::string& account_id) {
        custody::CustodyStore(vault).clear_backup_ack(account_id);
      }) {}

BackupAckErasure::~BackupAckErasure() { join(); }

void BackupAckErasure::attach(MainWindow& window) { window_ = &window; }

const BackupAckErasure::Job* BackupAckErasure::job(const std::string& account_id) const {
  const auto found = jobs_.find(account_id);
  return found == jobs_.end() ? nullptr : found->second.get();
}

std::optional<bool> BackupAckErasure::clear(const std::string& account_id) {
  if (account_id.empty()) return true;
  if (!window_) return false;
  std::shared_ptr<Job> previous;
  if (const auto found = jobs_.find(account_id); found != jobs_.end()) {
    if (!found->second->done.load()) return std::nullopt;
    if (found->second->success.load()) return true;
    previous = found->second;
  }
  std::recursive_mutex* action_lock = window_->protection_services().action_lock();
  // The account's repairs stop before their next slice; the erasure then
  // waits for the custody action lock, which a running action holds.
  window_->sealing_repair_owners().cancel_account(account_id);

  core::AppConfig& config = window_->config();
  auto job = std::make_shared<Job>();
  job->retain_cache =
      config.cache_owner_id == account_id &&
      (!config.cache_cleanup_pending || (cleanup_only_ == account_id && previous != nullptr && previous->retain_cache));
  if (job->retain_cache) cleanup_only_ = account_id;
  jobs_[account_id] = job;
  // On disk before the erasure starts: a process that ends meanwhile starts
  // again with the clean-up pending. The job's thread saves the copy taken
  // here, then erases.
  std::function<void()> save_marker;
  if (mark_pending(account_id)) save_marker = window_->save_config_later();
  if (window_->shutdown_in_progress()) {
    save_quietly(save_marker);
    job->done.store(true);
    return false;
  }

  std::shared_ptr<security::KeyVault> vault;
  try {
    vault = window_->custody_vault();
  } catch (...) {
    // The thread opens a custody vault of its own.
  }
  try {
    std::lock_guard lock(threads_mutex_);
    threads_.emplace_back([job, action_lock, vault, erase = erase_, save_marker, account_id, anchor = &anchor_,
                           this]() mutable {
      core::ThreadRole::set_current("backup-ack-cleanup");
      save_quietly(save_marker);
      bool success = false;
      try {
        std::unique_lock<std::recursive_mutex> held;
        if (action_lock != nullptr) held = std::unique_lock(*action_lock);
        if (!vault) vault = custody::create_custody_vault();
        erase(vault, account_id);
        success = true;
      } catch (...) {
        // Any failure leaves the clean-up pending.
      }
      job->success.store(success);
      job->done.store(true);
      // Dropped unread when the erasure's owner went first.
      QMetaObject::invokeMethod(
          anchor, [this, account_id, job] { finished(account_id, job, job->success.load()); }, Qt::QueuedConnection);
    });
  } catch (const std::system_error&) {
    save_quietly(save_marker);
    job->done.store(true);
    return false;
  }
  return std::nullopt;
}

void BackupAckErasure::adopt_for_sign_out(const std::string& account_id) {
  const auto found = jobs_.find(account_id);
  if (found == jobs_.end()) return;
  const std::shared_ptr<Job> job = found->second;
  cleanup_only_ = account_id;
  job->retain_cache = false;
  if (job->done.load()) finished(account_id, job, job->success.load());
}

void BackupAckErasure::forget_finished(const std::string& account_id) {
  const auto found = jobs_.find(account_id);
  if (found != jobs_.end() && found->second->done.load()) jobs_.erase(found);
}

void BackupAckErasure::join() {
  std::vector<std::thread> threads;
  {
    std::lock_guard lock(threads_mutex_);
    threads.swap(threads_);
  }
  for (std::thread& thread : threads) {
    if (thread.joinable()) thread.join();
  }
}

void BackupAckErasure::finished(const std::string& account_id, const std::shared_ptr<Job>& job, bool success) {
  if (!window_) return;
  const auto found = jobs_.find(account_id);
  if (found == jobs_.end() || found->second != job) return;
  if (!success) {
    if (mark_pending(account_id)) {
      try {
        window_->save_config_off_thread();
      } catch (...) {
        // The pending state holds in memory; the gate stays closed.
      }
    }
    window_->refresh_access_gate(false);
    return;
  }
  core::AppConfig& config = window_->config();
  if (cleanup_only_ != account_id || config.cache_owner_id != account_id) return;
  try {
    {
      std::lock_guard lock(window_->account_data_lock());
      if (job->retain_cache) {
        config.cache_cleanup_pending = false;
      } else {
        core::finalize_local_account_cleanup(config, true);
      }
    }
    window_->save_config_off_thread();
    window_->set_cache_boundary_pending(core::cache_boundary_pending(config));
    cleanup_only_.reset();
  } catch (...) {
    // Never release the owner on a failed save: the clean-up stays pending.
    {
      std::lock_guard lock(window_->account_data_lock());
      config.cache_owner_id = account_id;
      core::mark_cache_cleanup_pending(config);
      window_->set_cache_boundary_pending(true);
    }
    cleanup_only_.reset();
    try {
      window_->save_config_off_thread();
    } catch (...) {
    }
  }
  window_->refresh_access_gate(false);
}

bool BackupAckErasure::mark_pending(const std::string& account_id) {
  core::AppConfig& config = window_->config();
  if (config.cache_owner_id && !config.cache_owner_id->empty() && *config.cache_owner_id != account_id) return false;
  std::lock_guard lock(window_->account_data_lock());
  config.cache_owner_id = account_id;
  core::mark_cache_cleanup_pending(config);
  window_->set_cache_boundary_pending(true);
  return true;
}

}  // namespace elvarin::ui
