// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <mutex>

namespace elvarin::pairing {

// The approving device's locks are taken in one order: the ceremony's, then
// custody's, then the gate issuer's. A thread holding a later lock never
// waits for an earlier one, so a mint, a claim and an adoption cannot
// deadlock. Debug builds check the order per thread and abort on a breach;
// release builds compile the checks away.
enum class ApproverLockRank : int {
  CEREMONY = 1,
  CUSTODY = 2,
  ISSUER = 3,
};

namespace lock_order {
// Notes that this thread takes (or re-enters) `lock` of `rank`. Aborts in
// debug builds when the thread already holds a lock of a later rank, or
// another lock of the same rank.
void acquire(ApproverLockRank rank, const void* lock) noexcept;
void release(ApproverLockRank rank, const void* lock) noexcept;
// How many ranked acquisitions this thread holds (0 in release builds).
int held() noexcept;
}  // namespace lock_order

// A re-entrant mutex with a rank. Lockable, so std::lock_guard and
// std::unique_lock work with it.
class RankedRecursiveMutex {
 public:
  explicit RankedRecursiveMutex(ApproverLockRank rank) noexcept : rank_(rank) {}
  RankedRecursiveMutex(const RankedRecursiveMutex&) = delete;
  RankedRecursiveMutex& operator=(const RankedRecursiveMutex&) = delete;

  void lock() {
    lock_order::acquire(rank_, this);
    mutex_.lock();
  }
  bool try_lock() {
    if (!mutex_.try_lock()) return false;
    lock_order::acquire(rank_, this);
    return true;
  }
  void unlock() {
    lock_order::release(rank_, this);
    mutex_.unlock();
  }
  ApproverLockRank rank() const noexcept { return rank_; }

 private:
  ApproverLockRank rank_;
  std::recursive_mutex mutex_;
};

// Marks a section of a rank that holds a lock this library does not own
// (custody's), so the order is checked across it.
class LockRankScope {
 public:
  LockRankScope(ApproverLockRank rank, const void* lock) noexcept : rank_(rank), lock_(lock) {
    lock_order::acquire(rank_, lock_);
  }
  ~LockRankScope() { lock_order::release(rank_, lock_); }
  LockRankScope(const LockRankScope&) = delete;
  LockRankScope& operator=(const LockRankScope&) = delete;

 private:
  ApproverLockRank rank_;
  const void* lock_;
};

}  // namespace elvarin::pairing
