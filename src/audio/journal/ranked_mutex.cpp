// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "audio/journal/ranked_mutex.h"

#ifndef NDEBUG
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>
#endif

namespace elvarin::audio {

#ifndef NDEBUG
namespace {

// Enforces the journal's lock order in debug builds and forwards to the standard mutexes in
// release builds. Each thread keeps a list of the ranks it holds; a lock is checked against that
// list before it is taken, added once acquired and dropped on release. The re-entrant mutex enters
// its rank only for the outermost level.
thread_local std::vector<int> t_held_ranks;

void check_order(int rank) {
  // Holding 20 and 40, a thread may take 50, but taking 30 aborts because 40 is the highest held.
  if (!t_held_ranks.empty() && *std::max_element(t_held_ranks.begin(), t_held_ranks.end()) >= rank) {
    std::fputs("lock order violated: a lock was taken after one of equal or higher rank\n", stderr);
    std::abort();
  }
}

void remember(int rank) { t_held_ranks.push_back(rank); }

void forget(int rank) {
  // Locks may be released in any order, so the rank is searched for, newest first. The next/base
  // pair turns the reverse iterator into a forward one for the same element.
  const auto it = std::find(t_held_ranks.rbegin(), t_held_ranks.rend(), rank);
  if (it != t_held_ranks.rend()) t_held_ranks.erase(std::next(it).base());
}

}  // namespace

void RankedMutex::lock() {
  // Checked before blocking, so a wrong order aborts instead of possibly deadlocking.
  check_order(rank_);
  mutex_.lock();
  t_held_ranks.push_back(rank_);
}

bool RankedMutex::try_lock() {
  check_order(rank_);
  if (!mutex_.try_lock()) return false;
  t_held_ranks.push_back(rank_);
  return true;
}

void RankedMutex::unlock() {
  forget(rank_);
  mutex_.unlock();
}
#else
namespace {
// The re-entrant mutex calls these in both builds; here they do nothing.
void check_order(int) {}
void remember(int) {}
void forget(int) {}
}  // namespace

void RankedMutex::lock() { mutex_.lock(); }
bool RankedMutex::try_lock() { return mutex_.try_lock(); }
void RankedMutex::unlock() { mutex_.unlock(); }
#endif

void RankedRecursiveMutex::acquired() {
  if (depth_++ == 0) {
    owner_.store(std::this_thread::get_id());
    remember(rank_);
  }
}

void RankedRecursiveMutex::lock() {
  // Only this thread stores its own id, so the answer is reliable before the mutex is taken.
  if (!held_by_this_thread()) check_order(rank_);
  mutex_.lock();
  acquired();
}

bool RankedRecursiveMutex::try_lock() {
  if (!held_by_this_thread()) check_order(rank_);
  if (!mutex_.try_lock()) return false;
  acquired();
  return true;
}

bool RankedRecursiveMutex::try_lock_for(std::chrono::steady_clock::duration timeout) {
  if (!held_by_this_thread()) check_order(rank_);
  if (!mutex_.try_lock_for(timeout)) return false;
  acquired();
  return true;
}

void RankedRecursiveMutex::unlock() {
  if (--depth_ == 0) {
    // Cleared while the mutex is still held; later, it could overwrite the next holder's id.
    owner_.store(std::thread::id{});
    forget(rank_);
  }
  mutex_.unlock();
}

int RankedRecursiveMutex::unlock_all() {
  // Copied first because each unlock lowers depth_. The caller must hold the lock.
  const int levels = depth_;
  for (int i = 0; i < levels; ++i) unlock();
  return levels;
}

void RankedRecursiveMutex::relock(int levels) {
  for (int i = 0; i < levels; ++i) lock();
}

}  // namespace elvarin::audio
