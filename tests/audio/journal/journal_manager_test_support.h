// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <fcntl.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "audio/journal/journal_file_system.h"
#include "audio/journal/recording_journal_manager.h"
#include "audio/journal/recording_journal_session.h"
#include "security/in_memory_vault.h"
#include "security/key_vault_error.h"
#include "support/fake_clock.h"
#include "support/pass_through_journal_file_system.h"
#include "support/temp_dir.h"

namespace elvarin::audio {

// Polls `done` until it holds or a generous bound has passed, so a stuck
// thread fails the test instead of hanging the run; whether it held.
template <class Done>
bool eventually(Done done) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!done()) {
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::yield();
  }
  return true;
}

// A wall clock that counts its readings, so a test can wait for the
// journal's progress reports (each reads the wall clock once, while a
// recording writes nothing else that does).
class ReadCountingWallClock final : public core::WallClock {
 public:
  explicit ReadCountingWallClock(const core::WallClock& time) : time_(time) {}

  std::chrono::system_clock::time_point now() const override {
    {
      std::lock_guard lock(mutex_);
      ++reads_;
    }
    read_.notify_all();
    return time_.now();
  }
  // Readings from now on count from zero.
  void reset() {
    std::lock_guard lock(mutex_);
    reads_ = 0;
  }
  // Waits until `count` readings were taken since the reset; false when the
  // bound passes first.
  bool wait_for_reads(long count) const {
    std::unique_lock lock(mutex_);
    return read_.wait_for(lock, std::chrono::seconds(60), [&] { return reads_ >= count; });
  }

 private:
  const core::WallClock& time_;
  mutable std::mutex mutex_;
  mutable std::condition_variable read_;
  mutable long reads_ = 0;
};

// The in-memory vault with failures scripted per entry: the next `count`
// reads, writes or deletes of a name fail as a vault that timed out.
class ScriptedVault final : public security::KeyVault {
 public:
  enum class Op { kRead, kWrite, kDelete };
  void fail(Op op, const std::string& name, int count = 1) {
    std::lock_guard lock(mutex_);
    failures_[{op, name}] = count;
  }
  bool has(const std::string& name) { return store_.get_secret(name).has_value(); }
  int reads_of(const std::string& name) {
    std::lock_guard lock(mutex_);
    return reads_[name];
  }

  std::optional<security::SecureBytes> get_secret(std::string_view name) override {
    maybe_fail(Op::kRead, name);
    {
      std::lock_guard lock(mutex_);
      ++reads_[std::string(name)];
    }
    return store_.get_secret(name);
  }
  void set_secret(std::string_view name, std::string_view value) override {
    maybe_fail(Op::kWrite, name);
    store_.set_secret(name, value);
  }
  void delete_secret(std::string_view name) override {
    maybe_fail(Op::kDelete, name);
    store_.delete_secret(name);
  }

 private:
  void maybe_fail(Op op, std::string_view name) {
    std::lock_guard lock(mutex_);
    const auto it = failures_.find({op, std::string(name)});
    if (it == failures_.end() || it->second == 0) return;
    --it->second;
    throw security::KeyVaultUnavailable(-1);  // what a timed-out lane answers
  }

  std::mutex mutex_;
  std::map<std::pair<Op, std::string>, int> failures_;
  std::map<std::string, int> reads_;
  security::InMemoryVault store_;
};

// The real calls, with the faults the manager's tests need.
class ManagerFileSystem final : public test_support::PassThroughJournalFileSystem {
 public:
  std::optional<std::uint64_t> free_space;  // reported instead of the real figure
  std::atomic<bool> free_space_fails{false};
  std::string failing_unlink;           // unlinking this name fails with EIO
  std::atomic<int> failing_fsyncs{0};   // the next fsyncs of a file fail with EIO
  std::function<void()> before_unlink;  // runs on the unlinking thread before each unlink
  std::function<void()> after_fsync;    // runs after each successful fsync, on its thread

  int fsync(int fd) override {
    if (failing_fsyncs > 0 && (::fcntl(fd, F_GETFL) & O_ACCMODE) != O_RDONLY) {
      --failing_fsyncs;
      errno = EIO;
      return -1;
    }
    const int result = real().fsync(fd);
    if (result == 0 && after_fsync) after_fsync();
    return result;
  }
  int unlink_at(int folder, const char* name) override {
    if (before_unlink) before_unlink();
    if (!failing_unlink.empty() && failing_unlink == name) {
      errno = EIO;
      return -1;
    }
    return real().unlink_at(folder, name);
  }
  std::optional<std::uint64_t> free_bytes(int folder) override {
    if (free_space_fails) {
      errno = EIO;
      return std::nullopt;
    }
    if (free_space) return free_space;
    return real().free_bytes(folder);
  }
};

// A data folder, a scripted vault, a settable wall clock and a manager over
// them. Wall time starts at 1 000 000 s so deadlines are easy to read.
class JournalManagerFixture {
 public:
  static constexpr double kStart = 1000000.0;

  JournalManagerFixture() : wall_(std::chrono::system_clock::time_point{std::chrono::seconds{1000000}}) {
    fs_.free_space = std::uint64_t{1} << 40;
    make_manager();
  }

  void make_manager(JournalManagerOptions options = {}) {
    JournalManagerPorts ports;
    ports.fs = &fs_;
    ports.wall = &counted_wall_;
    if (fake_monotonic_) ports.monotonic = &monotonic_;
    manager_ = std::make_shared<RecordingJournalManager>(dir_.path(), vault_, options, ports);
  }

  NewRecording recording(const std::string& id, const std::string& account = "acct",
                         const std::string& service = "https://svc") const {
    return NewRecording{id, "meet-" + id, account, service, "2026-03-05T14:07:00Z", "mic-only", true, 7200.0};
  }
  std::shared_ptr<RecordingJournalSession> start(const std::string& id, const std::string& account = "acct",
                                                 const std::string& service = "https://svc") {
    return manager_->create_session(recording(id, account, service));
  }
  // A sealed journal holding `samples` of audio on both channels.
  void record_sealed(const std::string& id, std::size_t samples = 1600, const std::string& account = "acct",
                     const std::string& service = "https://svc") {
    auto journal = start(id, account, service);
    const Samples block(samples, 0.25f);
    journal->mic()->append(block);
    journal->loopback()->append(block);
    journal->seal();
  }

  std::filesystem::path root() const { return dir_.path() / "recording-recovery"; }
  std::filesystem::path folder(const std::string& id) const { return root() / id; }
  std::string bytes(const std::filesystem::path& path) const {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }
  bool dek(const std::string& id) { return vault_.has(recording_key_secret_name(id)); }

  test_support::TempDir dir_;
  test_support::FakeWallClock wall_;
  ReadCountingWallClock counted_wall_{wall_};
  test_support::FakeMonotonicClock monotonic_;
  bool fake_monotonic_ = false;
  ScriptedVault vault_;
  ManagerFileSystem fs_;
  std::shared_ptr<RecordingJournalManager> manager_;
};

}  // namespace elvarin::audio
