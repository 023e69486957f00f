// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

namespace elvarin::audio {

// Places in the recording journal's lock order, outermost first. A thread
// may skip a level but never takes a lock while it holds one of equal or
// higher rank (a re-entrant lock may be taken again by its holder).
namespace lock_rank {
inline constexpr int kManagerLifecycle = 10;  // registry, erasure reservations, key availability
inline constexpr int kJournal = 20;           // a journal's manifest copy and finalization flags
inline constexpr int kManifestKey = 30;       // the cached manifest key
inline constexpr int kManifest = 40;          // every manifest read and write
inline constexpr int kChannelLifecycle = 50;  // a channel's reader gate
inline constexpr int kChannelState = 60;      // a channel's queue, index and file
inline constexpr int kSpareBlocks = 70;       // a leaf
}  // namespace lock_rank

// A mutex with a place in a lock order. Debug builds check, per thread,
// that a lock is taken only while every lock the thread holds has a lower
// rank, and abort on the first violation; release builds are a plain
// std::mutex. Usable with std::unique_lock and std::condition_variable_any.
class RankedMutex {
 public:
  explicit RankedMutex(int rank) noexcept : rank_(rank) {}
  RankedMutex(const RankedMutex&) = delete;
  RankedMutex& operator=(const RankedMutex&) = delete;

  void lock();
  bool try_lock();
  void unlock();

  int rank() const noexcept { return rank_; }

 private:
  std::mutex mutex_;
  const int rank_;
};

// The re-entrant, timed counterpart, in the same order: its holder may take
// it again without a violation. unlock_all and relock let a condition wait
// release every level the thread holds (see FullRelease).
class RankedRecursiveMutex {
 public:
  explicit RankedRecursiveMutex(int rank) noexcept : rank_(rank) {}
  RankedRecursiveMutex(const RankedRecursiveMutex&) = delete;
  RankedRecursiveMutex& operator=(const RankedRecursiveMutex&) = delete;

  void lock();
  bool try_lock();
  bool try_lock_for(std::chrono::steady_clock::duration timeout);
  void unlock();

  bool held_by_this_thread() const noexcept { return owner_.load() == std::this_thread::get_id(); }
  // Releases every level the calling thread holds; how many it held.
  int unlock_all();
  // Takes the lock again `levels` times (after unlock_all).
  void relock(int levels);

  int rank() const noexcept { return rank_; }

 private:
  void acquired();

  std::recursive_timed_mutex mutex_;
  std::atomic<std::thread::id> owner_{};
  int depth_ = 0;  // touched only by the holder
  const int rank_;
};

// A lock for std::condition_variable_any over a re-entrant mutex the thread
// already holds: the wait releases every level, so no outer frame keeps the
// lock while the thread sleeps, and restores them all on waking.
class FullRelease {
 public:
  explicit FullRelease(RankedRecursiveMutex& mutex) noexcept : mutex_(mutex) {}
  void unlock() { levels_ = mutex_.unlock_all(); }
  void lock() { mutex_.relock(levels_); }

 private:
  RankedRecursiveMutex& mutex_;
  int levels_ = 0;
};

}  // namespace elvarin::audio
