// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "ask/ask_corpus.h"

#include <gtest/gtest.h>

#include <ostream>

#include "ask/ask_start_time.h"
#include "ask_test_meetings.h"

namespace elvarin::ask {
namespace {

// Checks that a corpus snapshot stays as it was built and that ISO start times are read as UTC
// seconds.
TEST(AskCorpusSnapshotTest, KeepsTheFreshnessOfConstructionTime) {
  core::Meeting kept = testing::meeting("Keep-1");
  kept.revision = 4;
  core::Meeting trashed = testing::meeting("gone");
  trashed.trashed_at = "2024-01-01T00:00:00Z";
  std::vector<core::Meeting> meetings = {kept, trashed};
  const AskCorpusSnapshot snapshot("acct", meetings, 2, 1);
  // Changes the caller's meeting after construction; the snapshot must still report revision 4.
  meetings[0].revision = 9;
  // The trashed meeting keeps an entry, marked as trashed and without a revision.
  EXPECT_EQ(snapshot.freshness(),
            (AskFreshnessMap{{"Keep-1", AskFreshness{4, false}}, {"gone", AskFreshness{std::nullopt, true}}}));
  EXPECT_EQ(snapshot.meetings().at(0).revision, 4);
  EXPECT_EQ(snapshot, AskCorpusSnapshot("acct", {kept, trashed}, 2, 1));
  // The last constructor argument takes part in equality, although the meetings are the same.
  EXPECT_FALSE(snapshot == AskCorpusSnapshot("acct", {kept, trashed}, 2, 0));
  EXPECT_STREQ(AskCorpusReadError().what(), "Ask corpus read failed");
}

struct StartCase {
  const char* text;
  std::optional<std::int64_t> seconds;
  // Shows the time text itself in a failure report.
  friend void PrintTo(const StartCase& c, std::ostream* os) { *os << "\"" << c.text << "\""; }
};

class AskStartTimeTest : public ::testing::TestWithParam<StartCase> {};

TEST_P(AskStartTimeTest, ReadsIsoTextAsUtcSeconds) { EXPECT_EQ(start_seconds(GetParam().text), GetParam().seconds); }

// Fractions are dropped, so 01.999 gives 1. The offset is subtracted, so midnight at -00:30 is
// 1800. Text without a zone counts as UTC, a bare date as midnight, and an impossible date such as
// 30 February gives no value.
INSTANTIATE_TEST_SUITE_P(
    Forms, AskStartTimeTest,
    ::testing::Values(StartCase{"1970-01-01T00:00:00Z", 0}, StartCase{"1970-01-01T00:00:01.999Z", 1},
                      StartCase{"1970-01-01T01:00:00+01:00", 0}, StartCase{"1970-01-01T00:00:00-00:30", 1800},
                      StartCase{"1970-01-02T00:00:00", 86400}, StartCase{"1970-01-02", 86400},
                      StartCase{"1969-12-31T23:59:59Z", -1}, StartCase{"", std::nullopt},
                      StartCase{"yesterday", std::nullopt}, StartCase{"2024-02-30T00:00:00Z", std::nullopt}),
    [](const ::testing::TestParamInfo<StartCase>& info) { return "case_" + std::to_string(info.index); });

}  // namespace
}  // namespace elvarin::ask
