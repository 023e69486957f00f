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

thread_local std::vector<int> t_held_ranks;

void check_order(int rank) {
  if (!t_held_ranks.empty() && *std::max_element(t_held_ranks.begin(), t_held_ranks.end()) >= rank) {
    std::fputs("lock order violated: a lock was taken after one of equal or higher rank\n", stderr);
    std::abort();
  }
}

void forget(int rank) {
  const auto it = std::find(t_held_ranks.rbegin(), t_held_ranks.rend(), rank);
  if (it != t_held_ranks.rend()) t_held_ranks.erase(std::next(it).base());
}

}  // namespace

void RankedMutex::lock() {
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
void RankedMutex::lock() { mutex_.lock(); }
bool RankedMutex::try_lock() { return mutex_.try_lock(); }
void RankedMutex::unlock() { mutex_.unlock(); }
#endif

}  // namespace elvarin::audio
