// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
// Launch reconciliation over a custody vault that answers every call after
// 50 ms (a slow Secret Service), for 1, 10 and 100 known accounts, against
// the same reconciliation over a vault that answers at once, measured in
// the same run. Reports per run: vault calls, and the longest time another
// thread waited for the store's process-wide lock while the slow calls ran
// (the lock is held across every vault call, so this is the longest hold).
// Both the full store (every account folder) and the launch's
// active-account store are measured.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "common/rounds.h"
#include "common/scratch_dir.h"
#include "core/uuid7.h"
#include "custody/active_account_custody_store.h"
#include "custody/custody_record.h"
#include "custody/custody_store.h"
#include "custody/custody_vault.h"
#include "custody/installation_status.h"
#include "security/in_memory_vault.h"
#include "security/secure_bytes.h"

namespace {

namespace fs = std::filesystem;
using namespace elvarin;
using Clock = std::chrono::steady_clock;

constexpr auto kSlowCall = std::chrono::milliseconds(50);

using elvarin::bench::ScratchDir;

// Answers every call after a fixed delay, one call at a time (as the
// custody vault's single lane does), and counts the calls.
class DelayedVault final : public security::KeyVault {
 public:
  DelayedVault(std::shared_ptr<security::KeyVault> backing, Clock::duration delay)
      : backing_(std::move(backing)), delay_(delay) {}
  std::optional<security::SecureBytes> get_secret(std::string_view name) override {
    wait();
    return backing_->get_secret(name);
  }
  void set_secret(std::string_view name, std::string_view value) override {
    wait();
    backing_->set_secret(name, value);
  }
  void delete_secret(std::string_view name) override {
    wait();
    backing_->delete_secret(name);
  }
  long calls() const { return calls_; }

 private:
  void wait() {
    const std::lock_guard lane(lane_);
    ++calls_;
    if (delay_ > Clock::duration::zero()) std::this_thread::sleep_for(delay_);
  }
  std::shared_ptr<security::KeyVault> backing_;
  Clock::duration delay_;
  std::mutex lane_;
  std::atomic<long> calls_{0};
};

security::SecureBytes filled(std::size_t size, int value) {
  security::SecureBytes bytes(static_cast<std::int64_t>(size));
  for (std::byte& b : bytes.bytes()) b = static_cast<std::byte>(value);
  return bytes;
}

// N accounts, each with an installed live record and its account folder.
struct Accounts {
  ScratchDir scratch;
  std::shared_ptr<security::InMemoryVault> vault = std::make_shared<security::InMemoryVault>();
  std::vector<std::string> ids;

  explicit Accounts(int count) {
    custody::CustodyStore setup(vault, custody::CustodyStore::Options{{}, root(), {}, {}});
    for (int i = 0; i < count; ++i) {
      custody::CustodyRecordFields fields;
      fields.account_id = core::uuid7();
      fields.state = custody::CustodyState::FULL;
      fields.captured_at = 1767225600.0;
      fields.recovery_secret = filled(16, 1);
      fields.uk_private = filled(32, 2);
      fields.uak_seed = filled(32, 3);
      fields.captured_rrev = 1;
      fields.captured_blob_digest = std::string(64, 'a');
      fields.installation = custody::InstallationStatus::installed(core::uuid7(), 1767225650.0);
      ids.push_back(fields.account_id);
      setup.save(custody::CustodyRecord::make(std::move(fields)));
    }
  }
  fs::path root() const { return scratch.path() / "checkpoints"; }
};

// The longest time a thread waited for the custody lock while `work` ran.
template <class Work>
Clock::duration longest_lock_wait(Work&& work) {
  std::atomic<bool> done{false};
  Clock::duration longest{};
  std::thread prober([&] {
    while (!done) {
      const auto asked = Clock::now();
      { const std::lock_guard guard(custody::custody_lock()); }
      longest = std::max(longest, Clock::now() - asked);
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  work();
  done = true;
  prober.join();
  return longest;
}

template <class Store>
void run(benchmark::State& state, Clock::duration delay) {
  const int count = static_cast<int>(state.range(0));
  const Accounts accounts(count);
  long calls = 0;
  Clock::duration hold{};
  for (auto _ : state) {
    const auto vault = std::make_shared<DelayedVault>(accounts.vault, delay);
    Store store(vault, custody::CustodyStore::Options{{}, accounts.root(), {}, {}});
    hold = std::max(hold, longest_lock_wait([&] {
                      const custody::Reconciliation result = store.reconcile_staged_installs(accounts.ids.front());
                      if (!result.ready()) state.SkipWithError("reconciliation not ready");
                      benchmark::DoNotOptimize(result);
                    }));
    calls = vault->calls();
  }
  state.counters["vault_calls"] = static_cast<double>(calls);
  state.counters["longest_lock_hold_ms"] = std::chrono::duration<double, std::milli>(hold).count();
}

void BM_ReconcileAllAccounts_InstantVault(benchmark::State& state) {
  run<custody::CustodyStore>(state, Clock::duration::zero());
}
void BM_ReconcileAllAccounts_SlowVault(benchmark::State& state) { run<custody::CustodyStore>(state, kSlowCall); }
void BM_ReconcileActiveAccount_InstantVault(benchmark::State& state) {
  run<custody::ActiveAccountCustodyStore>(state, Clock::duration::zero());
}
void BM_ReconcileActiveAccount_SlowVault(benchmark::State& state) {
  run<custody::ActiveAccountCustodyStore>(state, kSlowCall);
}

// The slow runs take seconds each: one iteration is the measurement.
BENCHMARK(BM_ReconcileAllAccounts_InstantVault)
    ->Arg(1)
    ->Arg(10)
    ->Arg(100)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_ReconcileAllAccounts_SlowVault)
    ->Arg(1)
    ->Arg(10)
    ->Arg(100)
    ->Iterations(elvarin::bench::rounds(1))
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_ReconcileActiveAccount_InstantVault)
    ->Arg(1)
    ->Arg(10)
    ->Arg(100)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_ReconcileActiveAccount_SlowVault)
    ->Arg(1)
    ->Arg(10)
    ->Arg(100)
    ->Iterations(elvarin::bench::rounds(1))
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
