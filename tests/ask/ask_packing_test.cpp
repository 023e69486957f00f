// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "ask/ask_packing.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ask/ask_refusal.h"
#include "ask/ask_request.h"
#include "ask_test_meetings.h"
#include "core/error.h"
#include "support/raised.h"

namespace elvarin::ask {
namespace {

using testing::meeting;
using testing::say;

// Tests the way from ranked candidates to labelled evidence: packing under the item, text and
// per-meeting limits, the labels that replace titles and speakers, and the last check that the
// packed meetings have not changed. Most cases build a ranking by hand from candidates of a chosen
// length, which makes the limits simple arithmetic. The allocator keeps its labels between calls,
// so tests that compare labels depend on the order of their calls.
AskCandidate candidate(std::string meeting_id, std::string chunk_id, std::size_t length,
                       std::optional<std::string> speaker = std::nullopt) {
  AskCandidate c;
  c.meeting_id = std::move(meeting_id);
  c.kind = "transcript";
  c.chunk_id = std::move(chunk_id);
  c.text = std::string(length, 'x');
  c.speaker = std::move(speaker);
  c.start = 1.0;
  c.revision = 3;
  c.meeting_started_at = "2024-06-11T09:00:00Z";
  c.score = 1.0;
  c.score_key = 1000000;
  return c;
}

// Joins meeting and chunk id, since chunk ids such as t0 recur in different meetings.
std::vector<std::string> chunk_ids(const AskEvidence& evidence) {
  std::vector<std::string> out;
  for (const EvidenceItem& item : evidence.items) out.push_back(item.meeting_id + "/" + item.chunk_id);
  return out;
}

TEST(AskPackTest, ASmallScopedMeetingGoesWholeInDocumentOrder) {
  core::Meeting m = meeting("Small", "Weekly sync");
  for (int i = 0; i < 12; ++i)
    say(m, i % 2 ? "You" : "Remote", i, "line " + std::to_string(i) + (i == 7 ? " budget" : ""));
  CitationAllocator allocator;
  const AskCorpusSnapshot snapshot("acct", {m}, 1, 0);
  // The meeting is called "Small" but asked for as "small": the scope matches without regard to
  // case, and the lower-case form is the key in local_titles.
  const AskEvidence evidence = automatic_evidence(snapshot, "budget", {}, "meeting", std::string("small"), allocator);
  ASSERT_EQ(evidence.items.size(), 12u);
  EXPECT_EQ(evidence.items.front().chunk_id, "t0");
  EXPECT_EQ(evidence.items.back().chunk_id, "t11");
  EXPECT_EQ(evidence.coverage, "complete");
  EXPECT_EQ(evidence.packing.windows_packed, 12);
  EXPECT_EQ(evidence.packing.windows_scored_zero, 11);
  EXPECT_EQ(evidence.local_titles, (std::map<std::string, std::string>{{"small", "Weekly sync"}}));
  EXPECT_EQ(evidence.freshness, snapshot.freshness());
  EXPECT_FALSE(evidence.empty_query);
  // A question with no searchable word is packed from the (empty) ranking.
  const AskEvidence empty = automatic_evidence(snapshot, "what is it", {}, "meeting", std::string("small"), allocator);
  EXPECT_TRUE(empty.is_empty());
  // Sets this case apart from a search that ran and found nothing.
  EXPECT_TRUE(empty.empty_query);
  EXPECT_EQ(empty.coverage, "none");
}

TEST(AskPackTest, KeepsEachMeetingToFourItemsUnderScopeAll) {
  AskRankingResult ranking;
  // Six equally scored windows of one meeting come ahead of the single one from the other.
  for (int i = 0; i < 6; ++i) ranking.candidates.push_back(candidate("strong", "t" + std::to_string(i), 10));
  ranking.candidates.push_back(candidate("other", "t0", 10));
  ranking.stats.windows_eligible = 7;
  CitationAllocator allocator;
  const AskEvidence evidence = pack_evidence(ranking, "all", std::nullopt, allocator, {});
  // The first four of strong are kept, and t4 and t5 count as dropped for diversity. Packing goes
  // on past them, so other/t0 still gets in.
  EXPECT_EQ(chunk_ids(evidence),
            (std::vector<std::string>{"strong/t0", "strong/t1", "strong/t2", "strong/t3", "other/t0"}));
  EXPECT_EQ(evidence.packing.windows_dropped_diversity, 2);
  EXPECT_EQ(evidence.packing.meetings_represented, 2);
  EXPECT_EQ(evidence.coverage, "partial");
  // Scoped to one meeting, the share does not apply.
  const AskEvidence scoped = pack_evidence(ranking, "meeting", std::string("strong"), allocator, {});
  // All seven are packed, including the one from other: the scope id does not filter candidates
  // here.
  EXPECT_EQ(scoped.items.size(), 7u);
  EXPECT_EQ(scoped.coverage, "complete");
}

TEST(AskPackTest, SkipsWhatTheBudgetCannotHoldAndGoesOn) {
  AskRankingResult ranking;
  // 22 texts of 1600 take up 35200. The next 1600 would make 36800 and is skipped, 800 then
  // reaches exactly 36000, and even a single character after that is too much. That gives 23 items
  // and 2 dropped. Every candidate has its own meeting, so the per-meeting share plays no part.
  for (int i = 0; i < 22; ++i) ranking.candidates.push_back(candidate("m" + std::to_string(i), "t0", 1600));
  ranking.candidates.push_back(candidate("big", "t0", 1600));
  ranking.candidates.push_back(candidate("fits", "t0", 800));
  ranking.candidates.push_back(candidate("over", "t0", 1));
  CitationAllocator allocator;
  const AskEvidence evidence = pack_evidence(ranking, "all", std::nullopt, allocator, {});
  EXPECT_EQ(evidence.items.size(), 23u);
  EXPECT_EQ(evidence.items.back().meeting_id, "fits");
  EXPECT_EQ(evidence.text_code_points, 36000);
  EXPECT_EQ(evidence.packing.windows_dropped_budget, 2);
}

TEST(AskPackTest, StopsAtThirtyItems) {
  AskRankingResult ranking;
  // Forty short texts from forty meetings stay far below the text budget and the per-meeting
  // share, so only the item limit can stop the packing.
  for (int i = 0; i < 40; ++i) ranking.candidates.push_back(candidate("m" + std::to_string(i), "t0", 5));
  ranking.stats.windows_eligible = 40;
  CitationAllocator allocator;
  const AskEvidence evidence = pack_evidence(ranking, "all", std::nullopt, allocator, {});
  EXPECT_EQ(evidence.items.size(), 30u);
  // The ten left over are in neither drop counter, but the coverage still shows that they are
  // missing.
  EXPECT_EQ(evidence.packing.windows_dropped_budget + evidence.packing.windows_dropped_diversity, 0);
  EXPECT_EQ(evidence.coverage, "partial");
  EXPECT_EQ(evidence.items.back().citation_id, "E30");
}

TEST(AskPackTest, CoverageIsCompleteOnlyWhenNothingWasLeftOut) {
  AskRankingResult ranking;
  ranking.candidates = {candidate("a", "t0", 5), candidate("b", "t0", 5)};
  ranking.stats.windows_eligible = 2;
  CitationAllocator allocator;
  EXPECT_EQ(pack_evidence(ranking, "all", std::nullopt, allocator, {}).coverage, "complete");
  // Pointers to members let one loop set each counter in turn on a fresh copy of the ranking. A
  // single window or meeting left out before packing is enough to make the coverage partial.
  for (auto mark : {&AskRankingStats::windows_scored_zero, &AskRankingStats::windows_deduped,
                    &AskRankingStats::meetings_skipped_unreadable}) {
    AskRankingResult changed = ranking;
    changed.stats.*mark = 1;
    EXPECT_EQ(pack_evidence(changed, "all", std::nullopt, allocator, {}).coverage, "partial");
  }
}

TEST(AskAllocatorTest, LabelsPositionallyAndKeepsLabelsAcrossQuestions) {
  CitationAllocator allocator;
  // Dana speaks in meetings a and b, and the two must get different labels, because the same name
  // in two meetings need not be the same person.
  const std::vector<EvidenceItem> first = allocator.allocate(
      {candidate("a", "t0", 1, "Dana"), candidate("b", "t0", 1, "Dana"), candidate("a", "t2", 1, "Lee")});
  EXPECT_EQ(first[0].citation_id, "E1");
  EXPECT_EQ(first[0].meeting_title, "Meeting 1");
  EXPECT_EQ(first[1].meeting_title, "Meeting 2");
  EXPECT_EQ(first[0].speaker, "Speaker 1");
  EXPECT_EQ(first[1].speaker, "Speaker 2");  // one sequence across meetings
  EXPECT_EQ(first[2].speaker, "Speaker 3");
  EXPECT_EQ(first[2].offered_revision, 3);
  // Only c is new, so it takes the next free label, E4, and the third meeting number. The known
  // chunk a/t0 keeps E1 and its speaker label although it now comes second.
  const std::vector<EvidenceItem> second =
      allocator.allocate({candidate("c", "t9", 1), candidate("a", "t0", 1, "Dana")}, "Besprechung");
  EXPECT_EQ(second[0].citation_id, "E4");
  EXPECT_EQ(second[0].meeting_title, "Besprechung 3");
  EXPECT_EQ(second[1].citation_id, "E1");
  EXPECT_EQ(second[1].speaker, "Speaker 1");
  // After a reset the numbering starts over, so c/t9, labelled E4 before, becomes E1.
  allocator.reset();
  EXPECT_EQ(allocator.allocate({candidate("c", "t9", 1)})[0].citation_id, "E1");
  // A blank title word is refused even when there is nothing to label.
  EXPECT_TRUE(test_support::raised<core::ValueError>([&] { allocator.allocate({}, " "); }));
}

TEST(AskAllocatorTest, RefusesPastTheCeilingBeforeAllocating) {
  CitationAllocator allocator;
  std::vector<AskCandidate> many;
  // One candidate more than the 9,999 labels allowed.
  for (int i = 0; i < 10000; ++i) many.push_back(candidate("a", "t" + std::to_string(i), 1));
  const auto error = test_support::raised<core::ValueError>([&] { allocator.allocate(many); });
  ASSERT_TRUE(error);
  EXPECT_EQ(error->message(), "Ask citation label allocation exceeds 9,999");
  // The whole batch is refused before the first label is given out, so no partial state remains.
  EXPECT_TRUE(allocator.citation_labels().empty());
  many.pop_back();
  // Exactly 9,999 fit, and the last label shows that the refused call used up no numbers.
  EXPECT_EQ(allocator.allocate(many).back().citation_id, "E9999");
}

TEST(AskRecheckTest, RefusesAnyMeetingThatMovedOn) {
  const AskFreshnessMap fresh = {
      {"A", AskFreshness{4, false}}, {"b", AskFreshness{std::nullopt, false}}, {"gone", AskFreshness{4, true}}};
  // Packed "a" matches the fresh entry "A", and a meeting without a revision passes as long as it
  // still has none.
  EXPECT_NO_THROW(recheck_packed_sources({{"a", 4}, {"b", std::nullopt}}, fresh));
  // In turn: another revision, a revision where there is now none, a trashed meeting whose
  // revision still matches, and a meeting that is gone from the map.
  for (const RevisionMap& packed : std::vector<RevisionMap>{{{"a", 5}}, {{"b", 1}}, {{"gone", 4}}, {{"missing", 4}}}) {
    const auto refusal = test_support::raised<AskEvidenceRefusal>([&] { recheck_packed_sources(packed, fresh); });
    ASSERT_TRUE(refusal);
    EXPECT_EQ(refusal->reason(), RefusalReason::REVISION_CHANGED);
    EXPECT_TRUE(refusal->presend_recheck());
  }
}

TEST(AskScopeTest, RefusesMismatchedPairs) {
  EXPECT_NO_THROW(check_scope("meeting", std::string("m")));
  EXPECT_NO_THROW(check_scope("all", std::nullopt));
  // An empty id counts as no id for a single meeting, an id is not allowed with all, and any other
  // scope name is refused.
  for (const auto& [scope, id] :
       std::vector<std::pair<std::string, std::optional<std::string>>>{{"meeting", std::nullopt},
                                                                       {"meeting", std::string()},
                                                                       {"all", std::string("m")},
                                                                       {"folder", std::nullopt}}) {
    // The structured bindings are captured through named references, which also works where a
    // lambda cannot capture a binding directly.
    EXPECT_TRUE(test_support::raised<core::ValueError>([&scope = scope, &id = id] { check_scope(scope, id); }))
        << scope;
  }
  // Evidence is already required while sealing is under way, not just once it is done.
  EXPECT_TRUE(ask_evidence_required(sealing::ContentMode::SEALING));
  EXPECT_TRUE(ask_evidence_required(sealing::ContentMode::SEALED));
  EXPECT_FALSE(ask_evidence_required(sealing::ContentMode::PLAINTEXT));
}

}  // namespace
}  // namespace elvarin::ask
