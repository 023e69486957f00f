// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
// The start-up coordinator and the launch-wide lifecycle around it.
#include "custody/custody_startup.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "custody/active_account_custody_store.h"
#include "custody/custody_startup_lifecycle.h"
#include "custody_fixtures.h"
#include "custody_store_fixtures.h"
#include "security/key_vault_error.h"

namespace elvarin::custody {
namespace fs = std::filesystem;
namespace {

// A gate a test opens once: callers wait at it until then.
class Gate {
 public:
  // Signals arrival before blocking, so that wait_until_reached can tell a test that another
  // thread is parked here. After open() the predicate already holds and a caller passes straight
  // through.
  void wait() {
    std::unique_lock lock(mutex_);
    reached_ = true;
    changed_.notify_all();
    // Both flags share one condition variable, so a waiter may be woken by the change it is not
    // waiting for. The predicate rechecks open_ under the mutex and sends such a wake-up back to
    // sleep.
    changed_.wait(lock, [&] { return open_; });
  }
  void wait_until_reached() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return reached_; });
  }
  // Nothing sets open_ back to false, so one gate holds only the work that arrives before this
  // call. A later reconciliation on the same gate does not block.
  void open() {
    std::lock_guard lock(mutex_);
    open_ = true;
    changed_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool reached_ = false;
  bool open_ = false;
};

// A store that counts its enumerations (one per reconciliation) and can
// hold one at a gate.
class CountingStore final : public ActiveAccountCustodyStore {
 public:
  CountingStore(std::shared_ptr<security::KeyVault> vault, fs::path root, std::shared_ptr<Gate> gate = nullptr)
      : ActiveAccountCustodyStore(std::move(vault), Options{{}, std::move(root), {}, {}}), gate_(std::move(gate)) {}
  int enumerations() const { return enumerations_; }

 protected:
  std::vector<std::string> known_accounts(const std::optional<std::string>& active) override {
    // Counted before the wait, so a reconciliation held at the gate is already included in
    // enumerations().
    ++enumerations_;
    if (gate_) gate_->wait();
    return ActiveAccountCustodyStore::known_accounts(active);
  }

 private:
  // Atomic because a reconciliation may run on a std::async thread while the test owns the store
  // on its own thread.
  std::atomic<int> enumerations_{0};
  std::shared_ptr<Gate> gate_;
};

// A vault that records what the lifecycle asks it to drain.
class DrainVault final : public security::KeyVault {
 public:
  std::optional<security::SecureBytes> get_secret(std::string_view name) override { return store_.get_secret(name); }
  void set_secret(std::string_view name, std::string_view value) override { store_.set_secret(name, value); }
  void delete_secret(std::string_view name) override { store_.delete_secret(name); }
  bool drain(std::chrono::steady_clock::duration timeout) override {
    // Keeps the timeout exactly as it arrives, so the tests see the value after the lifecycle has
    // adjusted it. Returning true at once means that no test really waits.
    drained.push_back(timeout);
    return true;
  }
  std::vector<std::chrono::steady_clock::duration> drained;

 private:
  security::InMemoryVault store_;
};

class StartupTest : public StoreFixture {
 protected:
  std::shared_ptr<CountingStore> counting_store(std::shared_ptr<Gate> gate = nullptr) {
    return std::make_shared<CountingStore>(vault_, root(), std::move(gate));
  }
  // A marker without its journal: the reconciliation is not ready.
  void leave_unresolved_evidence() {
    // std::ofstream does not create missing folders, so the account folder has to exist first. The
    // stream is a temporary and closes at the end of its statement, which puts the whole marker on
    // disk before any store looks for it.
    fs::create_directories(folder());
    std::ofstream(folder() / "pending_promote.json")
        << R"({"session_id":")" << kSession << R"(","staged_digest":")" << kDigestA << R"("})";
  }
};

// Two codes separate the refusals: an unusable argument (no name, no callable) is corrupt, while a
// clash with what the coordinator already holds is record_changed.
TEST_F(StartupTest, RegistrationRules) {
  CustodyStartup startup(counting_store());
  const auto hook = [](const std::optional<std::string>&) {};
  EXPECT_EQ(failure_of([&] { startup.register_hook("", hook); }), "corrupt");
  EXPECT_EQ(failure_of([&] { startup.register_hook("empty", nullptr); }), "corrupt");
  startup.register_hook("fence", hook);
  EXPECT_EQ(failure_of([&] { startup.register_hook("fence", hook); }), "record_changed");
  startup.run(kAccount);
  // The name is new and the hook is valid, so the finished run alone is the reason for the
  // refusal: registration closes once a run has happened.
  EXPECT_EQ(failure_of([&] { startup.register_hook("late", hook); }), "record_changed");
}

TEST_F(StartupTest, RunReconcilesOnceAndRunsHooksInOrderWithTheAccount) {
  const auto store = counting_store();
  CustodyStartup startup(store);
  std::vector<std::string> ran;
  startup.register_hook("first", [&](const std::optional<std::string>& a) { ran.push_back("first:" + *a); });
  startup.register_hook("second", [&](const std::optional<std::string>& a) { ran.push_back("second:" + *a); });
  std::string upper = kAccount;
  for (char& c : upper) c = static_cast<char>(std::toupper(c));
  // The hooks must receive the id in the spelling of kAccount although the run was given upper
  // case, and the next run with kAccount must count as the same account rather than as a change of
  // account.
  const Reconciliation result = startup.run(upper);
  EXPECT_TRUE(result.ready());
  // The second run is answered from the first: the enumeration count stays at 1, and ran holds two
  // entries instead of four.
  EXPECT_EQ(startup.run(kAccount), result);
  EXPECT_EQ(store->enumerations(), 1);
  EXPECT_EQ(ran, (std::vector<std::string>{"first:" + kAccount, "second:" + kAccount}));
  // The first run binds a coordinator to its account. The invalid id below therefore goes to a
  // fresh coordinator, where this binding cannot be what refuses it.
  EXPECT_EQ(failure_of([&] { startup.run(kOtherAccount); }), "record_changed");
  EXPECT_EQ(failure_of([&] { CustodyStartup(counting_store()).run("nobody"); }), "invalid_account_id");
}

TEST_F(StartupTest, AFailingHookStopsTheRunAndTheNextRunResumesOnlyTheUnfinished) {
  const auto store = counting_store();
  CustodyStartup startup(store);
  std::vector<std::string> ran;
  // Traced over three runs: at 2 the flaky hook throws the vault error and leaves 1, at 1 it
  // throws the runtime error and leaves 0, and at 0 it returns normally. Each throw ends the hook,
  // so one run never uses up both failures.
  int failures_left = 2;
  startup.register_hook("first", [&](const std::optional<std::string>&) { ran.push_back("first"); });
  startup.register_hook("flaky", [&](const std::optional<std::string>&) {
    ran.push_back("flaky");
    if (failures_left == 2) {
      --failures_left;
      throw security::KeyVaultInteractionRequired();
    }
    if (failures_left == 1) {
      --failures_left;
      throw std::runtime_error("anything else");
    }
  });
  startup.register_hook("last", [&](const std::optional<std::string>&) { ran.push_back("last"); });
  // The interaction-required error of the vault keeps a code of its own, while an arbitrary
  // exception from a hook is reported as storage_failure.
  EXPECT_EQ(failure_of([&] { startup.run(kAccount); }), "locked");
  EXPECT_EQ(failure_of([&] { startup.run(kAccount); }), "storage_failure");
  startup.run(kAccount);
  // "first" appears once because a hook that finished is not repeated, and "last" appears once
  // because it had to wait until "flaky" returned. The single enumeration below shows that the
  // reconciliation also outlives a failed hook.
  EXPECT_EQ(ran, (std::vector<std::string>{"first", "flaky", "flaky", "flaky", "last"}));
  EXPECT_EQ(store->enumerations(), 1);
}

TEST_F(StartupTest, AHookCallingBackIntoRunIsRefused) {
  CustodyStartup startup(counting_store());
  std::string inner;
  // The inner failure is caught inside the hook and kept as a code. If it escaped, the outer run
  // would fail as well and the test could not tell the two apart.
  startup.register_hook("reentrant",
                        [&](const std::optional<std::string>& a) { inner = failure_of([&] { startup.run(a); }); });
  startup.run(kAccount);
  EXPECT_EQ(inner, "record_changed");
}

TEST_F(StartupTest, ANotReadyResultBlocksEveryHookForTheCoordinatorsLife) {
  leave_unresolved_evidence();
  const auto store = counting_store();
  CustodyStartup startup(store);
  int ran = 0;
  startup.register_hook("blocked", [&](const std::optional<std::string>&) { ++ran; });
  const Reconciliation first = startup.run(kAccount);
  EXPECT_FALSE(first.ready());
  // With the marker gone the folder would now reconcile as ready, yet the same coordinator must go
  // on returning its first answer without enumerating again and without running the hook.
  fs::remove(folder() / "pending_promote.json");
  EXPECT_EQ(startup.run(kAccount), first);
  EXPECT_EQ(ran, 0);
  EXPECT_EQ(store->enumerations(), 1);
  // A new coordinator checks the durable evidence again.
  EXPECT_TRUE(CustodyStartup(store).run(kAccount).ready());
}

TEST_F(StartupTest, AFailureToEnumerateCachesNothing) {
  // A root that is a link makes the enumeration itself fail, so run throws instead of returning a
  // result that is not ready.
  fs::create_directories(temp_.path() / "elsewhere");
  fs::create_directory_symlink(temp_.path() / "elsewhere", root());
  const auto store = std::make_shared<CustodyStore>(vault_, CustodyStore::Options{{}, root(), {}, {}});
  CustodyStartup startup(store);
  EXPECT_EQ(failure_of([&] { startup.run(kAccount); }), "domain_conflict");
  // Removes the link and leaves its target alone. The same coordinator then succeeds, which it
  // could not do if the failure had been kept the way a not-ready result is.
  fs::remove(root());
  EXPECT_TRUE(startup.run(kAccount).ready());
}

TEST_F(StartupTest, TheActiveAccountStoreNeverTouchesAnotherAccount) {
  // Gives the other account both a pending erase on disk and an entry in the vault, so that a
  // store which enumerated it would have something to act on.
  fs::create_directories(folder(kOtherAccount));
  std::ofstream(folder(kOtherAccount) / "erase.pending").flush();
  vault_->put(entry(CustodyStore::account_prefix, kOtherAccount), "kept as it is");
  const auto store = std::make_shared<ActiveAccountCustodyStore>(vault_, CustodyStore::Options{{}, root(), {}, {}});
  // Without an active account there is nothing to enumerate, so the outcome list is empty. With
  // kAccount active it holds exactly one entry, DISCARDED and without a session, because nothing
  // is stored for that account.
  EXPECT_TRUE(store->reconcile_staged_installs(std::nullopt).outcomes.empty());
  EXPECT_EQ(store->reconcile_staged_installs(kAccount).outcomes,
            (std::vector<ReconciledInstall>{{kAccount, std::nullopt, InstallOutcome::DISCARDED, std::nullopt}}));
  EXPECT_TRUE(fs::exists(folder(kOtherAccount) / "erase.pending"));
  EXPECT_EQ(vault_->text(entry(CustodyStore::account_prefix, kOtherAccount)), "kept as it is");
}

// ---- the lifecycle ----

class LifecycleTest : public StartupTest {
 protected:
  // Builds a lifecycle whose factories count their calls in the fixture. They capture this, so the
  // lifecycle must not outlive the test; the gate is captured by value and handed to each store
  // built.
  std::unique_ptr<CustodyStartupLifecycle> lifecycle(std::shared_ptr<Gate> gate = nullptr) {
    return std::make_unique<CustodyStartupLifecycle>(
        [this, gate](std::shared_ptr<security::KeyVault> vault) {
          ++stores_built_;
          last_store_ = std::make_shared<CountingStore>(std::move(vault), root(), gate);
          return last_store_;
        },
        CustodyStartupLifecycle::CoordinatorFactory{},
        [this] {
          ++vaults_opened_;
          return drain_vault_;
        });
  }

  std::shared_ptr<DrainVault> drain_vault_ = std::make_shared<DrainVault>();
  // The counters are atomic because the factories may run on the thread of a flight. last_store_
  // has no such protection: tests read it on the reconciling thread or after flight.get().
  std::atomic<int> vaults_opened_{0};
  std::atomic<int> stores_built_{0};
  std::shared_ptr<CountingStore> last_store_;
};

// The reference points into the argument. For a temporary result it lives only to the end of the
// full expression, so callers ask ready() at once or copy the value.
const Reconciliation& reconciliation_of(const std::optional<ReconcileResult>& result) {
  EXPECT_TRUE(result.has_value());
  EXPECT_TRUE(std::holds_alternative<Reconciliation>(result->outcome));
  return std::get<Reconciliation>(result->outcome);
}

TEST_F(LifecycleTest, NoAccountBuildsAndOpensNothing) {
  const auto life = lifecycle();
  EXPECT_FALSE(life->reconcile(std::nullopt).has_value());
  EXPECT_EQ(vaults_opened_, 0);
  EXPECT_EQ(stores_built_, 0);
  // The vault is opened lazily: with no account to reconcile neither factory is called, there is
  // no handle to give out, and drain has nothing to wait on.
  EXPECT_EQ(life->vault_handle(), nullptr);
  life->drain(std::chrono::seconds(1));
  EXPECT_TRUE(drain_vault_->drained.empty());
}

TEST_F(LifecycleTest, ReconcilesOncePerAccountAndHandsBackTheCallersId) {
  const auto life = lifecycle();
  std::string upper = kAccount;
  for (char& c : upper) c = static_cast<char>(std::toupper(c));
  const std::optional<ReconcileResult> first = life->reconcile(upper);
  // The result carries the id as the caller spelled it, although the memo treats both spellings as
  // one account: the reconcile with kAccount adds no enumeration.
  EXPECT_EQ(first->account_id, upper);
  EXPECT_TRUE(reconciliation_of(first).ready());
  EXPECT_TRUE(reconciliation_of(life->reconcile(kAccount)).ready());
  EXPECT_EQ(last_store_->enumerations(), 1);
  EXPECT_EQ(life->reconciled_store(kAccount), last_store_);
  EXPECT_EQ(life->reconciled_store(kOtherAccount), nullptr);
  // Another account: a fresh coordinator over the same store and vault.
  EXPECT_TRUE(reconciliation_of(life->reconcile(kOtherAccount)).ready());
  // Changing the account repeats the reconciliation but not the set-up: one store and one vault
  // serve both accounts, while the enumeration count goes from 1 to 2.
  EXPECT_EQ(stores_built_, 1);
  EXPECT_EQ(vaults_opened_, 1);
  EXPECT_EQ(last_store_->enumerations(), 2);
  EXPECT_EQ(life->vault_handle(), drain_vault_);
}

TEST_F(LifecycleTest, AnInvalidIdIsAPairWithItsCode) {
  const auto life = lifecycle();
  // Where the coordinator throws for a bad id, the lifecycle returns a result, with the id as
  // passed and the failure as its outcome.
  const std::optional<ReconcileResult> result = life->reconcile("not-an-account");
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(result->account_id, "not-an-account");
  EXPECT_EQ(std::get<CustodyFailure>(result->outcome), CustodyFailure::INVALID_ACCOUNT_ID);
}

TEST_F(LifecycleTest, ANotReadyResultIsReturnedUnchangedUntilRelease) {
  leave_unresolved_evidence();
  const auto life = lifecycle();
  const Reconciliation first = reconciliation_of(life->reconcile(kAccount));
  EXPECT_FALSE(first.ready());
  fs::remove(folder() / "pending_promote.json");
  EXPECT_EQ(reconciliation_of(life->reconcile(kAccount)), first);
  life->release(kAccount);
  EXPECT_TRUE(reconciliation_of(life->reconcile(kAccount)).ready());
  // The count starts at zero for each store, so 2 shows that release dropped the remembered result
  // but kept the store.
  EXPECT_EQ(last_store_->enumerations(), 2);
}

TEST_F(LifecycleTest, ASecondReconcileWhileOneRunsReturnsNothingAtOnce) {
  const auto gate = std::make_shared<Gate>();
  const auto life = lifecycle(gate);
  auto flight = std::async(std::launch::async, [&] { return life->reconcile(kAccount); });
  // Without this wait the second reconcile could start before the flight and take its place.
  gate->wait_until_reached();
  EXPECT_FALSE(life->reconcile(kAccount).has_value());
  EXPECT_FALSE(life->reconcile(kOtherAccount).has_value());
  // The lifecycle's own calls do not wait behind the flight.
  EXPECT_EQ(life->vault_handle(), drain_vault_);
  // A negative timeout reaches the vault as zero: the expected list holds one value-initialised
  // duration.
  life->drain(std::chrono::milliseconds(-5));
  EXPECT_EQ(drain_vault_->drained, (std::vector<std::chrono::steady_clock::duration>{{}}));
  // Must come before flight.get(), which would otherwise wait for ever on a reconciliation parked
  // at the gate.
  gate->open();
  EXPECT_TRUE(reconciliation_of(flight.get()).ready());
}

TEST_F(LifecycleTest, AReleaseDuringTheFlightDropsItsResult) {
  for (const bool everyone : {false, true}) {
    SCOPED_TRACE(everyone ? "release of every account" : "release of the account");
    const auto gate = std::make_shared<Gate>();
    const auto life = lifecycle(gate);
    auto flight = std::async(std::launch::async, [&] { return life->reconcile(kAccount); });
    gate->wait_until_reached();
    if (everyone) {
      life->release();
    } else {
      life->release(kAccount);
    }
    gate->open();
    // The reconciliation itself finished, but the release came first, so the caller gets no result
    // and no store is offered for the account.
    EXPECT_FALSE(flight.get().has_value());
    EXPECT_EQ(life->reconciled_store(kAccount), nullptr);
    const std::shared_ptr<security::KeyVault> handle = life->vault_handle();
    EXPECT_EQ(handle, drain_vault_);
    EXPECT_TRUE(reconciliation_of(life->reconcile(kAccount)).ready());
    // The dropped flight had already counted one enumeration on its store. A count of 1 here
    // therefore belongs to a second store, while the vault handle stays the same one across the
    // release.
    EXPECT_EQ(last_store_->enumerations(), 1);
    EXPECT_EQ(life->vault_handle(), handle);
  }
}

TEST_F(LifecycleTest, AFailureMemoisesNothingButKeepsTheVault) {
  int calls = 0;
  CustodyStartupLifecycle life(
      [&](std::shared_ptr<security::KeyVault>) -> std::shared_ptr<CustodyStore> {
        // Fails only the first call. The vault is opened before the store is built, so the handle
        // exists after this failure, and the second reconcile succeeds with vaults_opened_ still
        // at 1.
        if (++calls == 1) throw std::runtime_error("no store this time");
        return std::make_shared<CountingStore>(drain_vault_, root());
      },
      {},
      [this] {
        ++vaults_opened_;
        return drain_vault_;
      });
  EXPECT_EQ(std::get<CustodyFailure>(life.reconcile(kAccount)->outcome), CustodyFailure::STORAGE_FAILURE);
  EXPECT_EQ(life.vault_handle(), drain_vault_);
  EXPECT_EQ(life.reconciled_store(kAccount), nullptr);
  EXPECT_TRUE(reconciliation_of(life.reconcile(kAccount)).ready());
  EXPECT_EQ(vaults_opened_, 1);
}

TEST_F(LifecycleTest, DrainWaitsOnTheOpenedVaultOnly) {
  const auto life = lifecycle();
  life->drain(std::chrono::seconds(3));
  EXPECT_TRUE(drain_vault_->drained.empty());
  life->reconcile(kAccount);
  life->drain(std::chrono::seconds(3));
  life->drain(std::chrono::seconds(-3));
  // Two entries for three calls: the drain before the first reconcile found no opened vault, 3
  // seconds passed through unchanged, and -3 seconds became zero.
  EXPECT_EQ(drain_vault_->drained, (std::vector<std::chrono::steady_clock::duration>{std::chrono::seconds(3), {}}));
}

TEST_F(LifecycleTest, PrintsOnlyItsClassName) {
  std::ostringstream out;
  // The temporary unique_ptr lives until the end of this statement, so the lifecycle still exists
  // while it is printed.
  out << *lifecycle();
  EXPECT_EQ(out.str(), "<CustodyStartupLifecycle>");
}

TEST_F(LifecycleTest, TheDefaultStoreFactorySeesOnlyTheActiveAccount) {
  const std::shared_ptr<CustodyStore> store = default_store_factory(vault_);
  // The factory returns the base type, so the cast is what shows that the store enumerates by the
  // active account only.
  EXPECT_NE(dynamic_cast<ActiveAccountCustodyStore*>(store.get()), nullptr);
  EXPECT_EQ(store->vault(), vault_);
}

}  // namespace
}  // namespace elvarin::custody
