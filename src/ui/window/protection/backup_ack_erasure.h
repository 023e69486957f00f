// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <QObject>
#include <QPointer>
#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace elvarin::security {
class KeyVault;
}

namespace elvarin::ui {

class MainWindow;

// Erases an account's backup acknowledgement when its local content is
// scrubbed: one job per account on its own thread, under the window's
// custody action lock, and part of the durable local clean-up: from the
// moment a job is queued until its success is known the configuration
// says clean-up is pending for the account, so the access gate stays
// closed and a later launch runs the clean-up again. GUI thread, except
// the erasure and the marker's save before it.
class BackupAckErasure final {
 public:
  struct Job {
    std::atomic<bool> done{false};
    std::atomic<bool> success{false};
    // The account's cache stays bound to it after the erasure.
    bool retain_cache = false;
  };
  // The store's erasure, run on the job's thread; raises on failure.
  using Erase = std::function<void(const std::shared_ptr<security::KeyVault>& vault, const std::string& account_id)>;

  BackupAckErasure();
  ~BackupAckErasure();

  void attach(MainWindow& window);
  // True: nothing to erase, or erased. None: queued or running. False: the
  // job could not start.
  std::optional<bool> clear(const std::string& account_id);
  // The sign-out waits for this account's job: its success finishes the
  // clean-up the sign-out left pending.
  void adopt_for_sign_out(const std::string& account_id);
  // An acknowledgement was stored again: a finished job no longer holds.
  void forget_finished(const std::string& account_id);
  // Waits for every job's thread (the vault's calls are bounded).
  void join();

  // Tests replace the store's erasure.
  void set_erase(Erase erase) { erase_ = std::move(erase); }
  const Job* job(const std::string& account_id) const;

 private:
  void finished(const std::string& account_id, const std::shared_ptr<Job>& job, bool success);
  // Marks the clean-up pending for the account in the window's record,
  // unless the cache belongs to another account; true when it did.
  bool mark_pending(const std::string& account_id);

  QPointer<MainWindow> window_;
  QObject anchor_;
  Erase erase_;
  std::map<std::string, std::shared_ptr<Job>> jobs_;
  std::optional<std::string> cleanup_only_;
  std::mutex threads_mutex_;
  std::vector<std::thread> threads_;
};

}  // namespace elvarin::ui
