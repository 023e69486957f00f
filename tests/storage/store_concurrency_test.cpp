// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "store_test_support.h"

namespace elvarin::storage {
namespace {

// Several writers and readers at once on one store: every call succeeds
// (SQLite's busy wait absorbs lock contention) and the fence still holds.
TEST(StoreConcurrencyTest, ReadersAndWritersOnSeveralThreads) {
  StoreFixture fixture;
  auto store = fixture.open();
  constexpr int kWriters = 4;
  constexpr int kSavesPerWriter = 25;
  std::atomic<bool> writers_done{false};
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int w = 0; w < kWriters; ++w) {
    threads.emplace_back([&, w] {
      for (int i = 0; i < kSavesPerWriter; ++i) {
        try {
          const std::string id = "w" + std::to_string(w) + "-" + std::to_string(i % 5);
          if (i % 2 == 0) {
            store->save(make_meeting(id, "2026-03-01T10:00:00Z", "title " + std::to_string(i)));
          } else {
            store->save_many(meetings_from(std::vector<core::Meeting>{make_meeting(id + "-bulk")}));
            store->set_flagged(id, true);
          }
        } catch (const std::exception&) {
          ++failures;
        }
      }
    });
  }
  for (int r = 0; r < 3; ++r) {
    threads.emplace_back([&] {
      while (!writers_done) {
        try {
          for (const core::Meeting& meeting : store->list()) {
            if (meeting.title.rfind("title ", 0) != 0 && meeting.title != "Quarterly planning") ++failures;
          }
          store->meeting_ids();
          store->local_generation_snapshot();
        } catch (const std::exception&) {
          ++failures;
        }
      }
    });
  }
  for (int w = 0; w < kWriters; ++w) threads[static_cast<std::size_t>(w)].join();
  writers_done = true;
  for (std::size_t t = kWriters; t < threads.size(); ++t) threads[t].join();

  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(store->meeting_ids().size(), static_cast<std::size_t>(kWriters * 5 * 2));
  // Each writer saved each of its five ids unfenced 2 or 3 times (i even).
  const LocalGenerations generations = store->local_generation_snapshot();
  std::int64_t total = 0;
  for (const auto& [id, generation] : generations) total += generation;
  EXPECT_EQ(total, kWriters * ((kSavesPerWriter + 1) / 2));
}

// A fenced sync write racing local saves never overwrites a local edit made
// after its snapshot.
TEST(StoreConcurrencyTest, FencedWritesNeverOverwriteLaterLocalSaves) {
  StoreFixture fixture;
  auto store = fixture.open();
  store->save(make_meeting("m", "2026-03-01T10:00:00Z", "local 0"));
  std::atomic<int> local_saves{0};
  std::thread local([&] {
    for (int i = 1; i <= 30; ++i) {
      store->save(make_meeting("m", "2026-03-01T10:00:00Z", "local " + std::to_string(i)));
      ++local_saves;
    }
  });
  for (int i = 0; i < 30; ++i) {
    const LocalGenerations fence = store->local_generation_snapshot();
    store->save_fenced(make_meeting("m", "2026-03-01T10:00:00Z", "sync"), fence);
  }
  local.join();
  // Every fenced write either landed before the next local save or was refused:
  // the generations count only the local saves.
  EXPECT_EQ(store->local_generation_snapshot().at("m"), 31);
  EXPECT_EQ(local_saves.load(), 30);
  // The final local save is never lost to a sync write made before it.
  store->save(make_meeting("m", "2026-03-01T10:00:00Z", "final"));
  EXPECT_FALSE(store->save_fenced(make_meeting("m", "2026-03-01T10:00:00Z", "sync"), {{"m", 1}}));
  EXPECT_EQ(store->get("m")->title, "final");
}

}  // namespace
}  // namespace elvarin::storage
