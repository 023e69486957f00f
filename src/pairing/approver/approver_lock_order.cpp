// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "pairing/approver/approver_lock_order.h"

#include <cstdio>
#include <cstdlib>
#include <utility>
#include <vector>

namespace elvarin::pairing::lock_order {

#ifndef NDEBUG
namespace {

// Keeps a per-thread list of the ranked locks held, and stops the process when a new one would
// break the rising order or a release matches no entry. With NDEBUG defined the functions do
// nothing.
thread_local std::vector<std::pair<ApproverLockRank, const void*>> held_locks;

[[noreturn]] void breach() noexcept {
  std::fputs("approver lock order violated\n", stderr);
  std::abort();
}

}  // namespace

void acquire(ApproverLockRank rank, const void* lock) noexcept {
  for (const auto& [held_rank, held_lock] : held_locks) {
    // Skips only this lock's own entries: re-entering CEREMONY (1) while CUSTODY (2) is also held
    // still aborts, because 2 >= 1.
    if (held_lock == lock) continue;
    if (static_cast<int>(held_rank) >= static_cast<int>(rank)) breach();
  }
  held_locks.emplace_back(rank, lock);
}

void release(ApproverLockRank rank, const void* lock) noexcept {
  for (auto it = held_locks.rbegin(); it != held_locks.rend(); ++it) {
    if (it->first == rank && it->second == lock) {
      // base() of a reverse iterator points one element past it, hence the std::next.
      held_locks.erase(std::next(it).base());
      return;
    }
  }
  breach();
}

int held() noexcept { return static_cast<int>(held_locks.size()); }

#else

void acquire(ApproverLockRank, const void*) noexcept {}
void release(ApproverLockRank, const void*) noexcept {}
int held() noexcept { return 0; }

#endif

}  // namespace elvarin::pairing::lock_order
