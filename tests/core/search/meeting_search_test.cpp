// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "core/search/meeting_search.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "core/meeting.h"
#include "core/notes.h"
#include "core/transcript.h"

namespace elvarin::core {
namespace {

Meeting meeting(std::string id, std::string title, std::vector<Segment> segments = {}) {
  Meeting m;
  m.id = std::move(id);
  m.title = std::move(title);
  m.started_at = "2024-06-11T09:00:00+00:00";
  m.ended_at = "2024-06-11T10:00:00+00:00";
  m.source = "microphone";
  m.notes_mode = "cloud";
  m.transcript.language = "en";
  m.transcript.segments = std::move(segments);
  return m;
}

Notes notes_with(std::string summary = "") {
  Notes n;
  n.title = "Notes";
  n.summary = std::move(summary);
  return n;
}

// (kind, meeting id, snippet) of each hit, for order checks.
struct Brief {
  std::string kind;
  std::string meeting_id;
  std::string snippet;
  bool operator==(const Brief&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Brief& b) {
  return out << "{" << b.kind << ", " << b.meeting_id << ", " << b.snippet << "}";
}

std::vector<Brief> briefs(const std::vector<SearchHit>& hits) {
  std::vector<Brief> out;
  for (const auto& h : hits) out.push_back({h.kind, h.meeting_id, h.snippet});
  return out;
}

TEST(SearchMeetings, BlankQueryOrNonPositiveLimitGivesNothing) {
  const std::vector<Meeting> meetings = {meeting("m1", "Weekly sync", {Segment("You", 0, 1, "sync now")})};
  for (const char* query : {"", "   ", "\t\n", "\u3000"}) {
    EXPECT_TRUE(search_meetings(meetings, query).empty()) << query;
  }
  for (int limit : {0, -1, -50}) EXPECT_TRUE(search_meetings(meetings, "sync", limit).empty()) << limit;
}

TEST(SearchMeetings, MeetingWhoseTitleMatchedStillYieldsNotesAndTranscriptHits) {
  Meeting m = meeting("m1", "Budget review",
                      {Segment("You", 0, 2, "The budget is tight"), Segment("Remote", 2, 3, "Agreed"),
                       Segment("Remote", 3, 5, "Cut the BUDGET")});
  Notes n = notes_with();
  n.action_items = {ActionItem{"Send budget", std::nullopt, std::nullopt}};
  m.notes = n;
  const std::vector<Meeting> meetings = {m};
  EXPECT_EQ(briefs(search_meetings(meetings, "budget")),
            (std::vector<Brief>{{"title", "m1", "Budget review"},
                                {"notes", "m1", "Send budget"},
                                {"transcript", "m1", "The budget is tight"},
                                {"transcript", "m1", "Cut the BUDGET"}}));
}

TEST(SearchMeetings, TiersComeFirstThenInputOrder) {
  Meeting newest = meeting("new", "Standup", {Segment("You", 1, 2, "launch plan")});
  Meeting middle = meeting("mid", "Launch review");
  Notes n = notes_with("The launch slipped");
  middle.notes = n;
  Meeting oldest = meeting("old", "Launch kickoff", {Segment("You", 0, 1, "launch day")});
  const std::vector<Meeting> meetings = {newest, middle, oldest};
  EXPECT_EQ(briefs(search_meetings(meetings, "LAUNCH")), (std::vector<Brief>{{"title", "mid", "Launch review"},
                                                                             {"title", "old", "Launch kickoff"},
                                                                             {"notes", "mid", "The launch slipped"},
                                                                             {"transcript", "new", "launch plan"},
                                                                             {"transcript", "old", "launch day"}}));
}

TEST(SearchMeetings, NotesTextsInFixedOrderOneHitEach) {
  Meeting m = meeting("m1", "Weekly");
  Notes n = notes_with("x summary x");
  n.key_points = {"x point one", "no match", "x point two"};
  n.action_items = {ActionItem{"x action", "Dana", std::nullopt}};
  n.decisions = {"x decision"};
  n.questions_and_answers = {QA{"x question?", "x answer", std::nullopt, std::nullopt},
                             QA{"x open question?", "", std::nullopt, std::nullopt},
                             QA{"x unanswered?", std::nullopt, std::nullopt, std::nullopt}};
  n.follow_ups = {"x follow-up"};
  n.participants = {"x participant"};  // never searched
  m.notes = n;
  const std::vector<Meeting> meetings = {m};
  std::vector<std::string> snippets;
  for (const auto& hit : search_meetings(meetings, "x")) {
    EXPECT_EQ(hit.kind, "notes");
    snippets.push_back(hit.snippet);
  }
  EXPECT_EQ(snippets,
            (std::vector<std::string>{"x summary x", "x point one", "x point two", "x action \u2014 Dana", "x decision",
                                      "x question?", "x answer", "x open question?", "x unanswered?", "x follow-up"}));
}

struct OwnerCase {
  const char* name;
  std::optional<std::string> owner;
  std::map<std::string, std::string> renames;
  const char* query;
  std::optional<std::string> shown;  // none: no hit
};

void PrintTo(const OwnerCase& c, std::ostream* out) { *out << c.name; }

class SearchMeetingsActionOwner : public ::testing::TestWithParam<OwnerCase> {};

TEST_P(SearchMeetingsActionOwner, ShowsAndSearchesRenamedOwner) {
  const OwnerCase& c = GetParam();
  Meeting m = meeting("m1", "Release");
  m.speaker_renames = c.renames;
  Notes n = notes_with();
  n.action_items = {ActionItem{"Ship it", c.owner, std::nullopt}};
  m.notes = n;
  const std::vector<Meeting> meetings = {m};
  const auto hits = search_meetings(meetings, c.query);
  if (!c.shown) {
    EXPECT_TRUE(hits.empty());
    return;
  }
  ASSERT_EQ(hits.size(), 1u);
  EXPECT_EQ(hits[0].snippet, *c.shown);
}

INSTANTIATE_TEST_SUITE_P(
    Owners, SearchMeetingsActionOwner,
    ::testing::Values(
        OwnerCase{"renamed_owner_found", "Speaker 1", {{"Speaker 1", "Ana"}}, "ana", "Ship it \u2014 Ana"},
        OwnerCase{"label_of_renamed_owner_not_found", "Speaker 1", {{"Speaker 1", "Ana"}}, "speaker", std::nullopt},
        OwnerCase{"owner_without_rename", "Bob", {{"Speaker 1", "Ana"}}, "bob", "Ship it \u2014 Bob"},
        OwnerCase{"separator_is_searched", "Bob", {}, "it \u2014 b", "Ship it \u2014 Bob"},
        OwnerCase{"no_owner", std::nullopt, {}, "ship", "Ship it"}, OwnerCase{"empty_owner", "", {}, "ship", "Ship it"},
        OwnerCase{"renamed_to_empty", "Speaker 1", {{"Speaker 1", ""}}, "ship", "Ship it"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SearchMeetings, TranscriptHitCarriesRenamedSpeakerAndStart) {
  Meeting m = meeting("m1", "Sync",
                      {Segment("Speaker 1", 12.5, 14, "We ship Friday"), Segment("Speaker 2", 14, 15, "ship it")});
  m.speaker_renames = {{"Speaker 1", "Ana"}};
  const std::vector<Meeting> meetings = {m};
  const auto hits = search_meetings(meetings, "ship");
  ASSERT_EQ(hits.size(), 2u);
  EXPECT_EQ(hits[0], (SearchHit{"m1", "Sync", "transcript", "We ship Friday", "Ana", 12.5}));
  EXPECT_EQ(hits[1], (SearchHit{"m1", "Sync", "transcript", "ship it", "Speaker 2", 14.0}));
}

TEST(SearchMeetings, TitleAndNotesHitsHaveNoSpeakerOrStart) {
  Meeting m = meeting("m1", "Ship review");
  m.notes = notes_with("ship summary");
  const std::vector<Meeting> meetings = {m};
  EXPECT_EQ(search_meetings(meetings, "ship"),
            (std::vector<SearchHit>{{"m1", "Ship review", "title", "Ship review", std::nullopt, std::nullopt},
                                    {"m1", "Ship review", "notes", "ship summary", std::nullopt, std::nullopt}}));
}

TEST(SearchMeetings, SpeakerLabelsAreNeverSearched) {
  Meeting m = meeting("m1", "Sync", {Segment("Remote", 0, 1, "hello"), Segment("You", 1, 2, "hi")});
  m.speaker_renames = {{"You", "Dana"}};
  const std::vector<Meeting> meetings = {m};
  EXPECT_TRUE(search_meetings(meetings, "remote").empty());
  EXPECT_TRUE(search_meetings(meetings, "dana").empty());
}

struct LimitCase {
  const char* name;
  int limit;
  std::vector<Brief> expected;
};

void PrintTo(const LimitCase& c, std::ostream* out) { *out << c.name; }

class SearchMeetingsLimit : public ::testing::TestWithParam<LimitCase> {};

// Five meetings: titles "Plan 0".."Plan 4"; meeting 0 also has two plan
// notes texts and meetings 0 and 1 three plan segments each.
std::vector<Meeting> limit_fixture() {
  std::vector<Meeting> out;
  for (int i = 0; i < 5; ++i) {
    const std::string id = "m" + std::to_string(i);
    std::vector<Segment> segments;
    if (i < 2) {
      for (int s = 0; s < 3; ++s) segments.emplace_back("You", s, s + 1, "plan " + id + "." + std::to_string(s));
    }
    Meeting m = meeting(id, "Plan " + std::to_string(i), segments);
    if (i == 0) {
      Notes n = notes_with("plan summary");
      n.decisions = {"plan decision"};
      m.notes = n;
    }
    out.push_back(m);
  }
  return out;
}

TEST_P(SearchMeetingsLimit, StopsExactlyAtLimit) {
  const std::vector<Meeting> meetings = limit_fixture();
  EXPECT_EQ(briefs(search_meetings(meetings, "plan", GetParam().limit)), GetParam().expected);
}

const std::vector<Brief> kTitles = {{"title", "m0", "Plan 0"},
                                    {"title", "m1", "Plan 1"},
                                    {"title", "m2", "Plan 2"},
                                    {"title", "m3", "Plan 3"},
                                    {"title", "m4", "Plan 4"}};
const std::vector<Brief> kNotes = {{"notes", "m0", "plan summary"}, {"notes", "m0", "plan decision"}};
const std::vector<Brief> kSegments = {{"transcript", "m0", "plan m0.0"}, {"transcript", "m0", "plan m0.1"},
                                      {"transcript", "m0", "plan m0.2"}, {"transcript", "m1", "plan m1.0"},
                                      {"transcript", "m1", "plan m1.1"}, {"transcript", "m1", "plan m1.2"}};

std::vector<Brief> first(std::size_t titles, std::size_t notes, std::size_t segments) {
  std::vector<Brief> out(kTitles.begin(), kTitles.begin() + static_cast<long>(titles));
  out.insert(out.end(), kNotes.begin(), kNotes.begin() + static_cast<long>(notes));
  out.insert(out.end(), kSegments.begin(), kSegments.begin() + static_cast<long>(segments));
  return out;
}

INSTANTIATE_TEST_SUITE_P(
    Limits, SearchMeetingsLimit,
    ::testing::Values(LimitCase{"one", 1, first(1, 0, 0)}, LimitCase{"three_titles_only", 3, first(3, 0, 0)},
                      LimitCase{"all_titles", 5, first(5, 0, 0)}, LimitCase{"into_notes", 6, first(5, 1, 0)},
                      LimitCase{"all_notes", 7, first(5, 2, 0)}, LimitCase{"into_first_transcript", 9, first(5, 2, 2)},
                      LimitCase{"across_transcripts", 11, first(5, 2, 4)}, LimitCase{"everything", 13, first(5, 2, 6)},
                      LimitCase{"more_than_everything", 50, first(5, 2, 6)}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SearchMeetings, SnippetIsCutAroundMatchInLongSegment) {
  const std::string text = std::string(300, 'a') + "needle" + std::string(300, 'b');
  const std::vector<Meeting> meetings = {meeting("m1", "Long", {Segment("You", 0, 1, text)})};
  const auto hits = search_meetings(meetings, "NEEDLE");
  ASSERT_EQ(hits.size(), 1u);
  // Match at 300, centre 303: characters 223 to 383.
  EXPECT_EQ(hits[0].snippet, "\u2026" + std::string(77, 'a') + "needle" + std::string(77, 'b') + "\u2026");
}

TEST(SearchMeetings, SnippetOfMultiByteTextStaysWholeCharacters) {
  std::string text;
  for (int i = 0; i < 200; ++i) text += "é";
  text += "Ärger";
  for (int i = 0; i < 200; ++i) text += "ü";
  const std::vector<Meeting> meetings = {meeting("m1", "Umlaute", {Segment("You", 0, 1, text)})};
  const auto hits = search_meetings(meetings, "ärger");
  ASSERT_EQ(hits.size(), 1u);
  std::string expected = "\u2026";
  for (int i = 0; i < 78; ++i) expected += "é";
  expected += "Ärger";
  for (int i = 0; i < 77; ++i) expected += "ü";
  expected += "\u2026";
  EXPECT_EQ(hits[0].snippet, expected);
}

// Capital I with dot above folds to two code points (three bytes for two),
// so positions in the folded text run ahead of the text's own; the snippet
// is still cut around the match in the text, and a query typed in small
// letters with a final sigma finds the capitals.
TEST(SearchMeetings, SnippetStaysOnAMatchWhoseFoldingIsLonger) {
  std::string before;
  for (int i = 0; i < 100; ++i) before += "İ";
  const std::string match = "İSTANBUL ΟΔΟΣ";  // 13 characters
  const std::string text = before + " " + match + " " + std::string(200, 'a');
  const std::vector<Meeting> meetings = {meeting("m1", "Travel", {Segment("You", 0, 1, text)})};

  for (const char* query : {"i\u0307stanbul οδος", "İstanbul Οδος", "ΣΤΑΝΒΟΥΛ"}) {
    const auto hits = search_meetings(meetings, query);
    if (std::string(query) == "ΣΤΑΝΒΟΥΛ") {
      EXPECT_TRUE(hits.empty()) << "Latin and Greek letters differ";
      continue;
    }
    ASSERT_EQ(hits.size(), 1u) << query;
    // Match at character 101 of 315, 13 long: centre 107, characters 27 to 187.
    std::string expected = "\u2026";
    for (int i = 27; i < 100; ++i) expected += "İ";
    expected += " " + match + " " + std::string(187 - 115, 'a') + "\u2026";
    EXPECT_EQ(hits[0].snippet, expected) << query;
  }
}

TEST(SearchMeetings, EverySigmaFindsGreekCapitals) {
  const std::vector<Meeting> meetings = {meeting("m1", "ΟΔΟΣ ΠΑΝΕΠΙΣΤΗΜΙΟΥ", {Segment("You", 0, 1, "ΣΤΗΝ ΟΔΟΣ.")})};
  EXPECT_EQ(briefs(search_meetings(meetings, "οδος")),
            (std::vector<Brief>{{"title", "m1", "ΟΔΟΣ ΠΑΝΕΠΙΣΤΗΜΙΟΥ"}, {"transcript", "m1", "ΣΤΗΝ ΟΔΟΣ."}}));
  EXPECT_EQ(briefs(search_meetings(meetings, "στην")), (std::vector<Brief>{{"transcript", "m1", "ΣΤΗΝ ΟΔΟΣ."}}));
  EXPECT_EQ(briefs(search_meetings(meetings, "οδοσ")), briefs(search_meetings(meetings, "οδος")))
      << "folding makes the medial and the final sigma one letter";
  // A query typed in capitals that stops inside a word.
  const std::vector<Meeting> world = {meeting("m2", "Ο ΚΟΣΜΟΣ", {Segment("You", 0, 1, "ο κόσμος του")})};
  EXPECT_EQ(briefs(search_meetings(world, "ΚΟΣ")), (std::vector<Brief>{{"title", "m2", "Ο ΚΟΣΜΟΣ"}}));
  EXPECT_EQ(briefs(search_meetings(world, "ΟΣΜ")), (std::vector<Brief>{{"title", "m2", "Ο ΚΟΣΜΟΣ"}}));
}

TEST(SearchTranscript, EverySegmentInOrderWithoutLimit) {
  std::vector<Segment> segments;
  for (int i = 0; i < 120; ++i) segments.emplace_back(i % 2 ? "You" : "Remote", i, i + 1, "item " + std::to_string(i));
  segments.emplace_back("You", 500, 501, "nothing here");
  Meeting m = meeting("m1", "Item review", segments);
  m.notes = notes_with("item summary");
  m.speaker_renames = {{"Remote", "Lee"}};
  const auto hits = search_transcript(m, " ITEM ");
  ASSERT_EQ(hits.size(), 120u);
  for (int i = 0; i < 120; ++i) {
    EXPECT_EQ(hits[i], (SearchHit{"m1", "Item review", "transcript", "item " + std::to_string(i), i % 2 ? "You" : "Lee",
                                  static_cast<double>(i)}));
  }
}

TEST(SearchTranscript, BlankQueryAndNoMatchGiveNothing) {
  const Meeting m = meeting("m1", "Sync", {Segment("You", 0, 1, "hello")});
  EXPECT_TRUE(search_transcript(m, "").empty());
  EXPECT_TRUE(search_transcript(m, "  ").empty());
  EXPECT_TRUE(search_transcript(m, "sync").empty());  // the title is not searched
  EXPECT_TRUE(search_transcript(m, "you").empty());
}

}  // namespace
}  // namespace elvarin::core
