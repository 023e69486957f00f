// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "window_logic/account_binding.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>

#include "window_logic/account_fence.h"

namespace elvarin::window_logic {
namespace {

constexpr const char* kAccount = "0190f4c2-5b7e-7a10-8000-000000000001";
constexpr const char* kService = "https://api.elvarin.app";

core::AppConfig bound_config() {
  core::AppConfig config;
  config.server_url = "https://API.elvarin.app/";
  config.cache_owner_id = kAccount;
  return config;
}

struct CurrencyCase {
  const char* name;
  std::function<void(core::AppConfig&)> change;
  std::string expected_account = kAccount;
  std::string expected_service = kService;
  bool runtime_boundary_pending = false;
  bool current = false;
};

void PrintTo(const CurrencyCase& c, std::ostream* out) { *out << c.name; }

class BindingCurrencyTest : public ::testing::TestWithParam<CurrencyCase> {};

TEST_P(BindingCurrencyTest, HoldsOnlyWhileEverythingMatches) {
  const auto& c = GetParam();
  core::AppConfig config = bound_config();
  if (c.change) c.change(config);
  EXPECT_EQ(account_binding_is_current(config, c.expected_account, c.expected_service, c.runtime_boundary_pending),
            c.current);
  // The snapshot agrees with the test on the configuration's own pair.
  const auto snapshot = current_account_binding(config, c.runtime_boundary_pending);
  if (c.current) {
    ASSERT_TRUE(snapshot);
    EXPECT_EQ(*snapshot, (AccountBinding{kAccount, kService}));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BindingCurrencyTest,
    ::testing::Values(
        CurrencyCase{.name = "unchanged", .current = true},
        CurrencyCase{.name = "same_service_written_differently",
                     .change = [](auto& c) { c.server_url = "HTTPS://api.elvarin.app//?x#y"; },
                     .current = true},
        CurrencyCase{.name = "empty_expected_account", .expected_account = ""},
        CurrencyCase{.name = "empty_expected_service", .expected_service = ""},
        CurrencyCase{.name = "runtime_boundary_pending", .runtime_boundary_pending = true},
        CurrencyCase{.name = "cleanup_pending", .change = [](auto& c) { c.cache_cleanup_pending = true; }},
        CurrencyCase{.name = "transition_pending",
                     .change = [](auto& c) { c.authentication_transition_pending = true; }},
        CurrencyCase{.name = "other_owner", .change = [](auto& c) { c.cache_owner_id = "someone-else"; }},
        CurrencyCase{.name = "owner_case_differs",
                     .change = [](auto& c) { c.cache_owner_id = "0190F4C2-5B7E-7A10-8000-000000000001"; }},
        CurrencyCase{.name = "no_owner", .change = [](auto& c) { c.cache_owner_id.reset(); }},
        CurrencyCase{.name = "other_service", .change = [](auto& c) { c.server_url = "https://eu.elvarin.app"; }},
        CurrencyCase{.name = "service_without_scheme", .change = [](auto& c) { c.server_url = "api.elvarin.app"; }},
        CurrencyCase{.name = "service_without_host", .change = [](auto& c) { c.server_url = "https://"; }}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(CurrentAccountBindingTest, AbsentWithoutAUsableOwnerOrService) {
  core::AppConfig config = bound_config();
  config.cache_owner_id = "";
  EXPECT_FALSE(current_account_binding(config, false));
  config = bound_config();
  config.server_url = "not a url";
  EXPECT_FALSE(current_account_binding(config, false));
  config = bound_config();
  config.server_url = "https://user@api.elvarin.app";
  EXPECT_FALSE(current_account_binding(config, false));
}

class AccountFenceTest : public ::testing::Test {
 protected:
  core::AppConfig config_ = bound_config();
  AccountFence fence_{config_};
};

TEST_F(AccountFenceTest, NoSnapshotUntilTheBoundaryIsSettled) {
  // A window starts with content hidden, so nothing is current yet.
  EXPECT_TRUE(fence_.cache_boundary_pending());
  EXPECT_FALSE(fence_.snapshot());
  fence_.set_cache_boundary_pending(false);
  EXPECT_EQ(fence_.snapshot(), (AccountBinding{kAccount, kService}));
  fence_.set_cache_boundary_pending(true);
  EXPECT_FALSE(fence_.snapshot());
}

TEST_F(AccountFenceTest, ABindingSurvivesSignInOfTheSameAccountOnly) {
  fence_.set_cache_boundary_pending(false);
  const auto binding = *fence_.snapshot();
  const auto still_current = [&] {
    std::lock_guard guard(fence_.lock());
    return fence_.worker_binding_is_current(binding.account_id, binding.service_url);
  };

  // Sign-out: the owner is forgotten and content hidden.
  config_.cache_owner_id.reset();
  fence_.set_cache_boundary_pending(true);
  EXPECT_FALSE(still_current());
  // The same account signs in again at the same service.
  config_.cache_owner_id = kAccount;
  fence_.set_cache_boundary_pending(false);
  EXPECT_TRUE(still_current());
  // Another account takes its place.
  config_.cache_owner_id = "0190f4c2-5b7e-7a10-8000-000000000002";
  EXPECT_FALSE(still_current());
}

TEST_F(AccountFenceTest, TheLockIsReentrantForAHolderTakingASnapshot) {
  fence_.set_cache_boundary_pending(false);
  std::lock_guard outer(fence_.lock());
  EXPECT_TRUE(fence_.snapshot());
}

// An erasure may hold the lock on a worker for seconds: readers on other
// threads get the binding as it was instead of waiting, and see the
// holder's change once it lets go.
TEST_F(AccountFenceTest, ReadersDoNotWaitForAnotherThreadsHolder) {
  fence_.set_cache_boundary_pending(false);
  std::mutex step_mutex;
  std::condition_variable step;
  int stage = 0;
  std::thread holder([&] {
    std::lock_guard guard(fence_.lock());
    config_.cache_owner_id.reset();
    {
      std::lock_guard lock(step_mutex);
      stage = 1;
    }
    step.notify_all();
    std::unique_lock lock(step_mutex);
    step.wait(lock, [&] { return stage == 2; });
    fence_.set_cache_boundary_pending(true);
  });
  {
    std::unique_lock lock(step_mutex);
    step.wait(lock, [&] { return stage == 1; });
  }
  // The holder is mid-change: what was current before it took the lock.
  EXPECT_EQ(fence_.snapshot(), (AccountBinding{kAccount, kService}));
  EXPECT_FALSE(fence_.cache_boundary_pending());
  {
    std::lock_guard lock(step_mutex);
    stage = 2;
  }
  step.notify_all();
  holder.join();
  EXPECT_FALSE(fence_.snapshot());
  EXPECT_TRUE(fence_.cache_boundary_pending());
}

}  // namespace
}  // namespace elvarin::window_logic
