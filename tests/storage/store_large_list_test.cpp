// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
// A list large enough that its rows are opened on several threads: every
// row exactly once, in the list's order, the unreadable ones left out and
// counted as a list on one thread does.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <memory>
#include <ostream>
#include <set>

#include "storage/row_workers.h"
#include "store_test_support.h"

namespace elvarin::storage {
namespace {

struct RowsCase {
  std::size_t count;
  unsigned threads;
  std::uint64_t bytes_per_row;  // what each published row holds
  friend void PrintTo(const RowsCase& c, std::ostream* os) {
    *os << c.count << " rows of " << c.bytes_per_row << " bytes on " << c.threads;
  }
};

class RowPipelineTest : public ::testing::TestWithParam<RowsCase> {
 protected:
  void SetUp() override { runs_ = std::make_unique<std::atomic<int>[]>(GetParam().count + 1); }
  std::function<void(std::size_t)> counter() {
    return [this](std::size_t i) { runs_[i].fetch_add(1); };
  }
  std::unique_ptr<std::atomic<int>[]> runs_;
};

// Rows published one by one, as a list reads them: each is worked on
// exactly once, and none that was not published.
TEST_P(RowPipelineTest, WorksOnEveryPublishedRowExactlyOnce) {
  const RowsCase& c = GetParam();
  RowPipeline pipeline(c.threads, counter());
  for (std::size_t i = 1; i <= c.count; ++i) pipeline.publish(i, i * c.bytes_per_row);
  pipeline.finish();
  for (std::size_t i = 0; i < c.count; ++i) EXPECT_EQ(runs_[i].load(), 1) << "row " << i;
  EXPECT_EQ(runs_[c.count].load(), 0);
}

// A read that fails midway leaves the pipeline without finish(): the
// helpers stop, and no row is worked on twice or past what was published.
TEST_P(RowPipelineTest, StopsWhenDroppedMidway) {
  const RowsCase& c = GetParam();
  const std::size_t published = c.count / 2;
  {
    RowPipeline pipeline(c.threads, counter());
    for (std::size_t i = 1; i <= published; ++i) pipeline.publish(i, i * c.bytes_per_row);
  }
  for (std::size_t i = 0; i <= c.count; ++i) {
    EXPECT_LE(runs_[i].load(), i < published ? 1 : 0) << "row " << i;
  }
}

INSTANTIATE_TEST_SUITE_P(Counts, RowPipelineTest,
                         ::testing::Values(RowsCase{0, 4, 1 << 20}, RowsCase{1, 4, 1 << 20}, RowsCase{7, 1, 1 << 20},
                                           RowsCase{7, 4, 1 << 20}, RowsCase{5000, 3, 4096}, RowsCase{300, 4, 16}),
                         [](const auto& info) {
                           return "rows_" + std::to_string(info.param.count) + "_of_" +
                                  std::to_string(info.param.bytes_per_row) + "_on_" +
                                  std::to_string(info.param.threads);
                         });

TEST(RowThreadsTest, SmallListsStayOnOneThread) { EXPECT_EQ(row_threads(1024), 1u); }

// Damaged rows: a byte appended (the row fails authentication), or a
// payload that authenticates but is not a meeting. Short rows hold a few
// segments among long ones, so a thread opens a short payload after a long
// one in the same buffer.
struct LargeListCase {
  const char* name;
  std::set<int> flipped;
  std::set<int> not_a_meeting;
  std::set<int> short_rows = {};
  friend void PrintTo(const LargeListCase& c, std::ostream* os) { *os << c.name; }
};

constexpr int kMeetings = 40;

// About 130 KB of transcript a meeting, 5 MB in all: past the size a list
// opens on one thread.
core::Meeting long_meeting(int m) {
  core::Meeting meeting = make_meeting(fmt::format("m-{:03}", m), fmt::format("2026-03-{:02}T10:00:00Z", 1 + m % 28),
                                       fmt::format("Planning {}", m));
  meeting.transcript.segments.clear();
  for (int s = 0; s < 900; ++s) {
    meeting.transcript.segments.emplace_back(s % 2 ? "You" : "Remote", s * 4.0, s * 4.0 + 3.5,
                                             fmt::format("Meeting {} turn {} reviews the budget and the roadmap for "
                                                         "the next quarter with the whole team",
                                                         m, s));
  }
  return meeting;
}

class StoreLargeListTest : public ::testing::TestWithParam<LargeListCase> {
 protected:
  StoreFixture fixture_;
};

TEST_P(StoreLargeListTest, LeavesOutTheDamagedRowsAndKeepsTheOrder) {
  std::vector<core::Meeting> saved;
  {
    auto store = fixture_.open();
    for (int m = 0; m < kMeetings; ++m) {
      saved.push_back(long_meeting(m));
      if (GetParam().short_rows.count(m)) saved.back().transcript.segments.resize(2);
      store->save(saved.back());
    }
  }
  {
    sqlite::Connection connection(fixture_.db(), sqlite::OpenMode::kReadWrite);
    for (const int m : GetParam().flipped) {
      connection.prepare("UPDATE meetings SET payload = CAST(payload AS BLOB) || x'00' WHERE id = ?1")
          .bind(1, saved[static_cast<std::size_t>(m)].id)
          .run();
    }
    for (const int m : GetParam().not_a_meeting) {
      const std::string& id = saved[static_cast<std::size_t>(m)].id;
      const auto nonce = security::random_bytes(12);
      const auto sealed = security::aes_gcm_seal(vault_key(fixture_.vault()).bytes(), nonce, id, "[1, 2]");
      connection.prepare("UPDATE meetings SET nonce = ?1, payload = ?2 WHERE id = ?3")
          .bind(1, std::span<const std::byte>(nonce))
          .bind(2, std::span<const std::byte>(sealed))
          .bind(3, id)
          .run();
    }
  }
  // Newest first, then by id descending.
  std::vector<const core::Meeting*> expected;
  for (const core::Meeting& meeting : saved) {
    const int m = static_cast<int>(&meeting - saved.data());
    if (!GetParam().flipped.count(m) && !GetParam().not_a_meeting.count(m)) expected.push_back(&meeting);
  }
  std::sort(expected.begin(), expected.end(), [](const core::Meeting* a, const core::Meeting* b) {
    return a->started_at != b->started_at ? a->started_at > b->started_at : a->id > b->id;
  });
  const std::uint64_t damaged = GetParam().flipped.size() + GetParam().not_a_meeting.size();

  auto store = fixture_.open();
  for (std::uint64_t round = 1; round <= 2; ++round) {  // cold, then from the cache
    const std::vector<core::Meeting> listed = store->list();
    ASSERT_EQ(listed.size(), expected.size()) << "round " << round;
    for (std::size_t i = 0; i < listed.size(); ++i) {
      EXPECT_EQ(listed[i].id, expected[i]->id) << "round " << round << ", position " << i;
      EXPECT_EQ(listed[i].transcript.segments, expected[i]->transcript.segments) << listed[i].id;
    }
    EXPECT_EQ(store->unreadable_skipped_count(), damaged * round);
  }
}

INSTANTIATE_TEST_SUITE_P(Rows, StoreLargeListTest,
                         ::testing::Values(LargeListCase{"every_row_readable", {}, {}},
                                           LargeListCase{"scattered_damage", {0, 17, 39}, {5, 22}},
                                           LargeListCase{"neighbouring_damage", {10, 11, 12}, {13}},
                                           LargeListCase{"short_rows_among_long", {}, {}, {3, 4, 20, 38}},
                                           LargeListCase{"short_row_after_damage", {7, 30}, {31}, {8, 32}}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace elvarin::storage
