// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "ask/ask_windows.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "ask_test_meetings.h"
#include "core/error.h"
#include "core/unicode.h"

namespace elvarin::ask {
namespace {

using testing::meeting;
using testing::say;
using testing::words_of;

// Checks how windows() turns a meeting into candidates and how piece_ends() cuts a long text.
// Notes sections, or neighbouring segments of one speaker, are joined with line feeds while the
// result stays within 1,600 code points, and a longer unit is cut into pieces. The ids tell which
// path was taken: "t1_0" runs from segment 1 to segment 0, "t4" is one segment, and "t0:0-1600" is
// a piece with its offsets. Most tests therefore compare ids first and look at text and ranges
// after.
std::vector<std::string> ids_of(const std::vector<AskCandidate>& windows) {
  std::vector<std::string> out;
  for (const AskCandidate& w : windows) out.push_back(w.chunk_id);
  return out;
}

TEST(AskWindowsTest, RendersTheNotesSectionsIntoOneWindow) {
  core::Meeting m = meeting("M-1");
  core::Notes n = testing::notes("Short summary.");
  n.key_points = {"first", "second"};
  // An empty string and an absent value render alike: the dash or the brackets go away with the
  // missing detail.
  n.action_items = {core::ActionItem{"Send deck", "Dana", "Friday"}, core::ActionItem{"Book room", "", ""},
                    core::ActionItem{"Call", std::nullopt, "soon"}};
  n.decisions = {" "};  // blank: skipped, numbering kept
  // The second question has no answer, so no "A:" line may follow it.
  n.questions_and_answers = {core::QA{"Budget?", "Yes", std::nullopt, std::nullopt},
                             core::QA{"Date?", "", std::nullopt, std::nullopt}};
  n.follow_ups = {"Check in"};
  m.notes = n;
  const std::vector<AskCandidate> out = windows(m);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].chunk_id, "n0_5");
  EXPECT_EQ(out[0].kind, "notes");
  EXPECT_EQ(out[0].text,
            "Short summary.\nfirst\nsecond\nSend deck \u2014 Dana (Friday)\nBook room\nCall (soon)\n"
            "Q: Budget?\nA: Yes\nQ: Date?\nCheck in");
  ASSERT_EQ(out[0].ranges.size(), 5u);
  // Offsets count code points within the unit: 25 for the first item, 9 and 11 for the others and
  // two line feeds make 47. The dash counts as one, though it takes three bytes.
  EXPECT_EQ(out[0].ranges[2], (AskSourceRange{2, 0, 47}));
  // The blank decisions section was unit 3, so the fourth range belongs to unit 4.
  EXPECT_EQ(out[0].ranges[3].unit_index, 4);
  EXPECT_EQ(out[0].speaker, std::nullopt);
  EXPECT_EQ(out[0].start, std::nullopt);
}

TEST(AskWindowsTest, GroupsSegmentsInTimeOrderBySpeaker) {
  core::Meeting m = meeting("MeEt", "t", "2024-01-01T00:00:00Z");
  m.revision = 7;
  m.speaker_renames = {{"Remote", "Dana"}, {"Blank", ""}};
  say(m, "You", 30.0, "late");        // 0
  say(m, "You", 10.0, "early");       // 1
  say(m, "You", 10.0, "tie");         // 2: same start, later index
  say(m, "Remote", 40.0, "  ");       // 3: blank, skipped
  say(m, "Remote", 50.0, "hello");    // 4
  say(m, "Blank", 60.0, "nameless");  // 5: renamed to nothing
  const std::vector<AskCandidate> out = windows(m);
  // Sorting by start and then by index gives 1, 2, 0, so the first id ends in a lower number than
  // it begins with.
  EXPECT_EQ(ids_of(out), (std::vector<std::string>{"t1_0", "t4", "t5"}));
  EXPECT_EQ(out[0].text, "early\ntie\nlate");
  // The meeting id comes out in lower case.
  EXPECT_EQ(out[0].meeting_id, "meet");
  EXPECT_EQ(out[0].revision, 7);
  EXPECT_EQ(out[0].start, 10.0);
  EXPECT_EQ(out[0].meeting_started_at, "2024-01-01T00:00:00Z");
  EXPECT_EQ(out[1].speaker, "Dana");
  // A rename to an empty string leaves the window without a speaker, not with the old label.
  EXPECT_EQ(out[2].speaker, std::nullopt);
}

struct JoinCase {
  const char* name;
  std::size_t first;
  std::size_t second;
  std::vector<std::string> ids;
  friend void PrintTo(const JoinCase& c, std::ostream* os) { *os << c.name; }
};

class AskWindowJoinTest : public ::testing::TestWithParam<JoinCase> {};

// The joining line feed counts too: 800 + 1 + 799 is exactly 1,600 and joins, while 800 + 1 + 800
// does not. After a split, the one-character rest of segment 0 still stays apart from segment 1.
TEST_P(AskWindowJoinTest, JoinsOnlyWithinTheBound) {
  core::Meeting m = meeting("m");
  say(m, "You", 1.0, words_of(GetParam().first));
  say(m, "You", 2.0, words_of(GetParam().second));
  EXPECT_EQ(ids_of(windows(m)), GetParam().ids);
}

INSTANTIATE_TEST_SUITE_P(Bounds, AskWindowJoinTest,
                         ::testing::Values(JoinCase{"exactly_full", 800, 799, {"t0_1"}},
                                           JoinCase{"one_over", 800, 800, {"t0", "t1"}},
                                           JoinCase{"whole_unit_of_1600", 1600, 1, {"t0", "t1"}},
                                           JoinCase{"split_unit", 1601, 1, {"t0:0-1600", "t0:1600-1601", "t1"}}),
                         [](const ::testing::TestParamInfo<JoinCase>& info) { return std::string(info.param.name); });

TEST(AskPieceTest, PrefersSentenceEndsThenSpacesThenHardCuts) {
  // A sentence end at 1,000 and blanks up to 1,500: the sentence wins.
  std::u32string text(3000, U'x');
  text[999] = U'.';
  text[1000] = U' ';
  text[1500] = U' ';
  // An end is the offset just past the piece, so the full stop at 999 gives 1,000 and the blank
  // after it opens the next piece.
  EXPECT_EQ(piece_ends(text).front(), 1000u);
  // Without the sentence end, the last blank before 1,600 ends the piece.
  text[999] = U'x';
  // With blanks at 1,000 and 1,500 the later one wins, and it stays in the piece, hence 1,501.
  EXPECT_EQ(piece_ends(text).front(), 1501u);
  // A sentence end at the very bound still counts.
  std::u32string at_bound(2000, U'x');
  at_bound[1599] = U'!';
  at_bound[1600] = U'\n';
  EXPECT_EQ(piece_ends(at_bound).front(), 1600u);
  // Nothing to cut on: every 1,600 code points.
  EXPECT_EQ(piece_ends(std::u32string(4000, U'x')), (std::vector<std::size_t>{1600, 3200, 4000}));
  // A blank before 800 is never a cut point.
  std::u32string early(2000, U'x');
  early[799] = U' ';
  EXPECT_EQ(piece_ends(early).front(), 1600u);
  EXPECT_EQ(piece_ends(std::u32string(1600, U'x')), (std::vector<std::size_t>{1600}));
}

TEST(AskPieceTest, PiecesCoverALongSegmentExactly) {
  std::string text;
  // The loop counts bytes and stops at 9,003, which are 7,945 code points, as each accented letter
  // takes two bytes.
  for (int i = 0; text.size() < 9000; ++i) text += i % 7 ? "r\u00E9sum\u00E9 words " : "End of one. ";
  core::Meeting m = meeting("m");
  say(m, "You", 0.0, text);
  std::string joined;
  std::int64_t offset = 0;
  const std::vector<AskCandidate> out = windows(m);
  ASSERT_GT(out.size(), 5u);
  for (std::size_t i = 0; i < out.size(); ++i) {
    ASSERT_EQ(out[i].ranges.size(), 1u);
    EXPECT_EQ(out[i].ranges[0].start, offset);
    const auto length = static_cast<std::int64_t>(core::unicode::length(out[i].text));
    EXPECT_EQ(out[i].ranges[0].end, offset + length);
    EXPECT_LE(length, 1600);
    // Only the last piece may be shorter than 800.
    if (i + 1 < out.size()) {
      EXPECT_GE(length, 800);
    }
    offset += length;
    joined += out[i].text;
  }
  // Equality shows that cutting neither trims blanks nor drops text between pieces.
  EXPECT_EQ(joined, text);
}

}  // namespace
}  // namespace elvarin::ask
