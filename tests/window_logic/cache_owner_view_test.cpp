// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "window_logic/cache_owner_view.h"

#include <gtest/gtest.h>

#include <array>
#include <latch>
#include <optional>
#include <string>
#include <thread>

namespace elvarin::window_logic {
namespace {

// Long enough that a torn copy could not pass for one of the others.
const std::array<std::optional<std::string>, 3> kOwners = {
    std::optional<std::string>("0190f4c2-5b7e-7a10-8000-000000000001-first-account"),
    std::nullopt,
    std::optional<std::string>("0190f4c2-5b7e-7a10-8000-000000000002-second-account-with-a-longer-id"),
};

bool is_known(const std::optional<std::string>& owner) {
  for (const auto& known : kOwners) {
    if (owner == known) return true;
  }
  return false;
}

TEST(CacheOwnerViewTest, ReadsTheLastPublishedOwnerSignedOutIncluded) {
  CacheOwnerView view(kOwners[0]);
  EXPECT_EQ(view.read(), kOwners[0]);
  view.publish(std::nullopt);
  EXPECT_EQ(view.read(), std::nullopt);
  view.publish(kOwners[2]);
  EXPECT_EQ(view.read(), kOwners[2]);
}

// A worker reads while the owning thread signs in, out and in again: each
// read is a whole published value, and the last one is seen after the join.
TEST(CacheOwnerViewTest, WorkerReadsWholeValuesWhileTheOwnerChanges) {
  CacheOwnerView view(kOwners[0]);
  std::latch started(1);
  bool all_known = true;
  std::thread worker([&] {
    started.count_down();
    for (int i = 0; i < 20000; ++i) {
      if (!is_known(view.read())) all_known = false;
    }
  });
  started.wait();
  for (int round = 0; round < 2000; ++round) view.publish(kOwners[static_cast<std::size_t>(round) % kOwners.size()]);
  view.publish(kOwners[2]);
  worker.join();
  EXPECT_TRUE(all_known);
  EXPECT_EQ(view.read(), kOwners[2]);
}

}  // namespace
}  // namespace elvarin::window_logic
