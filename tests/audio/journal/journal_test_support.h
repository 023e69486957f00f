// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <atomic>
#include <cerrno>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "audio/journal/journal_file_system.h"
#include "audio/journal/recording_channel_owner.h"
#include "support/fake_clock.h"

namespace elvarin::audio {

// The real calls with faults a test switches on.
class FaultFileSystem final : public JournalFileSystem {
 public:
  // The clock may be left null: write() then skips the stall, whatever write_stall holds.
  explicit FaultFileSystem(test_support::FakeMonotonicClock* clock = nullptr) : clock_(clock) {}

  std::optional<std::uint64_t> free_space;            // reported instead of the real figure
  std::chrono::steady_clock::duration write_stall{};  // the virtual clock moves this much per write
  // Works once per setting: write() swaps it back to false, so the write after that reaches an
  // open descriptor again unless the test sets it anew.
  std::atomic<bool> close_before_write{false};        // the descriptor is closed, so the write is EBADF
  std::atomic<int> rename_failures{0};                // renames that fail with rename_errno first
  int rename_errno = EACCES;
  std::function<void(int folder, const char* name)> before_open;  // runs between the attribute test and the open
  std::function<void()> during_write;                             // runs inside every write, on the writing thread

  // Calls made through the port since the last reset, by name.
  std::map<std::string, int> calls() const {
    // Hands out a copy taken under the lock, so a test can compare the counts while other threads
    // still make calls.
    std::lock_guard lock(calls_mutex_);
    return calls_;
  }
  void reset_calls() {
    std::lock_guard lock(calls_mutex_);
    calls_.clear();
  }

  int lstat_at(int folder, const char* name, struct stat* out) override {
    count("lstat_at");
    return real().lstat_at(folder, name, out);
  }
  int fstat(int fd, struct stat* out) override {
    count("fstat");
    return real().fstat(fd, out);
  }
  int open_at(int folder, const char* name, int flags, mode_t mode) override {
    count("open_at");
    // Runs after the call is counted and just before the real open, so a test can swap the entry
    // at the last moment.
    if (before_open) before_open(folder, name);
    return real().open_at(folder, name, flags, mode);
  }
  int close(int fd) override {
    count("close");
    return real().close(fd);
  }
  ssize_t write(int fd, const void* data, std::size_t size) override {
    count("write");
    if (clock_ != nullptr && write_stall.count() != 0) clock_->advance(write_stall);
    // Closes through real() rather than this class's close(), so the forced close does not appear
    // in calls().
    if (close_before_write.exchange(false)) real().close(fd);
    if (during_write) during_write();
    return real().write(fd, data, size);
  }
  ssize_t pread(int fd, void* data, std::size_t size, off_t offset) override {
    count("pread");
    return real().pread(fd, data, size, offset);
  }
  int fsync(int fd) override {
    count("fsync");
    return real().fsync(fd);
  }
  int ftruncate(int fd, off_t size) override {
    count("ftruncate");
    return real().ftruncate(fd, size);
  }
  int fchmod(int fd, mode_t mode) override {
    count("fchmod");
    return real().fchmod(fd, mode);
  }
  int rename_at(int folder, const char* from, const char* to) override {
    count("rename_at");
    // A scripted failure is still counted as a call but never reaches the disk, so the source name
    // stays in place for the caller to retry or remove.
    if (rename_failures > 0) {
      --rename_failures;
      errno = rename_errno;
      return -1;
    }
    return real().rename_at(folder, from, to);
  }
  int unlink_at(int folder, const char* name) override {
    count("unlink_at");
    return real().unlink_at(folder, name);
  }
  std::optional<std::uint64_t> free_bytes(int folder) override {
    count("free_bytes");
    // An unset free_space falls through to the real figure, so a test that depends on a certain
    // amount has to set it.
    if (free_space) return free_space;
    return real().free_bytes(folder);
  }

 private:
  static JournalFileSystem& real() { return system_journal_file_system(); }
  // The lock is released before the calling method goes on, so hooks such as during_write may use
  // calls() or reset_calls() without deadlock.
  void count(const char* call) {
    std::lock_guard lock(calls_mutex_);
    ++calls_[call];
  }
  test_support::FakeMonotonicClock* clock_;
  mutable std::mutex calls_mutex_;
  std::map<std::string, int> calls_;
};

// A journal that only records what its channel tells it.
class RecordingOwnerDouble final : public RecordingChannelOwner {
 public:
  void note_durable_progress(std::string_view channel, std::int64_t samples) override {
    std::lock_guard lock(mutex_);
    // The name is copied into a string because the view may not outlive this call.
    progress_.emplace_back(std::string(channel), samples);
  }
  // Does nothing and never throws, so through this owner a channel cannot run out of finalization
  // time.
  void check_finalization_deadline(const Deadline&) override {}
  // Counts the request and seals nothing; the channel's files stay as they were.
  void seal_for_recovery(Seconds) override { ++seals; }
  void discard_all() override { ++discards; }

  std::vector<std::pair<std::string, std::int64_t>> progress() const {
    std::lock_guard lock(mutex_);
    return progress_;
  }
  std::atomic<int> seals{0};
  std::atomic<int> discards{0};

 private:
  mutable std::mutex mutex_;
  std::vector<std::pair<std::string, std::int64_t>> progress_;
};

}  // namespace elvarin::audio
