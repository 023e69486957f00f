// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "window_logic/live_transcript_text.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "support/scoped_time_zone.h"

namespace elvarin::window_logic {
namespace {

using Turns = std::vector<core::Segment>;

// Tests LiveTranscriptText, which remembers the text it last produced and returns each update as
// an edit at the end: bytes to remove, then bytes to insert. The tests apply every edit to their
// own copy, as an editor would, and compare the result with format_live_transcript run on the same
// turns. Edits build on each other, so they must be applied in order and none may be skipped;
// after clear() the copy has to start empty again.
core::Segment segment(std::string speaker, double start, std::string text) {
  core::Segment made;
  made.speaker = std::move(speaker);
  made.start = start;
  made.end = start + 1;
  made.text = std::move(text);
  return made;
}

// Applies an edit to the text it was made against, as the editor does.
std::string applied(const std::string& before, const LiveTranscriptText::Edit& edit) {
  EXPECT_LE(edit.removed.size(), before.size());
  EXPECT_EQ(before.substr(before.size() - edit.removed.size()), edit.removed) << "the edit drops the previous end";
  return before.substr(0, before.size() - edit.removed.size()) + std::string(edit.inserted);
}

// One update in a running sequence. The expected edit depends on the step before, so inserting,
// removing or reordering steps changes the expectations that follow.
struct Step {
  const char* what;
  Turns turns;
  std::string removed;  // the edit expected against the previous step
  std::string inserted;
};

TEST(LiveTranscriptText, EachUpdateSendsOnlyTheChangedEndAndEndsAtTheFullFormat) {
  // The cut falls after the longest shared beginning. "hello" to "help" shares "hel", so "lo" and
  // the whole turn after it are removed and sent again. The last two accented letters share their
  // first byte, C3, but the cut moves back to where the character starts, so that no edit splits a
  // UTF-8 sequence. The NaN start is repeated because NaN never equals itself: a plain comparison
  // would take the unchanged turn for a new one.
  const Step steps[] = {
      {"first words", {segment("Ana", 1, "hel")}, "", "[0:01] Ana\nhel"},
      {"a partial grows", {segment("Ana", 1, "hello")}, "", "lo"},
      {"the same again", {segment("Ana", 1, "hello")}, "", ""},
      {"a new turn is appended", {segment("Ana", 1, "hello"), segment("Ben", 5, "hi")}, "", "\n\n[0:05] Ben\nhi"},
      {"the last line is revised", {segment("Ana", 1, "hello"), segment("Ben", 5, "high")}, "", "gh"},
      {"the last line is replaced", {segment("Ana", 1, "hello"), segment("Ben", 5, "why")}, "high", "why"},
      {"an earlier line is revised",
       {segment("Ana", 1, "help"), segment("Ben", 5, "why")},
       "lo\n\n[0:05] Ben\nwhy",
       "p\n\n[0:05] Ben\nwhy"},
      {"a blank turn shows nothing",
       {segment("Ana", 1, "help"), segment("Ben", 5, "why"), segment("Cy", 7, "  ")},
       "",
       ""},
      {"the blank turn gains words",
       {segment("Ana", 1, "help"), segment("Ben", 5, "why"), segment("Cy", 7, "ok")},
       "",
       "\n\n[0:07] Cy\nok"},
      {"a character changes inside its bytes",
       {segment("Ana", 1, "help"), segment("Ben", 5, "why"), segment("Cy", 7, "ok \xC3\xA9t\xC3\xA9")},
       "",
       " \xC3\xA9t\xC3\xA9"},
      {"cut where the character starts",
       {segment("Ana", 1, "help"), segment("Ben", 5, "why"), segment("Cy", 7, "ok \xC3\xA9t\xC3\xA8")},
       "\xC3\xA9",
       "\xC3\xA8"},
      {"turns are withdrawn",
       {segment("Ana", 1, "help")},
       "\n\n[0:05] Ben\nwhy\n\n[0:07] Cy\nok \xC3\xA9t\xC3\xA8",
       ""},
      {"the speaker of the only turn changes", {segment("Bo", 1, "help")}, "Ana\nhelp", "Bo\nhelp"},
      {"a start that is not a number stays the same turn",
       {segment("Bo", 1, "help"), segment("", std::nan(""), "x")},
       "",
       "\n\n[0:00] Speaker\nx"},
      {"and is not sent again", {segment("Bo", 1, "help"), segment("", std::nan(""), "x")}, "", ""},
      {"everything goes", {}, "[0:01] Bo\nhelp\n\n[0:00] Speaker\nx", ""},
  };
  // One object serves all steps, since its remembered text is what each edit is measured against.
  LiveTranscriptText text;
  std::string shown;
  for (const Step& step : steps) {
    const LiveTranscriptText::Edit edit = text.update(step.turns, std::nullopt);
    EXPECT_EQ(edit.removed, step.removed) << step.what;
    EXPECT_EQ(std::string(edit.inserted), step.inserted) << step.what;
    // An update that leaves the text as it was must report no change, as in "the same again" and
    // the blank turn.
    EXPECT_EQ(edit.changed(), !step.removed.empty() || !step.inserted.empty()) << step.what;
    shown = applied(shown, edit);
    // Correct edits alone would not show a drift from the full format, so the accumulated text is
    // compared after every step.
    EXPECT_EQ(shown, format_live_transcript(step.turns)) << step.what;
    EXPECT_EQ(text.text(), shown) << step.what;
  }
}

TEST(LiveTranscriptText, ACaptureStartOrTimeFormChangeRestampsEveryTurn) {
  test_support::ScopedTimeZone zone("UTC0");
  // 2026-03-01 12:47:30 UTC.
  const LiveCaptureStart start{std::chrono::sys_seconds(std::chrono::seconds(1772369250)), true};
  const LiveTimeFormatter twenty_four = [](int hour, int minute) { return fmt::format("{:02}:{:02}", hour, minute); };
  // Counted from 12:47:30, 45 s gives 12:48:15 and 3909 s, or 1:05:09, gives 13:52:39.
  const Turns turns = {segment("Ana", 45, "Hi"), segment("Ben", 3909, "Later")};
  const struct {
    const char* what;
    std::optional<LiveCaptureStart> start;
    LiveTimeFormatter format;
    // Names the time form for update(). Two std::function objects cannot be compared with each
    // other, whereas this string can. format_live_transcript does not receive it, so it has no
    // part in the expected text.
    std::string style;
    std::string expected;
  } cases[] = {
      {"offsets", std::nullopt, nullptr, "", "[0:45] Ana\nHi\n\n[1:05:09] Ben\nLater"},
      {"wall clock", start, nullptr, "h:mm AP", "[12:48 PM] Ana\nHi\n\n[1:52 PM] Ben\nLater"},
      {"another time form", start, twenty_four, "HH:mm", "[12:48] Ana\nHi\n\n[13:52] Ben\nLater"},
      {"offsets again", std::nullopt, twenty_four, "HH:mm", "[0:45] Ana\nHi\n\n[1:05:09] Ben\nLater"},
  };
  LiveTranscriptText text;
  std::string shown;
  // The turns stay the same and the object is reused, so text already produced has to be replaced
  // when only the start or the form changes.
  for (const auto& c : cases) {
    shown = applied(shown, text.update(turns, c.start, c.format, c.style));
    EXPECT_EQ(shown, c.expected) << c.what;
    EXPECT_EQ(shown, format_live_transcript(turns, c.start, c.format)) << c.what;
  }
}

TEST(LiveTranscriptText, AfterClearTheWholeTextIsSentAgain) {
  LiveTranscriptText text;
  const Turns turns = {segment("Ana", 1, "hello"), segment("Ben", 5, "hi")};
  text.update(turns, std::nullopt);
  // Returns no edit to apply. The next update removes nothing and inserts everything, which is
  // right only if the caller has emptied its own view too.
  text.clear();
  EXPECT_EQ(text.text(), "");
  const LiveTranscriptText::Edit edit = text.update(turns, std::nullopt);
  EXPECT_EQ(edit.removed, "");
  EXPECT_EQ(std::string(edit.inserted), format_live_transcript(turns));
}

}  // namespace
}  // namespace elvarin::window_logic
