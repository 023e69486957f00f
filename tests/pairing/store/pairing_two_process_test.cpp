// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
// Another process rewrites a row while this one reads it: every read sees
// a whole row, the old one or the new one, never a torn file.
#include <gtest/gtest.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "pairing_store_fixtures.h"
#include "support/child_process.h"
#include "support/file_vault.h"

namespace elvarin::pairing {
namespace {

using namespace testing;

constexpr int kWrites = 150;
constexpr int kReads = 300;

TEST(PairingTwoProcessTest, ReadersInAnotherProcessSeeOnlyWholeRows) {
  test_support::TempDir temp;
  const auto open = [&] {
    PairingSessionSecrets::Options o;
    o.pairing_root = temp.path() / "pairing";
    o.wall_clock = [] { return kNow; };
    o.monotonic_clock = [] { return kMonotonicNow; };
    return std::make_unique<PairingSessionSecrets>(std::make_shared<test_support::FileVault>(temp.path() / "vault"),
                                                   std::move(o));
  };
  PairingCatalogueRow row = open()->save(make_record());
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t writer = test_support::start_child([&] {
    ::close(ready[0]);
    const auto store = open();
    PairingCatalogueRow next = row;
    for (int i = 1; i <= kWrites; ++i) {
      next.ack_attempt_count = i;
      store->write_row_durable(next);
      if (i == 1 && ::write(ready[1], "x", 1) != 1) return 2;
    }
    return 0;
  });
  ASSERT_GT(writer, 0);
  ::close(ready[1]);
  char byte = 0;
  ASSERT_EQ(::read(ready[0], &byte, 1), 1);
  ::close(ready[0]);

  const auto reader = open();
  std::int64_t last = 0;
  for (int i = 0; i < kReads; ++i) {
    std::optional<PairingCatalogueRow> seen;
    ASSERT_EQ(failure_of([&] { seen = reader->row(kAccount, kSession); }), "none") << "read " << i;
    ASSERT_TRUE(seen.has_value());
    // Rows only move forward.
    EXPECT_GE(seen->ack_attempt_count, last);
    last = seen->ack_attempt_count;
  }
  EXPECT_EQ(test_support::wait_child(writer), 0);
  EXPECT_EQ(reader->row(kAccount, kSession)->ack_attempt_count, kWrites);
}

}  // namespace
}  // namespace elvarin::pairing
