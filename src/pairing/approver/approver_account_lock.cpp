// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "pairing/approver/approver_account_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <thread>

#include "pairing/approver/approver_secrets_error.h"

namespace elvarin::pairing {

struct ApproverAccountLock::RootState {
  // Timed: a store call on the GUI thread (sign-out, erase) waits behind
  // another thread's vault call at most as long as for the OS lock.
  std::recursive_timed_mutex mutex;
  // Guarded by `mutex`: the account whose OS lock is held, its descriptor
  // and how often this thread re-entered it.
  std::string account_id;
  int fd = -1;
  int depth = 0;
};

namespace {

constexpr std::string_view kLockFile = ".lock";
constexpr auto kPollStep = std::chrono::milliseconds(5);

[[noreturn]] void storage_failure() { fail(ApproverSecretsFailure::STORAGE_FAILURE); }

void close_quietly(int fd) noexcept {
  if (fd >= 0) ::close(fd);
}

int open_lock_file(const core::FolderFd& folder) {
  // Never follows a link, and a FIFO in its place cannot block the open.
  const int fd = ::openat(folder.descriptor(), std::string(kLockFile).c_str(),
                          O_RDWR | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
  if (fd < 0) {
    if (errno == ELOOP) fail(ApproverSecretsFailure::UNCERTAIN);
    storage_failure();
  }
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    close_quietly(fd);
    fail(ApproverSecretsFailure::UNCERTAIN);
  }
  if (info.st_size == 0) {
    const char zero = 0;
    if (::write(fd, &zero, 1) != 1) {
      close_quietly(fd);
      storage_failure();
    }
  }
  return fd;
}

void lock_bounded(int fd, std::chrono::steady_clock::time_point deadline) {
  while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    if (errno != EWOULDBLOCK || std::chrono::steady_clock::now() >= deadline) storage_failure();
    std::this_thread::sleep_for(kPollStep);
  }
}

}  // namespace

std::shared_ptr<ApproverAccountLock::RootState> ApproverAccountLock::root_state(const std::filesystem::path& root) {
  static std::mutex registry_mutex;
  static std::map<std::string, std::weak_ptr<RootState>> registry;
  const std::lock_guard guard(registry_mutex);
  std::weak_ptr<RootState>& slot = registry[root.string()];
  std::shared_ptr<RootState> state = slot.lock();
  if (!state) {
    state = std::make_shared<RootState>();
    slot = state;
  }
  return state;
}

ApproverAccountLock::ApproverAccountLock(const PairingFiles& files, std::string_view account_id,
                                         std::chrono::milliseconds wait)
    : root_(root_state(files.resolved_root())), account_id_(account_id) {
  // One bound for the whole acquisition, the in-process lock included.
  const auto deadline = std::chrono::steady_clock::now() + wait;
  std::unique_lock guard(root_->mutex, std::defer_lock);
  if (!guard.try_lock_until(deadline)) storage_failure();
  if (root_->depth > 0) {
#ifndef NDEBUG
    if (root_->account_id != account_id_) {
      std::fputs("approver store took a second account lock\n", stderr);
      std::abort();
    }
#endif
    if (root_->account_id != account_id_) storage_failure();
    ++root_->depth;
    guard.release();
    return;
  }
  const core::FolderFd folder = files.ensure_account(account_id_);
  const int fd = open_lock_file(folder);
  try {
    lock_bounded(fd, deadline);
  } catch (...) {
    close_quietly(fd);
    throw;
  }
  root_->account_id = account_id_;
  root_->fd = fd;
  root_->depth = 1;
  guard.release();
}

ApproverAccountLock::~ApproverAccountLock() {
  if (--root_->depth == 0) {
    ::flock(root_->fd, LOCK_UN);
    close_quietly(root_->fd);
    root_->fd = -1;
    root_->account_id.clear();
  }
  root_->mutex.unlock();
}

}  // namespace elvarin::pairing
