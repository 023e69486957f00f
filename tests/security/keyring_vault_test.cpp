// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "security/keyring_vault.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "support/fault_keyring_backend.h"

namespace elvarin::security {
namespace {

using namespace std::chrono_literals;
using test_support::FaultKeyringBackend;

// Short stand-ins for the 2 s / 5 s limits.
constexpr auto kRead = 150ms;
// Leaves 250 ms between the two limits, room for a write that outlasts the read limit and still
// finishes in time.
constexpr auto kWrite = 400ms;
// Upper bound for waits that should succeed; it is long so that a slow machine does not fail them.
constexpr auto kLong = 10s;

// Returns the status of the expected failure. A call that does not throw is recorded as a test
// failure and gives 0, which matches none of the statuses expected here; other exception types
// pass through.
int unavailable_status(const std::function<void()>& call) {
  try {
    call();
  } catch (const KeyVaultUnavailable& e) {
    return e.status();
  }
  ADD_FAILURE() << "expected KeyVaultUnavailable";
  return 0;
}

class KeyringVaultTest : public ::testing::Test {
 protected:
  // Declared before vault_, because members are built in declaration order and the vault takes
  // this pointer. Sharing it lets a test steer the store and look into it behind the vault's back.
  std::shared_ptr<FaultKeyringBackend> backend_ = std::make_shared<FaultKeyringBackend>();
  KeyringVault vault_{"Elvarin", kRead, kWrite, backend_};
};

TEST_F(KeyringVaultTest, StoresReadsReplacesAndDeletesUnderItsService) {
  EXPECT_FALSE(vault_.get_secret("session").has_value());
  vault_.set_secret("session", "first");
  vault_.set_secret("session", "second");
  // Asks the store directly, which shows the service and name the vault really used.
  EXPECT_EQ(backend_->stored("Elvarin", "session"), "second");
  ASSERT_TRUE(vault_.get_secret("session").has_value());
  EXPECT_EQ(vault_.get_secret("session")->text(), "second");
  vault_.delete_secret("session");
  EXPECT_FALSE(vault_.get_secret("session").has_value());
  vault_.delete_secret("never-stored");  // a missing entry is not a failure
}

TEST_F(KeyringVaultTest, EmptyValueIsStoredNotAbsent) {
  vault_.set_secret("marker", "");
  const auto value = vault_.get_secret("marker");
  ASSERT_TRUE(value.has_value());
  EXPECT_EQ(value->text(), "");
}

TEST_F(KeyringVaultTest, BackendFailureInTimeReachesTheCallerUnchanged) {
  backend_->fail_with(std::make_exception_ptr(KeyVaultInteractionRequired()));
  EXPECT_THROW(vault_.get_secret("session"), KeyVaultInteractionRequired);
  // 1312 has to arrive as it is, not replaced by -1, the status of a timeout.
  backend_->fail_with(std::make_exception_ptr(KeyVaultUnavailable(1312)));
  EXPECT_EQ(unavailable_status([&] { vault_.set_secret("session", "v"); }), 1312);
  EXPECT_EQ(unavailable_status([&] { vault_.delete_secret("session"); }), 1312);
  // With the fault gone the next call works at once: a failure reported in time does not block the
  // lane as a timeout does.
  backend_->fail_with(nullptr);
  EXPECT_FALSE(vault_.get_secret("session").has_value());
}

TEST_F(KeyringVaultTest, StuckReadTimesOutThenLaterCallsFailFastUntilItReturns) {
  vault_.set_secret("session", "token");
  backend_->hold();
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(unavailable_status([&] { vault_.get_secret("session"); }), -1);
  EXPECT_GE(std::chrono::steady_clock::now() - started, kRead);
  // Counted after the timeout, so the three refused calls below can be shown to add nothing.
  const int calls_so_far = backend_->calls();

  // Latched: fails at once, never reaching the store, whatever the kind.
  EXPECT_EQ(unavailable_status([&] { vault_.get_secret("session"); }), -1);
  EXPECT_EQ(unavailable_status([&] { vault_.set_secret("session", "x"); }), -1);
  EXPECT_EQ(unavailable_status([&] { vault_.delete_secret("session"); }), -1);
  EXPECT_EQ(backend_->calls(), calls_so_far);
  // A zero wait only looks: the stuck call still occupies the lane although its caller has already
  // failed.
  EXPECT_FALSE(vault_.drain(0ms));

  // The stuck call returns: its late secret goes to nobody, the lane is
  // free again and the next read works.
  backend_->release();
  EXPECT_TRUE(vault_.drain(kLong));
  const auto value = vault_.get_secret("session");
  ASSERT_TRUE(value.has_value());
  EXPECT_EQ(value->text(), "token");
  // The write of "x" was refused while latched and must not turn up later.
  EXPECT_EQ(backend_->stored("Elvarin", "session"), "token");
}

struct TimeoutCase {
  const char* operation;
  std::function<void(KeyVault&)> call;
};

// GoogleTest finds this overload by argument type and prints the operation name for a failing
// case.
void PrintTo(const TimeoutCase& c, std::ostream* out) { *out << c.operation; }

class KeyringVaultTimeoutTest : public KeyringVaultTest, public ::testing::WithParamInterface<TimeoutCase> {};

TEST_P(KeyringVaultTimeoutTest, StuckCallFailsWithTimeoutStatusAfterItsOwnLimit) {
  backend_->hold();
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(unavailable_status([&] { GetParam().call(vault_); }), -1);
  const auto waited = std::chrono::steady_clock::now() - started;
  const bool is_read = std::string(GetParam().operation) == "read";
  // Only "read" has the 150 ms limit; write and delete both wait the 400 ms one.
  EXPECT_GE(waited, is_read ? kRead : kWrite);
  backend_->release();
  EXPECT_TRUE(vault_.drain(kLong));
}

TEST_P(KeyringVaultTimeoutTest, SlowCallWithinItsLimitSucceeds) {
  backend_->hold();
  std::thread releaser([&] {
    // Releasing only after the call has arrived makes sure that it was really held; the main
    // thread is blocked inside that call, so another thread must do this.
    backend_->wait_for_calls(1);
    backend_->release();
  });
  EXPECT_NO_THROW(GetParam().call(vault_));
  releaser.join();
}

INSTANTIATE_TEST_SUITE_P(Operations, KeyringVaultTimeoutTest,
                         ::testing::Values(TimeoutCase{"read", [](KeyVault& v) { v.get_secret("n"); }},
                                           TimeoutCase{"write", [](KeyVault& v) { v.set_secret("n", "value"); }},
                                           TimeoutCase{"delete", [](KeyVault& v) { v.delete_secret("n"); }}),
                         [](const auto& info) { return std::string(info.param.operation); });

TEST_F(KeyringVaultTest, WriteLimitIsLongerThanReadLimit) {
  // A write still running past the read limit is not cut off by it.
  backend_->hold();
  std::thread releaser([&] {
    backend_->wait_for_calls(1);
    // Releases at about 200 ms, past the 150 ms read limit and well inside the 400 ms write limit.
    std::this_thread::sleep_for(kRead + 50ms);  // the delay under test
    backend_->release();
  });
  EXPECT_NO_THROW(vault_.set_secret("n", "value"));
  releaser.join();
}

TEST_F(KeyringVaultTest, SecondCallerWaitsForTheFirstAndBothSucceedInTime) {
  vault_.set_secret("session", "token");
  // Uses 10 s limits, so neither reader can time out while it waits for the other.
  KeyringVault vault("Elvarin", kLong, kLong, backend_);
  backend_->hold();
  std::atomic<int> succeeded = 0;
  auto reader = [&] {
    if (auto value = vault.get_secret("session"); value && value->text() == "token") {
      ++succeeded;
    }
  };
  std::thread first(reader);
  backend_->wait_for_calls(2);  // the set above was call 1
  std::thread second(reader);
  // The second reader may or may not be queued by now; both must succeed in either order.
  backend_->release();
  first.join();
  second.join();
  EXPECT_EQ(succeeded, 2);
  // Two threads called, yet the store never saw more than one call at a time.
  EXPECT_EQ(backend_->max_in_flight(), 1);
}

TEST_F(KeyringVaultTest, CallerWhoseDeadlinePassesWhileQueuedFailsWithoutReachingTheStore) {
  // A slow write (long limit) holds the lane; a read queued behind it gives
  // up at its own, shorter limit.
  KeyringVault vault("Elvarin", kRead, kLong, backend_);
  backend_->hold();
  std::thread writer([&] { vault.set_secret("a", "value"); });
  backend_->wait_for_calls(1);
  EXPECT_EQ(unavailable_status([&] { vault.get_secret("a"); }), -1);
  // Still only the write: the read gave up in the queue and was not passed on.
  EXPECT_EQ(backend_->calls(), 1);
  backend_->release();
  writer.join();
  // Not latched by the queued caller: the lane works normally.
  EXPECT_EQ(vault.get_secret("a")->text(), "value");
}

TEST_F(KeyringVaultTest, DrainIsTrueWhenIdleAndTreatsNegativeAsZero) {
  EXPECT_TRUE(vault_.drain(0ms));
  EXPECT_TRUE(vault_.drain(-5s));
  backend_->hold();
  // The read is bound to time out because the store stays held. The helper catches that exception,
  // which would otherwise end the process from inside the thread.
  std::thread caller([&] { (void)unavailable_status([&] { vault_.get_secret("n"); }); });
  backend_->wait_for_calls(1);
  EXPECT_FALSE(vault_.drain(-5s));
  // Joining before the release guarantees that the caller has timed out, so the last drain waits
  // for a call nobody is waiting on any more.
  caller.join();
  backend_->release();
  EXPECT_TRUE(vault_.drain(kLong));
}

TEST(KeyringVaultLifetimeTest, StuckCallMayOutliveItsVault) {
  auto backend = std::make_shared<FaultKeyringBackend>();
  backend->hold();
  {
    KeyringVault vault("Elvarin", kRead, kWrite, backend);
    EXPECT_EQ(unavailable_status([&] { vault.set_secret("n", "secret"); }), -1);
  }
  // The lane thread finishes after the vault is gone; it must touch only
  // what it owns (the sanitizers watch this).
  backend->release();
  // No vault is left to drain, so the test waits on the store itself.
  backend->wait_until_idle();
  // A timed-out write can still take effect: status -1 says that no answer came in time, not that
  // nothing was stored.
  EXPECT_EQ(backend->stored("Elvarin", "n"), "secret");
}

}  // namespace
}  // namespace elvarin::security
