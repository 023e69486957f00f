// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "custody/custody_operation_guard.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "core/error.h"
#include "custody_fixtures.h"
#include "support/temp_dir.h"

namespace elvarin::custody {
namespace {

// Both fake clocks start at these values and row deadlines are written as offsets from them, so
// the cases do not depend on real time. A monotonic deadline of kMonotonic + 60 is 560 against a
// clock that reads 500.
constexpr double kWall = 1767225600.0;
constexpr double kMonotonic = 500.0;

// Pairing rows kept in memory behind "<session>.json" files in a real
// folder; a session without a row reads as damaged.
class FakePairingRows final : public PairingSecretsSource {
 public:
  // Building the source does not create the folder. It first appears with put or damage, and
  // AMissingFolderIsClear relies on that.
  explicit FakePairingRows(std::filesystem::path root) : root_(std::move(root)) {}

  // The file makes the session visible in the folder, while read_row answers from rows_, so the
  // "{}" text is never what a test gets back. The directory must be created first because
  // std::ofstream does not create folders. A second put for one session replaces its row.
  void put(const PairingRow& row) {
    std::filesystem::create_directories(folder());
    std::ofstream(folder() / (row.session_id + ".json")) << "{}";
    rows_[row.session_id] = row;
  }
  // Leaves a file on disk but drops the row, so the session still shows in the folder and read_row
  // throws for it.
  void damage(const std::string& session) {
    std::filesystem::create_directories(folder());
    std::ofstream(folder() / (session + ".json")) << "not a row";
    rows_.erase(session);
  }
  std::filesystem::path folder() const { return root_ / kAccount; }

  std::optional<std::filesystem::path> pairing_folder(const std::string& account) override { return root_ / account; }
  // The attempt is counted before the lookup, so a read that throws counts as well. The account is
  // ignored and rows are found by session id alone.
  PairingRow read_row(const std::string&, const std::string& session) override {
    ++reads;
    const auto found = rows_.find(session);
    if (found == rows_.end()) throw core::ValueError("row fails authentication");
    return found->second;
  }
  bool deletion_intent(const std::string&, const std::string& session) override {
    return deletion_intents.contains(session);
  }
  double wall_now() override { return wall; }
  double monotonic_now() override { return monotonic; }

  double wall = kWall;
  double monotonic = kMonotonic;
  std::set<std::string> deletion_intents;
  int reads = 0;

 private:
  std::filesystem::path root_;
  std::map<std::string, PairingRow> rows_;
};

// Baseline row that counts as live, with both deadlines 60 ahead of the fake clocks. Cases start
// from it and change what they are about, which ties the outcome to that change.
PairingRow live_row(const std::string& session = kSession) {
  PairingRow row;
  row.session_id = session;
  row.phase = "awaiting_install";
  row.wall_deadline = kWall + 60;
  row.monotonic_deadline = kMonotonic + 60;
  return row;
}

class GuardTest : public ::testing::Test {
 protected:
  // The lambda looks up rows when the guard calls it, not when the guard is built. This matters
  // because rows is declared later and does not exist yet at that moment.
  CustodyOperationGuard guard{[this] { return rows; }};
  test_support::TempDir temp;
  // Must stay below temp, because members are initialized in declaration order and this
  // initializer uses the temporary path.
  std::shared_ptr<FakePairingRows> rows = std::make_shared<FakePairingRows>(temp.path() / "pairing");
};

TEST_F(GuardTest, OneLeasePerAccountWhateverTheOperation) {
  const std::optional<LeaseToken> pairing = guard.acquire(kAccount, CustodyOperation::PAIRING);
  ASSERT_TRUE(pairing);
  // A refusal is an empty optional, not an exception, and it applies to a repeat of the same
  // operation as well as to a different one.
  EXPECT_FALSE(guard.acquire(kAccount, CustodyOperation::PAIRING));
  EXPECT_FALSE(guard.acquire(kAccount, CustodyOperation::RESTORATION));
  EXPECT_TRUE(guard.acquire(kOtherAccount, CustodyOperation::RESTORATION));
  EXPECT_TRUE(guard.blocks_restoration(kAccount));
  EXPECT_EQ(guard.pairing_activity(kAccount), PairingActivity::ACTIVE);
  guard.release(kAccount, *pairing);
  EXPECT_FALSE(guard.blocks_restoration(kAccount));
  // The account is free again at this point, so the throw comes from the unknown operation name
  // and not from a held lease.
  EXPECT_THROW(guard.acquire(kAccount, "erase"), core::ValueError);
}

TEST_F(GuardTest, AStaleTokenNeverReleasesANewerLease) {
  const std::optional<LeaseToken> first = guard.acquire(kAccount, CustodyOperation::RESTORATION);
  ASSERT_TRUE(first);
  guard.invalidate(kAccount);
  const std::optional<LeaseToken> second = guard.acquire(kAccount, CustodyOperation::RESTORATION);
  ASSERT_TRUE(second);
  EXPECT_NE(*first, *second);
  guard.release(kAccount, *first);
  // This refusal proves that releasing with the first token left the second lease in force. Only
  // the release with the matching token below frees the account.
  EXPECT_FALSE(guard.acquire(kAccount, CustodyOperation::PAIRING));
  guard.release(kAccount, *second);
  EXPECT_TRUE(guard.acquire(kAccount, CustodyOperation::PAIRING));
}

TEST_F(GuardTest, DerivedGuardsShareTheLeases) {
  CustodyOperationGuard derived = guard.with_secrets([] { return nullptr; });
  ASSERT_TRUE(derived.acquire(kAccount, CustodyOperation::PAIRING));
  // The token returned above has already been discarded, yet the account is still held. A lease
  // ends through release or invalidate, not through the destruction of its token.
  EXPECT_FALSE(guard.acquire(kAccount, CustodyOperation::PAIRING));
  // A source that cannot be built is never permission.
  EXPECT_EQ(derived.persisted_pairing_activity(kOtherAccount), PairingActivity::UNCERTAIN);
}

TEST_F(GuardTest, ADamagedRowIsUncertainAndLeavesNoLease) {
  rows->put(live_row());
  rows->put([] {
    PairingRow done = live_row(kOtherSession);
    done.phase = "installed";
    return done;
  }());
  EXPECT_EQ(guard.persisted_pairing_activity(kAccount), PairingActivity::ACTIVE);
  rows->damage(kSession);
  // The installed row can still be read, but one unreadable row is enough to keep the answer from
  // being CLEAR, and restoration is then refused.
  EXPECT_EQ(guard.persisted_pairing_activity(kAccount), PairingActivity::UNCERTAIN);
  EXPECT_FALSE(guard.acquire(kAccount, CustodyOperation::RESTORATION));
  // No lease was left behind; pairing does not read rows.
  const int reads = rows->reads;
  EXPECT_TRUE(guard.acquire(kAccount, CustodyOperation::PAIRING));
  EXPECT_EQ(rows->reads, reads);
  // The probe changed nothing on disk.
  EXPECT_TRUE(std::filesystem::exists(rows->folder() / (kSession + ".json")));
}

TEST_F(GuardTest, AMissingFolderIsClear) {
  EXPECT_EQ(guard.persisted_pairing_activity(kAccount), PairingActivity::CLEAR);
  EXPECT_TRUE(guard.acquire(kAccount, CustodyOperation::RESTORATION));
}

struct RowCase {
  std::string name;
  // Receives the source as well as the row, because a deletion intent is kept by the source and is
  // not a field of the row.
  std::function<void(PairingRow&, FakePairingRows&)> change;
  bool live;
};

void PrintTo(const RowCase& c, std::ostream* out) { *out << c.name; }

class LiveRowTest : public GuardTest, public ::testing::WithParamInterface<RowCase> {};

TEST_P(LiveRowTest, BothDeadlinesOrTheAcknowledgementRetentionKeepARowLive) {
  PairingRow row = live_row();
  GetParam().change(row, *rows);
  // The rule is first asked directly, before the row is on disk. The row is then stored and the
  // same answer is checked through acquire, where a live row must refuse restoration and any other
  // must allow it.
  EXPECT_EQ(CustodyOperationGuard::active_pairing_row(*rows, kAccount, row), GetParam().live);
  rows->put(row);
  EXPECT_EQ(guard.acquire(kAccount, CustodyOperation::RESTORATION).has_value(), !GetParam().live);
}

// Passing either deadline ends a row by itself: a wall deadline of kWall - 1 does so although the
// monotonic one is still at 560. A monotonic deadline equal to the current 500 already counts as
// past.
const RowCase kRowCases[] = {
    {"BeforeBothDeadlines", [](PairingRow&, FakePairingRows&) {}, true},
    {"PastWallDeadlineMonotonicAhead", [](PairingRow& r, FakePairingRows&) { r.wall_deadline = kWall - 1; }, false},
    {"PastMonotonicDeadline", [](PairingRow& r, FakePairingRows&) { r.monotonic_deadline = kMonotonic; }, false},
    {"RetainedByAcknowledgement",
     [](PairingRow& r, FakePairingRows&) {
       // The wall deadline has passed, so the row stays live through the attempted acknowledgement
       // and a retention end 10 ahead of the wall clock.
       r.wall_deadline = kWall - 1;
       r.receipt_ack_attempted = true;
       r.retention_end = kWall + 10;
     },
     true},
    {"AcknowledgementRetentionOver",
     [](PairingRow& r, FakePairingRows&) {
       r.wall_deadline = kWall - 1;
       r.monotonic_deadline = kMonotonic - 1;
       r.receipt_ack_attempted = true;
       r.retention_end = kWall - 1;
     },
     false},
    {"Committed", [](PairingRow& r, FakePairingRows&) { r.committed_at = kWall - 5; }, false},
    {"SecretsDeleted", [](PairingRow& r, FakePairingRows&) { r.secrets_deleted = true; }, false},
    {"Tombstoned", [](PairingRow& r, FakePairingRows&) { r.tombstone = true; }, false},
    {"Expired", [](PairingRow& r, FakePairingRows&) { r.phase = "expired"; }, false},
    {"Terminal", [](PairingRow& r, FakePairingRows&) { r.phase = "terminal"; }, false},
    {"Corrupt", [](PairingRow& r, FakePairingRows&) { r.phase = "corrupt"; }, false},
    {"DeletionIntent", [](PairingRow&, FakePairingRows& s) { s.deletion_intents.insert(kSession); }, false},
};

INSTANTIATE_TEST_SUITE_P(Rows, LiveRowTest, ::testing::ValuesIn(kRowCases),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace elvarin::custody
