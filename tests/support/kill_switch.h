// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <unistd.h>

#include <atomic>

namespace elvarin::test_support {

// A crash at a chosen point. Every seam of the code under test (a file
// system, a vault, an SQLite VFS) calls tick() before each effect it passes
// on: a write, a sync, a removal, a rename, a vault change. After arm(n) the
// n-th tick ends the process at once with _exit(kKilledStatus), leaving
// files, journals and locks as a kill would; run it in a fork()ed child.
// Disarmed, tick() only counts. Process-wide; any thread; header-only.
class KillSwitch {
 public:
  static constexpr int kKilledStatus = 86;

  static void arm(long at_tick) noexcept {
    state().ticks = 0;
    state().target = at_tick;
  }
  static void disarm() noexcept { state().target = 0; }
  // Ticks since the last arm().
  static long ticks() noexcept { return state().ticks; }

  static void tick() noexcept {
    const long n = ++state().ticks;
    const long target = state().target;
    if (target > 0 && n == target) ::_exit(kKilledStatus);
  }

 private:
  struct State {
    std::atomic<long> target{0};
    std::atomic<long> ticks{0};
  };
  static State& state() noexcept {
    static State instance;
    return instance;
  }
};

}  // namespace elvarin::test_support
