// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "ask/ask_selection.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "ask/ask_packing_record.h"
#include "ask/ask_refusal.h"
#include "ask_test_meetings.h"
#include "core/error.h"
#include "support/raised.h"

namespace elvarin::ask {
namespace {

using testing::meeting;
using testing::say;

std::vector<core::Meeting> library() {
  core::Meeting a = meeting("A", "Budget review");
  a.revision = 2;
  a.notes = testing::notes("  Agreed.  ");
  a.notes->key_points = {"one", "two"};
  a.speaker_renames = {{"Remote", "Dana"}, {"Blank", ""}};
  say(a, "You", 0.0, "first");
  say(a, "Remote", 1.0, " ");
  say(a, "Remote", 2.0, "third");
  say(a, "Blank", 3.0, "fourth");
  core::Meeting b = meeting("B", "");
  say(b, "You", 0.0, "other");
  return {a, b};
}

TEST(AskChunksTest, OffersNotesSectionsThenSegmentsByPosition) {
  const std::vector<EvidenceChunk> chunks = meeting_chunks(library()[0]);
  std::vector<std::string> ids;
  for (const EvidenceChunk& c : chunks) ids.push_back(c.chunk_id);
  EXPECT_EQ(ids, (std::vector<std::string>{"n0", "n1", "t0", "t2", "t3"}));
  EXPECT_EQ(chunks[0].text, "Agreed.");
  EXPECT_EQ(chunks[1].text, "one\ntwo");
  EXPECT_EQ(chunks[3].speaker, "Dana");
  EXPECT_EQ(chunks[3].start, 2.0);
  EXPECT_EQ(chunks[4].speaker, std::nullopt);
  EXPECT_EQ(chunks[4].meeting_id, "A");
}

TEST(AskSelectTest, LabelsSelectionsInOrder) {
  const std::vector<core::Meeting> meetings = library();
  const AskEvidence evidence = select_evidence(
      meetings, {{"B", "transcript", 0, std::nullopt}, {"A", "transcript", 2, 2}, {"A", "transcript", 0, 2}}, "all",
      std::nullopt);
  ASSERT_EQ(evidence.items.size(), 3u);
  EXPECT_EQ(evidence.items[0].citation_id, "E1");
  EXPECT_EQ(evidence.items[0].meeting_title, "Meeting 1");
  EXPECT_EQ(evidence.items[0].speaker, "Speaker 1");
  EXPECT_EQ(evidence.items[1].meeting_title, "Meeting 2");
  EXPECT_EQ(evidence.items[1].speaker, "Speaker 1");  // numbered within each meeting
  EXPECT_EQ(evidence.items[2].speaker, "Speaker 2");
  EXPECT_EQ(evidence.local_titles, (std::map<std::string, std::string>{{"A", "Budget review"}}));
  EXPECT_EQ(evidence.coverage, "none");
  EXPECT_EQ(evidence.counters(), PackingCounters{});
  EXPECT_EQ(current_revisions(meetings),
            (std::map<std::string, std::optional<std::int64_t>>{{"A", 2}, {"B", std::nullopt}}));
}

struct SelectCase {
  const char* name;
  std::vector<EvidenceSelection> selections;
  std::string scope;
  std::optional<std::string> meeting_id;
  RefusalReason reason;
  friend void PrintTo(const SelectCase& c, std::ostream* os) { *os << c.name; }
};

class AskSelectRefusalTest : public ::testing::TestWithParam<SelectCase> {};

TEST_P(AskSelectRefusalTest, RefusesTheSelection) {
  const auto refusal = test_support::raised<AskEvidenceRefusal>(
      [&] { select_evidence(library(), GetParam().selections, GetParam().scope, GetParam().meeting_id); });
  ASSERT_TRUE(refusal);
  EXPECT_EQ(refusal->reason(), GetParam().reason);
}

INSTANTIATE_TEST_SUITE_P(
    Refusals, AskSelectRefusalTest,
    ::testing::Values(
        SelectCase{
            "other_meeting", {{"B", "transcript", 0, std::nullopt}}, "meeting", "A", RefusalReason::SCOPE_MISMATCH},
        SelectCase{"unknown_meeting",
                   {{"Z", "transcript", 0, std::nullopt}},
                   "all",
                   std::nullopt,
                   RefusalReason::UNKNOWN_SELECTION},
        SelectCase{"blank_segment", {{"A", "transcript", 1, 2}}, "all", std::nullopt, RefusalReason::UNKNOWN_SELECTION},
        SelectCase{"wrong_kind",
                   {{"A", "notes", 0, 2}, {"A", "title", 0, 2}},
                   "all",
                   std::nullopt,
                   RefusalReason::UNKNOWN_SELECTION},
        SelectCase{"old_revision", {{"A", "transcript", 0, 1}}, "all", std::nullopt, RefusalReason::REVISION_CHANGED},
        SelectCase{"twice",
                   {{"A", "transcript", 0, 2}, {"A", "transcript", 0, 2}},
                   "all",
                   std::nullopt,
                   RefusalReason::DUPLICATE_CHUNK},
        SelectCase{"too_many", std::vector<EvidenceSelection>(31, {"A", "transcript", 0, 2}), "all", std::nullopt,
                   RefusalReason::CHUNK_BOUND}),
    [](const ::testing::TestParamInfo<SelectCase>& info) { return std::string(info.param.name); });

TEST(AskSelectTest, RefusesTextPastTheBudget) {
  std::vector<core::Meeting> meetings = {meeting("m")};
  std::vector<EvidenceSelection> selections;
  for (int i = 0; i < 23; ++i) {
    say(meetings[0], "You", i, std::string(1600, 'x'));
    selections.push_back({"m", "transcript", i, std::nullopt});
  }
  const auto refusal =
      test_support::raised<AskEvidenceRefusal>([&] { select_evidence(meetings, selections, "all", std::nullopt); });
  ASSERT_TRUE(refusal);
  EXPECT_EQ(refusal->reason(), RefusalReason::TEXT_BOUND);
  EXPECT_EQ(refusal->actual(), 23 * 1600);
  selections.pop_back();
  EXPECT_EQ(select_evidence(meetings, selections, "all", std::nullopt).text_code_points, 22 * 1600);
}

TEST(AskPackingRecordTest, EncodesSortedCompactUtf8) {
  core::Meeting m = meeting("m", "Titel");
  m.revision = 4;
  say(m, "You", 0.0, "Gr\u00FC\u00DFe");
  AskEvidence evidence = select_evidence({m}, {{"m", "transcript", 0, 4}}, "all", std::nullopt);
  evidence.coverage = "partial";
  EXPECT_EQ(encode_packing_record(evidence),
            "{\"counters\":{\"meetingsRepresented\":0,\"meetingsSearched\":0,\"meetingsSkippedUnreadable\":0,"
            "\"overview\":false,\"windowsDeduped\":0,\"windowsDroppedBudget\":0,\"windowsDroppedDiversity\":0,"
            "\"windowsEligible\":0,\"windowsPacked\":0,\"windowsScoredZero\":0},\"coverage\":\"partial\",\"items\":"
            "[{\"chunkId\":\"t0\",\"citationId\":\"E1\",\"kind\":\"transcript\",\"meetingId\":\"m\",\"meetingTitle\":"
            "\"Meeting 1\",\"revision\":4,\"speaker\":\"Speaker 1\",\"text\":\"Gr\u00FC\u00DFe\"}]}");
  evidence.items[0].offered_revision.reset();
  EXPECT_TRUE(test_support::raised<core::ValueError>([&] { packing_record(evidence); }));
}

}  // namespace
}  // namespace elvarin::ask
