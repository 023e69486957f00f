// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "meeting_logic/notes_html.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace elvarin::meeting_logic {
namespace {

std::size_t count_of(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++count;
  return count;
}

// The positions of the section headings, in the order they appear.
std::vector<std::string> headings_of(const std::string& html) {
  std::vector<std::string> out;
  for (auto at = html.find("<h2>"); at != std::string::npos; at = html.find("<h2>", at + 1)) {
    const auto end = html.find("</h2>", at);
    out.push_back(html.substr(at + 4, end - at - 4));
  }
  return out;
}

core::Notes full_notes() {
  core::Notes notes;
  notes.title = "Weekly sync";
  notes.summary = "  We agreed.  ";
  notes.key_points = {"Point one", ""};
  notes.action_items = {{"Send deck", "Dana", "Friday"}};
  notes.decisions = {"Ship it"};
  notes.questions_and_answers = {{"When?", "Soon", "Ann", "Bo"}};
  notes.follow_ups = {"Check in"};
  notes.participants = {"Ann", "Bo"};
  return notes;
}

TEST(HtmlEscapeTest, EscapesTheFiveSpecialCharacters) {
  EXPECT_EQ(html_escape(R"(<a href="x">'&'</a>)"), "&lt;a href=&quot;x&quot;&gt;&#x27;&amp;&#x27;&lt;/a&gt;");
  EXPECT_EQ(html_escape("plain ünï"), "plain ünï");
}

TEST(NotesToHtmlTest, WritesSectionsInOrderWithEscapedHeadings) {
  const std::string html = notes_to_html(full_notes());
  EXPECT_EQ(headings_of(html), (std::vector<std::string>{"Summary", "Key Points", "Action Items", "Decisions",
                                                         "Q&amp;A", "Follow-ups", "Participants"}));
  EXPECT_NE(html.find("<p>We agreed.</p>"), std::string::npos);  // trimmed
  EXPECT_EQ(html.find("Weekly sync"), std::string::npos);        // the title is not shown
  EXPECT_NE(html.find("<li></li>"), std::string::npos);          // list entries kept as they are
  EXPECT_NE(html.find("<p>Ann, Bo</p>"), std::string::npos);
  EXPECT_NE(html.find("color:#1A1A1A"), std::string::npos);  // light defaults
}

TEST(NotesToHtmlTest, EmptyOrBlankSectionsAreLeftOut) {
  core::Notes notes;
  notes.title = "Only a title";
  notes.summary = " \t\n ";
  const std::string html = notes_to_html(notes);
  EXPECT_TRUE(headings_of(html).empty());
  EXPECT_NE(html.find("<body></body>"), std::string::npos);
}

TEST(NotesToHtmlTest, ActionItemChipComesBeforeTheDueSpan) {
  core::Notes notes;
  notes.action_items = {
      {"Bare task", std::nullopt, std::nullopt}, {"Owned task", "Dana", "Friday"}, {"Empty extras", "", ""}};
  const std::string html = notes_to_html(notes);
  EXPECT_NE(html.find("\u2610 Bare task</p>"), std::string::npos);
  EXPECT_NE(html.find("\u2610 Empty extras</p>"), std::string::npos);
  const auto chip = html.find("font-weight:600;\">Dana</span>");
  const auto due = html.find("due Friday</span>");
  ASSERT_NE(chip, std::string::npos);
  ASSERT_NE(due, std::string::npos);
  EXPECT_LT(chip, due);
  EXPECT_NE(html.find("Owned task&nbsp;<span"), std::string::npos);
}

TEST(NotesToHtmlTest, OpenQuestionsReadLeftOpen) {
  core::Notes notes;
  notes.questions_and_answers = {{"Who pays?", std::nullopt, "Ann", std::nullopt}, {"Why?", "Because", "", "Bo"}};
  const std::string html = notes_to_html(notes);
  EXPECT_EQ(count_of(html, "Left open"), 1u);
  EXPECT_NE(html.find("\u2014 Ann</span>"), std::string::npos);
  EXPECT_NE(html.find("Because <span"), std::string::npos);
  EXPECT_NE(html.find("\u2014 Bo</span>"), std::string::npos);
}

// Every value taken from the notes lands escaped, wherever it is placed.
TEST(NotesToHtmlTest, HostileTextsStayText) {
  const std::string hostile = R"(<b>x</b><script>alert("1")</script>' onmouseover='y' &amp;)";
  core::Notes notes;
  notes.title = hostile;
  notes.summary = hostile;
  notes.key_points = {hostile};
  notes.action_items = {{hostile, hostile, hostile}};
  notes.decisions = {hostile};
  notes.questions_and_answers = {{hostile, hostile, hostile, hostile}, {hostile, std::nullopt, hostile, hostile}};
  notes.follow_ups = {hostile};
  notes.participants = {hostile, hostile};
  const std::string html = notes_to_html(notes);
  EXPECT_EQ(html.find("<b>"), std::string::npos);
  EXPECT_EQ(html.find("<script"), std::string::npos);
  EXPECT_EQ(html.find("'"), std::string::npos);
  EXPECT_NE(html.find("&amp;amp;"), std::string::npos);
  // Quotes appear only around our own style attributes.
  EXPECT_EQ(count_of(html, "\""), 2 * count_of(html, "style=\""));
  // Every shown value once: the title and an open question's answerer are not shown.
  EXPECT_EQ(count_of(html, "&lt;b&gt;x&lt;/b&gt;"), 15u);
}

TEST(NotesToHtmlTest, PaletteColoursAreUsedOnlyWhenPlainHex) {
  core::Notes notes = full_notes();
  const NotesPalette dark = {{"textPrimary", "#EEEEEE"}, {"textSecondary", "#aabbcc"}, {"accentSoft", "#123"}};
  const std::string html = notes_to_html(notes, dark);
  EXPECT_NE(html.find("color:#EEEEEE"), std::string::npos);
  EXPECT_NE(html.find("color:#aabbcc"), std::string::npos);
  EXPECT_NE(html.find("background-color:#123;"), std::string::npos);

  for (const char* bad : {"red; } body { display:none", "\"><script>", "#12345", "#GGGGGG", ""}) {
    const std::string forged = notes_to_html(notes, {{"textPrimary", bad}, {"accentSoft", bad}});
    EXPECT_NE(forged.find("color:#1A1A1A"), std::string::npos) << bad;
    EXPECT_NE(forged.find("background-color:#DBE7FF"), std::string::npos) << bad;
    if (*bad) {
      EXPECT_EQ(forged.find(bad), std::string::npos) << bad;
    }
  }
}

}  // namespace
}  // namespace elvarin::meeting_logic
