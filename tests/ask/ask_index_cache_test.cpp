// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "ask/ask_index_cache.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "ask/ask_packing.h"
#include "ask_test_meetings.h"

namespace elvarin::ask {
namespace {

// Checks when a cached index may answer the next question: the cache gets one corpus, then a
// second built from scratch with at most one change, and should hand back the same index only if
// the two are equal. In each case the evidence drawn from the index must match a direct scan of
// the corpus.
std::vector<core::Meeting> two_meetings() {
  core::Meeting a = testing::meeting("a", "Budget review");
  testing::say(a, "You", 0.0, "the hiring budget is approved");
  a.revision = 1;
  core::Meeting b = testing::meeting("b", "Roadmap", "2024-06-12T09:00:00Z");
  testing::say(b, "Remote", 0.0, "the roadmap moves the budget");
  return {a, b};
}

// The change is applied to the second corpus before its snapshot is taken; same_index tells
// whether the first index may be reused.
struct CorpusChange {
  const char* name;
  std::function<void(std::string& account, std::vector<core::Meeting>& meetings)> apply;
  bool same_index;
  friend void PrintTo(const CorpusChange& c, std::ostream* os) { *os << c.name; }
};

class AskIndexCacheTest : public ::testing::TestWithParam<CorpusChange> {};

// The next question's corpus is read again: only an equal one reuses the
// index, and whichever index answers, the evidence is the scan's.
TEST_P(AskIndexCacheTest, ReusesTheIndexOnlyForAnEqualCorpus) {
  AskIndexCache cache;
  const auto first = cache.index_for(std::make_shared<const AskCorpusSnapshot>("acct", two_meetings(), 2, 0));
  std::string account = "acct";
  // Built anew, so the unchanged case shows that equality goes by content and not by object
  // identity.
  std::vector<core::Meeting> meetings = two_meetings();
  GetParam().apply(account, meetings);
  const auto again = std::make_shared<const AskCorpusSnapshot>(account, meetings, 2, 0);
  const auto second = cache.index_for(again);
  // Compares the pointers: true means the very same index was returned, not one that looks alike.
  EXPECT_EQ(second == first, GetParam().same_index);
  // Guards against a stale index, which would still hold the first corpus.
  EXPECT_EQ(second->snapshot(), *again);
  EXPECT_EQ(second->snapshot().freshness(), again->freshness());
  // Each path has its own allocator, so both start labelling from the same empty state.
  CitationAllocator indexed_allocator;
  CitationAllocator scan_allocator;
  EXPECT_EQ(automatic_evidence(*second, "budget", {}, "all", std::nullopt, indexed_allocator),
            automatic_evidence(*again, "budget", {}, "all", std::nullopt, scan_allocator));
}

// The revision row changes a number and no text, and turn_edited changes text but no revision, so
// neither alone may stand for the whole comparison.
INSTANTIATE_TEST_SUITE_P(
    Changes, AskIndexCacheTest,
    ::testing::Values(
        CorpusChange{"unchanged", [](std::string&, std::vector<core::Meeting>&) {}, true},
        CorpusChange{"revision", [](std::string&, std::vector<core::Meeting>& m) { m[0].revision = 2; }, false},
        CorpusChange{"turn_edited",
                     [](std::string&, std::vector<core::Meeting>& m) {
                       m[1].transcript.segments[0].text = "the roadmap is final";
                     },
                     false},
        CorpusChange{"meeting_removed", [](std::string&, std::vector<core::Meeting>& m) { m.pop_back(); }, false},
        CorpusChange{"another_account", [](std::string& a, std::vector<core::Meeting>&) { a = "other"; }, false}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace elvarin::ask
