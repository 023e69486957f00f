// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "core/error.h"
#include "ui/window/main_window_save_order.h"

namespace elvarin::ui {
namespace {

// A writer that holds the first write it is given inside the order's lock
// until released, so the second arrives while the first is being written.
class GatedWriter {
 public:
  void write(const core::AppConfig& record) {
    std::unique_lock lock(mutex_);
    if (!entered_) {
      entered_ = true;
      changed_.notify_all();
      changed_.wait(lock, [this] { return released_; });
      if (fail_first) throw core::OSError("Read-only file system", 30);
    }
    written.push_back(record.auth_email.value_or(""));
  }
  void wait_entered() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return entered_; });
  }
  void release() {
    std::lock_guard lock(mutex_);
    released_ = true;
    changed_.notify_all();
  }

  bool fail_first = false;
  std::vector<std::string> written;

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool entered_ = false;
  bool released_ = false;
};

core::AppConfig record_named(const char* name) {
  core::AppConfig record;
  record.auth_email = name;
  return record;
}

// Two copies taken in order on one thread, "older" then "newer"; each is
// written on a thread of its own, in the order given. "unplaced" stands for
// a copy another thread kept of its own, written outside the order; "lent"
// for the older copy saved by a worker's step at the place lent to it.
struct ArrivalCase {
  const char* name;
  const char* first;
  const char* second;
  bool first_fails;
  std::vector<std::string> written;
  // What each save answered, first then second (unplaced ones answer yes).
  bool first_written;
  bool second_written;
  friend void PrintTo(const ArrivalCase& c, std::ostream* out) { *out << c.name; }
};

class ConfigSaveOrderTest : public ::testing::TestWithParam<ArrivalCase> {};

TEST_P(ConfigSaveOrderTest, AnOlderCopyNeverLandsAfterANewerOne) {
  const ArrivalCase& c = GetParam();
  GatedWriter writer;
  writer.fail_first = c.first_fails;
  ConfigSaveOrder order([&writer](const core::AppConfig& record) { writer.write(record); });
  const std::uint64_t older = order.take_place();
  const std::uint64_t newer = order.take_place();
  const auto save = [&](const std::string& name, std::optional<bool>& answer) {
    try {
      if (name == "unplaced") {
        order.save_unplaced(record_named("unplaced"));
        answer = true;
      } else if (name == "lent") {
        const ConfigSaveOrder::LentPlace lent(order, older);
        answer = order.save_on_worker(record_named("lent"));
      } else {
        answer = order.save(name == "older" ? older : newer, record_named(name.c_str()));
      }
    } catch (const core::OSError&) {
      answer.reset();
    }
  };
  std::optional<bool> first_answer;
  std::optional<bool> second_answer;
  std::thread first([&] { save(c.first, first_answer); });
  writer.wait_entered();
  std::thread second([&] { save(c.second, second_answer); });
  writer.release();
  first.join();
  second.join();

  EXPECT_EQ(writer.written, c.written);
  if (c.first_fails) {
    EXPECT_FALSE(first_answer.has_value()) << "the failed write raised";
  } else {
    EXPECT_EQ(first_answer, c.first_written);
  }
  EXPECT_EQ(second_answer, c.second_written);
}

INSTANTIATE_TEST_SUITE_P(
    Arrivals, ConfigSaveOrderTest,
    ::testing::Values(
        ArrivalCase{"InTheirOrder", "older", "newer", false, {"older", "newer"}, true, true},
        ArrivalCase{"TheNewerFirstDropsTheOlder", "newer", "older", false, {"newer"}, true, false},
        // Its place stays open: the older copy is still newer than what is on disk.
        ArrivalCase{"AFailedNewerWriteDropsNothing", "newer", "older", true, {"older"}, false, true},
        ArrivalCase{"AnUnplacedWriteDropsNoPlacedOne", "unplaced", "older", false, {"unplaced", "older"}, true, true},
        ArrivalCase{"AnUnplacedWriteIsNeverDropped", "newer", "unplaced", false, {"newer", "unplaced"}, true, true},
        ArrivalCase{"ALentPlaceOrdersAWorkersSave", "newer", "lent", false, {"newer"}, true, false},
        ArrivalCase{"ALentPlaceWritesInItsTurn", "lent", "newer", false, {"lent", "newer"}, true, true}),
    [](const ::testing::TestParamInfo<ArrivalCase>& info) { return std::string(info.param.name); });

// A copy merged over the window's record is merged over what the last
// placed save wrote: a dropped or unplaced write is not the window's record.
TEST(ConfigSaveOrderMergeTest, AMergedSaveIsGivenWhatTheLastPlacedSaveWrote) {
  std::vector<std::string> written;
  ConfigSaveOrder order([&](const core::AppConfig& record) { written.push_back(record.auth_email.value_or("")); });
  std::vector<std::string> seen;
  const auto merged = [&] {
    order.save_merged([&](const core::AppConfig* last) {
      seen.push_back(last != nullptr ? last->auth_email.value_or("") : "none");
      return ConfigSaveOrder::MergedSave{record_named("merged"), {}};
    });
  };
  merged();
  const std::uint64_t older = order.take_place();
  const std::uint64_t newer = order.take_place();
  ASSERT_TRUE(order.save(newer, record_named("newer")));
  merged();
  ASSERT_FALSE(order.save(older, record_named("older")));
  order.save_unplaced(record_named("unplaced"));
  merged();

  EXPECT_EQ(seen, (std::vector<std::string>{"none", "newer", "newer"}));
  EXPECT_EQ(written, (std::vector<std::string>{"merged", "newer", "merged", "unplaced", "merged"}));
}

// A marker a merged save raised stays raised in the window's placed saves
// (a setting saved while an erasure runs) until the window's record holds
// the merging pass's end; copies taken before that end still raise it.
TEST(ConfigSaveOrderMergeTest, AMarkerAMergedSaveRaisedStaysOnDiskUntilTheRecordHoldsIt) {
  std::vector<core::AppConfig> written;
  ConfigSaveOrder order([&](const core::AppConfig& record) { written.push_back(record); });
  const auto merged = [&](ConfigSaveOrder::RaisedMarkers raised) {
    order.save_merged([&](const core::AppConfig*) {
      core::AppConfig record = record_named("pass");
      record.cache_cleanup_pending = raised.cleanup;
      record.sync_baseline_pending = raised.baseline;
      return ConfigSaveOrder::MergedSave{record, raised};
    });
  };
  core::AppConfig window = record_named("window");
  window.sync_cursor = "cursor-7";
  const auto placed = [&](std::uint64_t place) {
    EXPECT_TRUE(order.save(place, window));
    return written.back();
  };

  EXPECT_FALSE(placed(order.take_place()).cache_cleanup_pending);
  merged({true, true});
  core::AppConfig during = placed(order.take_place());
  EXPECT_EQ(during.auth_email, "window");
  EXPECT_TRUE(during.cache_cleanup_pending);
  EXPECT_TRUE(during.sync_baseline_pending);
  EXPECT_FALSE(during.sync_cursor.has_value());

  // The erasure finished: the pass lowered the clean-up marker again.
  merged({false, true});
  during = placed(order.take_place());
  EXPECT_FALSE(during.cache_cleanup_pending);
  EXPECT_TRUE(during.sync_baseline_pending);

  // Taken before the end, written after it: the copy lacks the marker.
  const std::uint64_t late = order.take_place();
  order.merged_saves_ended();
  order.save_unplaced(window);  // an unplaced write never raises
  EXPECT_FALSE(written.back().sync_baseline_pending);
  EXPECT_TRUE(order.save(late, window));
  EXPECT_TRUE(written.back().sync_baseline_pending);
  const core::AppConfig after = placed(order.take_place());
  EXPECT_FALSE(after.sync_baseline_pending);
  EXPECT_EQ(after.sync_cursor, "cursor-7");

  // The merge is given the window's copy as it was handed over, not raised.
  order.save_merged([&](const core::AppConfig* last) {
    EXPECT_TRUE(last != nullptr && !last->sync_baseline_pending && last->sync_cursor == "cursor-7");
    return ConfigSaveOrder::MergedSave{*last, {}};
  });
}

}  // namespace
}  // namespace elvarin::ui
