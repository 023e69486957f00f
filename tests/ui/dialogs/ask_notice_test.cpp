// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "ui/dialogs/ask_notice.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "core/copy/copy.h"
#include "ui/dialogs/ask_transcript.h"

namespace elvarin::ui {
namespace {

std::string copy(std::string_view key) { return std::string(core::copy_for(key)); }

TEST(AskDisclosureText, CountsTakeSingularNounsOnlyForExactlyOne) {
  EXPECT_EQ(automatic_ask_disclosure(1, 1), "Sending 1 passage from 1 meeting.");
  EXPECT_EQ(automatic_ask_disclosure(2, 1), "Sending 2 passages from 1 meeting.");
  EXPECT_EQ(automatic_ask_disclosure(30, 4), "Sending 30 passages from 4 meetings.");
}

struct NoticeCase {
  const char* name;
  std::string scope;
  bool empty_query;
  ask::PackingCounters counters;
  std::string coverage;
  std::string expected;
  friend void PrintTo(const NoticeCase& c, std::ostream* os) { *os << c.name; }
};

class AskNoticeTest : public ::testing::TestWithParam<NoticeCase> {};

TEST_P(AskNoticeTest, WordsWhatIsSentOrWhyNothingIs) {
  ask::AskEvidence evidence;
  evidence.packing = GetParam().counters;
  evidence.coverage = GetParam().coverage;
  EXPECT_EQ(automatic_ask_notice(evidence, GetParam().scope, GetParam().empty_query), GetParam().expected);
}

ask::PackingCounters counters(std::int64_t searched, std::int64_t skipped, std::int64_t packed,
                              std::int64_t represented = 1) {
  ask::PackingCounters c;
  c.meetings_searched = searched;
  c.meetings_skipped_unreadable = skipped;
  c.windows_packed = packed;
  c.meetings_represented = represented;
  c.windows_eligible = packed;
  return c;
}

ask::PackingCounters with(ask::PackingCounters c, std::int64_t eligible, std::int64_t budget, std::int64_t diversity,
                          bool overview = false) {
  c.windows_eligible = eligible;
  c.windows_dropped_budget = budget;
  c.windows_dropped_diversity = diversity;
  c.overview = overview;
  return c;
}

INSTANTIATE_TEST_SUITE_P(
    Paths, AskNoticeTest,
    ::testing::Values(
        NoticeCase{"empty_query", "all", true, counters(2, 0, 0), "none", copy("ask.auto.empty_query")},
        NoticeCase{"empty_query_skipped", "all", true, counters(2, 1, 0), "none",
                   copy("ask.auto.empty_query") + " " + copy("ask.auto.skipped_unreadable")},
        NoticeCase{"empty_query_nothing_searched", "all", true, counters(0, 1, 0), "none",
                   copy("ask.auto.empty_query")},
        NoticeCase{"no_content_meeting", "meeting", false, counters(0, 0, 0), "none",
                   copy("ask.auto.no_content.meeting")},
        NoticeCase{"all_unreadable_account", "all", false, counters(0, 3, 0), "none",
                   copy("ask.auto.all_unreadable.account")},
        NoticeCase{"miss_account", "all", false, counters(4, 0, 0), "none", copy("ask.auto.miss.account")},
        NoticeCase{"miss_meeting_skipped", "meeting", false, counters(1, 1, 0), "none",
                   copy("ask.auto.miss.meeting") + " " + copy("ask.auto.skipped_unreadable")},
        NoticeCase{"one_passage_complete", "meeting", false, counters(1, 0, 1), "complete",
                   "Sending 1 passage from 1 meeting. Meetings searched: 1. Passages included: 1. " +
                       copy("ask.auto.coverage.complete")},
        NoticeCase{"overview_partial_diversity", "all", false, with(counters(5, 0, 8, 2), 20, 0, 3, true), "partial",
                   "Sending 8 passages from 2 meetings. Meetings searched: 5. Passages included: 8. " +
                       copy("ask.auto.coverage.partial.overview") + " " + copy("ask.auto.dropped_diversity")},
        NoticeCase{"diversity_not_told_for_one_meeting", "meeting", false, with(counters(1, 0, 8), 20, 0, 3), "partial",
                   "Sending 8 passages from 1 meeting. Meetings searched: 1. Passages included: 8. " +
                       copy("ask.auto.coverage.partial")},
        NoticeCase{"budget_cap_skipped", "all", false, with(counters(9, 2, 30, 8), 60, 4, 0), "partial",
                   "Sending 30 passages from 8 meetings. Meetings searched: 9. Passages included: 30. " +
                       copy("ask.auto.coverage.partial") + " " + copy("ask.auto.dropped_budget.account") + " " +
                       copy("ask.auto.dropped_cap") + " " + copy("ask.auto.skipped_unreadable")},
        NoticeCase{"thirty_without_more_matches_is_no_cap", "meeting", false, with(counters(1, 0, 30), 34, 4, 0),
                   "partial",
                   "Sending 30 passages from 1 meeting. Meetings searched: 1. Passages included: 30. " +
                       copy("ask.auto.coverage.partial") + " " + copy("ask.auto.dropped_budget.meeting")}),
    [](const ::testing::TestParamInfo<NoticeCase>& info) { return std::string(info.param.name); });

TEST(AskCitationLink, MeetingIdsComeBackUnchangedWhateverTheyHold) {
  for (const std::string id : {"0190a1b2-7c3d-7e4f-8a9b-0c1d2e3f4a5b", "a/b?c#d", "100% sure", "Zürich meeting"}) {
    const std::string link = citation_link(id);
    ASSERT_EQ(link.rfind("elvarin-meeting://open/", 0), 0u) << id;
    const std::string path = link.substr(std::string("elvarin-meeting://open").size());
    EXPECT_EQ(path.find_first_of("/?#", 1), std::string::npos) << link;
    EXPECT_EQ(citation_link_meeting_id("elvarin-meeting", path), id);
  }
  EXPECT_EQ(citation_link_meeting_id("https", "/abc"), std::nullopt);
  EXPECT_EQ(citation_link_meeting_id("elvarin-meeting", "/"), std::nullopt);
  EXPECT_EQ(citation_link_meeting_id("elvarin-meeting", "/%zz"), "%zz");  // a bad escape stays as written
}

TEST(AskCitationLabels, LocalLabelThenServerTitleThenUntitled) {
  AskShownCitation c;
  c.kind = "transcript";
  EXPECT_EQ(citation_meeting_label(c), "Untitled meeting");
  c.meeting_title = "Server title";
  EXPECT_EQ(citation_meeting_label(c), "Server title");
  c.meeting_label = "Budget review";
  EXPECT_EQ(citation_meeting_label(c), "Budget review");

  EXPECT_EQ(citation_source_label(c), "Transcript");
  c.speaker = "Dana";
  c.start = 3725.4;
  EXPECT_EQ(citation_source_label(c), "Dana · 1:02:05");
  c.kind = "notes";
  EXPECT_EQ(citation_source_label(c), "Notes");
  c.kind = "title";
  EXPECT_EQ(citation_source_label(c), "Title");
}

TEST(AskTranscriptRendering, EveryTextIsEscapedAndCitationsLinkTheirMeeting) {
  AskShownCitation citation;
  citation.citation_id = "E1";
  citation.meeting_id = "m/1";
  citation.meeting_label = "<b>Plans</b>";
  citation.kind = "transcript";
  citation.excerpt = "x < y & \"z\"";
  citation.speaker = "Speaker 1";
  citation.start = 2.0;
  const std::vector<AskTurn> turns{{"user", "<script>alert(1)</script>\nsecond line", {}},
                                   {"assistant", "It is <img src=x>.", {citation}}};
  const std::string html = render_ask_transcript(turns, &palette("dark"));
  EXPECT_NE(html.find("&lt;script&gt;alert(1)&lt;/script&gt;<br>second line"), std::string::npos);
  EXPECT_EQ(html.find("<script>"), std::string::npos);
  EXPECT_EQ(html.find("<img"), std::string::npos);
  EXPECT_NE(html.find("<p class=\"turn user\">"), std::string::npos);
  EXPECT_NE(html.find("<p class=\"turn assistant\">"), std::string::npos);
  EXPECT_NE(html.find("href=\"elvarin-meeting://open/m%2F1\""), std::string::npos);
  EXPECT_NE(html.find("<b>[E1] &lt;b&gt;Plans&lt;/b&gt;</b> <span class=\"meta\">Speaker 1 · 00:02</span><br>"
                      "x &lt; y &amp; &quot;z&quot;"),
            std::string::npos);
  EXPECT_NE(html.find(std::string(palette("dark")[Token::accentSoft])), std::string::npos);
  // Sources are listed only under answers.
  const std::vector<AskTurn> user_only{{"user", "q", {citation}}};
  EXPECT_EQ(render_ask_transcript(user_only).find("class=\"source\""), std::string::npos);
}

TEST(AskTranscriptRendering, EmptyChatOffersExamplesOfTheScope) {
  const std::string meeting = render_ask_empty_chat("meeting");
  EXPECT_NE(meeting.find("Grounded in Your Meetings"), std::string::npos);
  EXPECT_NE(meeting.find("What were the key decisions?"), std::string::npos);
  EXPECT_NE(meeting.find("What action items and owners were mentioned?"), std::string::npos);
  const std::string all = render_ask_empty_chat("all");
  EXPECT_NE(all.find("What commitments did I make recently?"), std::string::npos);
  EXPECT_NE(all.find("What follow-ups are still open?"), std::string::npos);
}

}  // namespace
}  // namespace elvarin::ui
