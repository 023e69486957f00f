// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
// The fast ranking against the plain one on random corpora: the same
// windows, scores, order, counters and packed evidence, to the bit; and the
// ranking read from a corpus index against both.
#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "ask/ask_corpus_index.h"
#include "ask/ask_packing.h"
#include "ask/ask_ranking.h"
#include "ask/ask_windows.h"
#include "ask_ranking_reference.h"
#include "ask_test_meetings.h"

namespace elvarin::ask {
namespace {

using core::json::Value;

// Words that fold alike in different spellings, stop and overview words,
// text that needs the full fold, and bytes that are not UTF-8 (a stray
// byte, an encoded surrogate, a cut sequence).
constexpr std::array<const char*, 38> kWords = {"budget",
                                                "Budget",
                                                "BUDGET",
                                                "hiring",
                                                "roadmap",
                                                "plan",
                                                "the",
                                                "we",
                                                "is",
                                                "summary",
                                                "recap",
                                                "caf\u00E9",
                                                "CAF\u00C9",
                                                "that\u2019s",
                                                "Stra\u00DFe",
                                                "STRASSE",
                                                "\u03A3\u039F\u03A6\u039F\u03A3",
                                                "\u03C3\u03BF\u03C6\u03BF\u03C2",
                                                "\u4F1A\u8BAE",
                                                "\u4F1A",
                                                "\uFF22\uFF35\uFF24\uFF27\uFF25\uFF34",
                                                "Cafe\u0301",
                                                "\u0130stanbul",
                                                "follow-up",
                                                "Q3",
                                                "\xFF\xFE",
                                                "\xED\xA0\x80",
                                                "\xE2\x80",
                                                "\u0800",
                                                "\U0001F600",
                                                "dana",
                                                "\u2014",
                                                "ok.",
                                                "Done!",
                                                "\u00A0",
                                                "x",
                                                "review",
                                                "numbers"};

// Builds random meetings from one seeded generator. All draws come from rng_, so the order of
// calls is part of the input: adding or moving a draw changes everything generated after it. A
// seed repeats its corpus within one build, but std::uniform_int_distribution may give other
// values under another standard library, so no test should depend on particular words.
class Corpus {
 public:
  explicit Corpus(unsigned seed) : rng_(seed) {}

  // Joins between min_words and max_words random words, so a minimum of 0 can give an empty
  // string. About one separator in ten is a line break instead of a space.
  std::string text(int min_words, int max_words) {
    std::string out;
    for (int n = between(min_words, max_words); n > 0; --n) {
      if (!out.empty()) out += between(0, 9) == 0 ? "\n" : " ";
      // The upper bound of between is inclusive, hence size minus one.
      out += kWords[static_cast<std::size_t>(between(0, static_cast<int>(kWords.size()) - 1))];
    }
    return out;
  }

  // Each meeting mixes blank, long, repeated and ordinary lines, so the filter, the cut, the
  // joining of turns and the de-duplication all get input from one corpus.
  std::vector<core::Meeting> meetings(int count) {
    // The second and third entries name the same instant, 09:00 UTC on 11 June, in different
    // notations, while the empty string and "not a date" give meetings without a usable start.
    const std::array<const char*, 6> starts = {
        "2024-06-10T09:00:00Z", "2024-06-11T09:00:00Z", "2024-06-11T11:00:00+02:00", "", "not a date", "2024-06-12"};
    const std::array<const char*, 5> speakers = {"You", "Remote", "Dana", "", "Speaker 3"};
    std::vector<core::Meeting> out;
    std::vector<std::string> shared;  // passages that recur across meetings
    for (int m = 0; m < count; ++m) {
      // Ids that differ only in case collide once lower-cased.
      std::string id = m % 7 == 3 ? "M" + std::to_string(m - 1) : "m" + std::to_string(m);
      // The title can be empty, as text may draw zero words here.
      core::Meeting meeting = testing::meeting(id, text(0, 3), starts[static_cast<std::size_t>(between(0, 5))]);
      meeting.revision = between(0, 3) == 0 ? std::nullopt : std::optional<std::int64_t>(m);
      // A third of the meetings rename speakers. "Dana Budget" puts a question term into a speaker
      // name, which triggers the speaker boost, and the empty name for "You" turns a named speaker
      // into none.
      if (between(0, 2) == 0) meeting.speaker_renames = {{"Remote", "Dana Budget"}, {"You", ""}};
      if (between(0, 1) == 0) meeting.notes = notes();
      double start = 0.0;
      // Zero is a possible draw, so some meetings have no transcript, and without notes they yield
      // no windows at all.
      for (int s = between(0, 14); s > 0; --s) {
        std::string line;
        // Out of 20 equally likely shapes, 0 is a blank line, 1 a long one, 2 and 3 repeat a
        // shared passage and 4 adds one. While shared is still empty, 2 and 3 fall through to an
        // ordinary fresh line.
        const int shape = between(0, 19);
        if (shape == 0) {
          // A blank segment yields no unit but still uses up a segment index, so the indices
          // around it have a gap.
          line = "  \t";
        } else if (shape == 1) {
          line = long_text();
        } else if (shape <= 3 && !shared.empty()) {
          line = shared[static_cast<std::size_t>(between(0, static_cast<int>(shared.size()) - 1))];
        } else {
          line = text(1, 12);
          // Only a few lines become shared. Their later copies can produce windows with equal
          // tokens, which gives the de-duplication something to drop.
          if (shape == 4) shared.push_back(line);
        }
        // Starts repeat and step back now and then, so the time sort and
        // its ties matter.
        start += between(-1, 3);
        testing::say(meeting, speakers[static_cast<std::size_t>(between(0, 4))], start, line);
      }
      out.push_back(std::move(meeting));
    }
    return out;
  }

 private:
  // Both ends are inclusive: between(0, 3) == 0 holds one time in four.
  int between(int low, int high) { return std::uniform_int_distribution<int>(low, high)(rng_); }

  core::Notes notes() {
    // One summary in four is a single space, which covers notes whose first section is blank.
    core::Notes n = testing::notes(between(0, 3) == 0 ? " " : text(1, 20));
    for (int k = between(0, 3); k > 0; --k) n.key_points.push_back(text(1, 8));
    for (int k = between(0, 2); k > 0; --k) {
      n.action_items.push_back(core::ActionItem{text(1, 5), between(0, 1) ? std::optional(text(1, 2)) : std::nullopt,
                                                between(0, 1) ? std::optional(std::string("Friday")) : std::nullopt});
    }
    // A long decision makes a notes section exceed the window length, so notes are cut into pieces
    // as well as transcript turns.
    for (int k = between(0, 1); k > 0; --k) n.decisions.push_back(long_text());
    for (int k = between(0, 2); k > 0; --k) {
      n.questions_and_answers.push_back(
          core::QA{text(1, 6), between(0, 1) ? std::optional(text(1, 6)) : std::nullopt, std::nullopt, std::nullopt});
    }
    return n;
  }

  // Past the window length, with and without sentence ends and blanks.
  std::string long_text() {
    switch (between(0, 2)) {
      case 0:
        return text(300, 600);
      case 1:
        // One unbroken run of letters, with no blank or sentence end where a cut could fall.
        return std::string(static_cast<std::size_t>(between(1601, 3500)), 'y');
      default:
        // The size argument varies closely around 1600, and the two closing characters take six
        // bytes for two code points, so counting bytes instead of code points would show up near
        // the limit.
        return testing::words_of(static_cast<std::size_t>(between(1590, 1610))) + "\u4F1A\u8BAE";
    }
  }

  std::mt19937 rng_;
};

struct Question {
  const char* text;
  // An empty string means the question is asked without history.
  const char* history_turn;
};

// Stop words only, overviews with few and with many other words, plain
// questions with and without history.
constexpr std::array<Question, 8> kQuestions = {
    {{"What is it?", ""},
     {"summary", ""},
     {"summarize the budget review", ""},
     {"summarize the budget review numbers", ""},
     {"budget", ""},
     {"What did we decide about the hiring budget for the roadmap?", ""},
     {"strasse caf\u00E9 \u4F1A\u8BAE \u03C3\u03BF\u03C6\u03BF\u03C3", "dana Q3"},
     {"x ok done", "follow up"}}};

// Compares the cut alone, before any scoring, so a failure here points to the windows and not to
// the ranking. The meeting id in the message tells which meeting of the corpus differs.
TEST(AskRankingEquivalenceTest, WindowsMatchThePlainCut) {
  Corpus corpus(20240611);
  for (const core::Meeting& meeting : corpus.meetings(60)) {
    EXPECT_EQ(windows(meeting), testing::reference_windows(meeting)) << meeting.id;
  }
}

TEST(AskRankingEquivalenceTest, RankingMatchesThePlainRankingOnRandomCorpora) {
  for (const unsigned seed : {1u, 2u, 3u, 4u}) {
    Corpus corpus(seed);
    const std::vector<core::Meeting> meetings = corpus.meetings(40);
    std::size_t windows_seen = 0;
    for (const core::Meeting& meeting : meetings) windows_seen += windows(meeting).size();
    // Guards against a hollow pass: with few or no windows, the two rankings could agree without
    // having ranked much. ASSERT stops the test before the comparisons.
    ASSERT_GT(windows_seen, 200u) << "seed " << seed;
    for (const Question& question : kQuestions) {
      AskHistory history;
      if (*question.history_turn) history.push_back(Value{{"role", "user"}, {"content", question.history_turn}});
      // The last argument is the count of skipped meetings, which has to come back unchanged in
      // the stats of both results.
      const AskRankingResult fast = rank(meetings, question.text, history, "all", std::nullopt, 2);
      EXPECT_EQ(fast, testing::reference_rank(meetings, question.text, history, "all", std::nullopt, 2))
          << "seed " << seed << ": " << question.text;
      // Seeds 1 to 4 pick the ids m1, m2, M2 and m4. As ids are compared lower-cased, seeds 2 and
      // 3 both select the two meetings m2 and M2, so a scoped search over more than one meeting is
      // covered too.
      const std::string scoped = meetings[seed].id;
      EXPECT_EQ(rank(meetings, question.text, history, "meeting", scoped),
                testing::reference_rank(meetings, question.text, history, "meeting", scoped))
          << "seed " << seed << ": " << question.text;
    }
  }
}

TEST(AskRankingEquivalenceTest, PackedEvidenceMatchesPackingThePlainRanking) {
  Corpus corpus(77);
  // The final 1 is the skipped count, and the plain ranking below is given the same number.
  const AskCorpusSnapshot snapshot("account", corpus.meetings(80), 80, 1);
  for (const Question& question : kQuestions) {
    for (const char* scope : {"all", "meeting"}) {
      // The id is set only for the meeting scope; meeting 5 of this corpus is "m5".
      const std::optional<std::string> id =
          std::string_view(scope) == "meeting" ? std::optional(snapshot.meetings()[5].id) : std::nullopt;
      // Each side gets an allocator of its own, so that citations handed out for one result cannot
      // affect the other.
      CitationAllocator fast_allocator;
      CitationAllocator plain_allocator;
      const AskEvidence fast = automatic_evidence(snapshot, question.text, {}, scope, id, fast_allocator);
      // The plain side is ranked and packed in two explicit steps, whereas automatic_evidence does
      // both in one call. Both use pack_evidence's rules only if the arguments below stay in step
      // with it.
      const AskRankingResult plain = testing::reference_rank(snapshot.meetings(), question.text, {}, scope, id, 1);
      EXPECT_EQ(fast, pack_evidence(plain, scope, id, plain_allocator, snapshot.meetings(), DEFAULT_MEETING_LABEL,
                                    snapshot.freshness(), query_weights(question.text, {}).empty()))
          << scope << ": " << question.text;
    }
  }
}

// A corpus for the indexed ranking: random meetings, or a few long
// meetings whose windows all hold the question's term, so packing drops
// hundreds of them for diversity and reads past the first selection.
struct IndexCase {
  // Becomes the suffix of the test name, so it must be unique and hold only letters, digits and
  // underscores.
  const char* name;
  // Read only when meetings is above 0.
  unsigned seed;
  int meetings;  // random ones; 0 for the few long ones
  // GoogleTest finds this by argument-dependent lookup and prints the name in place of the raw
  // bytes of the struct.
  friend void PrintTo(const IndexCase& c, std::ostream* os) { *os << c.name; }
};

std::vector<core::Meeting> index_corpus(const IndexCase& c) {
  if (c.meetings > 0) return Corpus(c.seed).meetings(c.meetings);
  std::vector<core::Meeting> out;
  for (int m = 0; m < 3; ++m) {
    // Only the middle meeting has a question term in its title, so the title boost separates
    // otherwise similar windows.
    core::Meeting meeting = testing::meeting("long-" + std::to_string(m), m == 1 ? "Budget review" : "Sync",
                                             "2024-06-1" + std::to_string(m) + "T09:00:00Z");
    for (int s = 0; s < 300; ++s) {
      // Every tenth turn repeats one line, so groups span the meetings.
      const std::string line = s % 10 == 0 ? "the budget again"
                                           : "budget line " + std::to_string(s * 7 % 13) + " of " + std::to_string(s) +
                                                 (s % 3 ? " hiring" : "");
      // Speakers alternate, so neighbouring turns are not joined and each becomes its own window.
      // With one speaker throughout, the turns would merge into far fewer windows.
      testing::say(meeting, s % 2 ? "Dana Budget" : "You", s * 2.0, line);
    }
    out.push_back(std::move(meeting));
  }
  return out;
}

class AskCorpusIndexTest : public ::testing::TestWithParam<IndexCase> {
 protected:
  void SetUp() override {
    // The snapshot has to exist before the index built from it. Its last argument, 3, is the
    // skipped count that the tests pass to the other rankings.
    snapshot_ = std::make_shared<const AskCorpusSnapshot>("account", index_corpus(GetParam()), 0, 3);
    index_ = std::make_unique<AskCorpusIndex>(snapshot_);
  }
  std::shared_ptr<const AskCorpusSnapshot> snapshot_;
  // Declared after snapshot_, so the index is destroyed first.
  std::unique_ptr<AskCorpusIndex> index_;
};

// Compares the index with both other rankings: if only one comparison fails, that shows which
// implementation stands apart.
TEST_P(AskCorpusIndexTest, RankingFromTheIndexMatchesTheScanAndThePlainRanking) {
  const std::vector<core::Meeting>& meetings = snapshot_->meetings();
  for (const Question& question : kQuestions) {
    AskHistory history;
    if (*question.history_turn) history.push_back(Value{{"role", "user"}, {"content", question.history_turn}});
    // This overload takes no scope or skipped count; the result must equal a search over all
    // meetings with the snapshot's count of 3.
    const AskRankingResult indexed = rank(*index_, question.text, history);
    EXPECT_EQ(indexed, rank(meetings, question.text, history, "all", std::nullopt, 3)) << question.text;
    EXPECT_EQ(indexed, testing::reference_rank(meetings, question.text, history, "all", std::nullopt, 3))
        << question.text;
  }
}

// Goes through packing, which the ranking test does not, and so also checks how evidence is
// selected from the indexed ranking.
TEST_P(AskCorpusIndexTest, EvidenceFromTheIndexMatchesEvidenceFromTheSnapshot) {
  for (const Question& question : kQuestions) {
    AskHistory history;
    if (*question.history_turn) history.push_back(Value{{"role", "user"}, {"content", question.history_turn}});
    for (const char* scope : {"all", "meeting"}) {
      // In the few_long_meetings case this is "long-1", the meeting titled "Budget review".
      const std::optional<std::string> id =
          std::string_view(scope) == "meeting" ? std::optional(snapshot_->meetings()[1].id) : std::nullopt;
      CitationAllocator indexed_allocator;
      CitationAllocator scan_allocator;
      const AskEvidence indexed = automatic_evidence(*index_, question.text, history, scope, id, indexed_allocator);
      EXPECT_EQ(indexed, automatic_evidence(*snapshot_, question.text, history, scope, id, scan_allocator))
          << scope << ": " << question.text;
    }
  }
}

// The seed of few_long_meetings is unused, because zero meetings selects the fixed corpus.
INSTANTIATE_TEST_SUITE_P(Corpora, AskCorpusIndexTest,
                         ::testing::Values(IndexCase{"random_40_a", 5, 40}, IndexCase{"random_40_b", 6, 40},
                                           IndexCase{"random_200", 7, 200}, IndexCase{"few_long_meetings", 0, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

// With no windows there is no average length to divide by, yet the result must still carry the
// same stats, including the skipped count of 2.
TEST(AskCorpusIndexEdgeTest, AnEmptyCorpusRanksNothing) {
  const AskCorpusIndex index(std::make_shared<const AskCorpusSnapshot>("account", std::vector<core::Meeting>{}, 0, 2));
  for (const Question& question : kQuestions) {
    EXPECT_EQ(rank(index, question.text, {}), rank({}, question.text, {}, "all", std::nullopt, 2)) << question.text;
  }
}

}  // namespace
}  // namespace elvarin::ask
