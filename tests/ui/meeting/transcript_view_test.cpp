// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "ui/meeting/transcript_view.h"

#include <gtest/gtest.h>

#include <QAccessible>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QTextDocument>
#include <memory>
#include <ostream>
#include <stdexcept>

#include "meeting_fixtures.h"
#include "ui/meeting/plain_tool_tip.h"
#include "ui/meeting/turn_row.h"
#include "ui_kit/ui_test_app.h"
#include "ui_kit/widgets/empty_state.h"
#include "ui_kit/widgets/icon_widgets.h"

namespace elvarin::ui::meeting {
namespace {

using testing::flush_deferred_deletes;
using testing::sample_meeting;
using testing::ScriptedNamePrompt;

class TranscriptViewTest : public ::testing::Test {
 protected:
  TranscriptViewTest() {
    ui_app();
    prompt = std::make_shared<ScriptedNamePrompt>();
    view = std::make_unique<TranscriptView>([this]() { return blocked; }, prompt);
    view->resize(700, 400);
    view->set_meeting(&meeting);
  }
  ~TranscriptViewTest() override {
    view.reset();
    flush_deferred_deletes();
  }

  QStringList shown_speakers() const {
    QStringList names;
    for (TurnRow* row : view->rows()) names << row->speaker();
    return names;
  }
  QStringList match_states() const {
    QStringList states;
    for (TurnRow* row : view->rows()) states << row->match_state();
    return states;
  }
  void find(const char* query) { view->find_edit()->setText(QString::fromUtf8(query)); }

  core::Meeting meeting = sample_meeting();
  const core::Meeting original = sample_meeting();
  bool blocked = false;
  std::shared_ptr<ScriptedNamePrompt> prompt;
  std::unique_ptr<TranscriptView> view;
};

TEST_F(TranscriptViewTest, BlankSegmentsGetNoTurn) {
  ASSERT_EQ(view->rows().size(), 4u);
  EXPECT_EQ(shown_speakers(), QStringList({"Speaker 1", "Remote 1", "Speaker 2", "Speaker 1"}));
  const QStringList times = {"00:00", "01:10", "1:02:05", "1:03:20"};
  for (std::size_t i = 0; i < view->rows().size(); ++i) {
    EXPECT_EQ(view->rows()[i]->time_label->text(), times[static_cast<qsizetype>(i)]);
  }
  EXPECT_EQ(view->rows()[1]->text_label->text(), "Which BUDGET do you mean?");
  EXPECT_EQ(view->turns()[1].segment_index, 2u);
  EXPECT_EQ(view->rows()[1]->text_label->textFormat(), Qt::PlainText);
}

TEST_F(TranscriptViewTest, NothingToShowGivesTheEmptyState) {
  core::Meeting blank = sample_meeting("m-2");
  for (auto& each : blank.transcript.segments) each.text = " \t";
  view->set_meeting(&blank);
  EXPECT_TRUE(view->rows().empty());
  EXPECT_EQ(view->scroll_area()->widget(), view->empty_state());
  EXPECT_EQ(view->empty_state()->title->text(), "No Transcript Here Yet");
  // Back to turns, then to no meeting: the one empty state is reused.
  view->set_meeting(&meeting);
  EXPECT_NE(view->scroll_area()->widget(), view->empty_state());
  view->set_meeting(nullptr);
  EXPECT_EQ(view->scroll_area()->widget(), view->empty_state());
}

TEST_F(TranscriptViewTest, RenamedSpeakersShowTheirNameAndStayLiteral) {
  meeting.speaker_renames = {{"Speaker 2", "Ann & <b>Bo</b>"}};
  view->set_meeting(&meeting);
  TurnRow* row = view->rows()[2];
  EXPECT_EQ(row->speaker(), "Ann & <b>Bo</b>");
  EXPECT_EQ(row->speaker_button->text(), "Ann && <b>Bo</b>");  // shown with one ampersand
  EXPECT_EQ(row->speaker_button->accessibleName(), "Rename speaker Ann & <b>Bo</b>");
  EXPECT_EQ(row->speaker_button->property("speakerName").toBool(), true);
  // The tool tip reads as the literal text, markup characters included.
  const QString tip = row->speaker_button->toolTip();
  QTextDocument shown;
  if (Qt::mightBeRichText(tip))
    shown.setHtml(tip);
  else
    shown.setPlainText(tip);
  EXPECT_EQ(shown.toPlainText(), "Rename Ann & <b>Bo</b>");
}

TEST_F(TranscriptViewTest, TextBecomesSelectableWhenThePointerComesWithoutMovingTheRow) {
  meeting.transcript.segments[0].text = std::string(40, 'x') + " a long turn that wraps over several lines of the pane";
  view->set_meeting(&meeting);
  view->resize(300, 400);
  view->show();
  TurnRow* row = view->rows()[0];
  const int height = row->heightForWidth(260);
  EXPECT_FALSE(row->text_label->textInteractionFlags().testFlag(Qt::TextSelectableByMouse));
  QEvent enter(QEvent::Enter);
  QCoreApplication::sendEvent(row, &enter);
  EXPECT_EQ(row->text_label->textInteractionFlags(), Qt::TextSelectableByMouse);
  EXPECT_EQ(row->heightForWidth(260), height);
  view->hide();
}

TEST(PlainToolTipTest, LeavesPlainTextAloneAndEscapesMarkup) {
  ui_app();
  EXPECT_EQ(plain_tool_tip("Rename Dana"), "Rename Dana");
  EXPECT_EQ(plain_tool_tip(""), "");
  for (const QString& text : {QString("<i>x</i> & y"), QString("<b>Dana</b>\nline two")}) {
    const QString tip = plain_tool_tip(text);
    ASSERT_TRUE(Qt::mightBeRichText(tip));
    QTextDocument shown;
    shown.setHtml(tip);
    EXPECT_EQ(shown.toPlainText(), text);
  }
}

struct FindCase {
  const char* name;
  const char* query;
  const char* counter;
  QStringList states;
  bool arrows;
};
void PrintTo(const FindCase& c, std::ostream* out) { *out << c.name; }

class TranscriptFindTest : public TranscriptViewTest, public ::testing::WithParamInterface<FindCase> {};

TEST_P(TranscriptFindTest, CounterStatesAndArrows) {
  const FindCase& c = GetParam();
  find(c.query);
  EXPECT_EQ(view->find_count()->text(), c.counter);
  EXPECT_EQ(match_states(), c.states);
  EXPECT_EQ(view->previous_button()->isEnabled(), c.arrows);
  EXPECT_EQ(view->next_button()->isEnabled(), c.arrows);
}

const QStringList kNone = {"none", "none", "none", "none"};
INSTANTIATE_TEST_SUITE_P(
    Queries, TranscriptFindTest,
    ::testing::Values(FindCase{"Blank", "   ", "", kNone, false},
                      FindCase{"Missing", "invoice", "No Matches", kNone, false},
                      FindCase{"SpeakerNamesAreNotSearched", "Speaker", "No Matches", kNone, false},
                      FindCase{"OneMatch", "agreed", "1 of 1", {"none", "none", "none", "current"}, false},
                      FindCase{
                          "CaseAndBlanksDiffer", "  bUdGeT ", "1 of 3", {"current", "match", "match", "none"}, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(TranscriptViewTest, ArrowsAndReturnWrapAtBothEnds) {
  find("budget");
  const auto current = [this]() { return view->match_rows()[static_cast<std::size_t>(view->match_position())]; };
  view->previous_button()->click();
  EXPECT_EQ(current(), 2u);
  EXPECT_EQ(view->find_count()->text(), "3 of 3");
  EXPECT_EQ(match_states(), QStringList({"match", "match", "current", "none"}));
  view->next_button()->click();  // from the third back to the first
  EXPECT_EQ(current(), 0u);
  QTest::keyClick(view->find_edit(), Qt::Key_Return);
  EXPECT_EQ(current(), 1u);
  EXPECT_EQ(view->find_count()->text(), "2 of 3");
}

TEST_F(TranscriptViewTest, FocusScrollsTheCurrentTurnIntoView) {
  for (int i = 0; i < 60; ++i) meeting.transcript.segments.push_back(testing::segment("Speaker 3", 4000 + i, "filler"));
  meeting.transcript.segments.push_back(testing::segment("Speaker 3", 5000, "the needle"));
  view->set_meeting(&meeting);
  view->show();
  find("needle");
  QScrollBar* bar = view->scroll_area()->verticalScrollBar();
  ASSERT_GT(bar->maximum(), 0);
  EXPECT_GT(bar->value(), 0);
  view->hide();
}

TEST_F(TranscriptViewTest, ThemeRefreshKeepsTheFind) {
  find("budget");
  view->next_button()->click();
  view->refresh_theme();
  EXPECT_EQ(view->find_count()->text(), "2 of 3");
  EXPECT_EQ(match_states(), QStringList({"match", "current", "match", "none"}));
}

TEST(TranscriptViewThemeTest, MatchesArePaintedInTheAppliedScheme) {
  install_fake_appearance();
  core::Meeting meeting = sample_meeting();
  TranscriptView view([] { return false; });
  view.resize(700, 400);
  view.show();
  view.set_meeting(&meeting);
  view.find_edit()->setText("budget");
  TurnRow* current = view.rows()[0];
  TurnRow* match = view.rows()[1];
  TurnRow* other = view.rows()[3];
  const auto background = [](TurnRow* row) { return pixel_at(*row, QPoint(row->width() - 4, row->height() / 2)); };
  const auto left_edge = [](TurnRow* row) { return pixel_at(*row, QPoint(0, row->height() / 2)); };
  for (const char* scheme : {"dark", "light"}) {
    apply_theme(ui_app(), config_with_theme(scheme));
    EXPECT_EQ(background(current), token_colour(scheme, Token::accentSoft)) << scheme;
    EXPECT_EQ(background(match), token_colour(scheme, Token::accentSoft)) << scheme;
    EXPECT_NE(background(other), token_colour(scheme, Token::accentSoft)) << scheme;
    EXPECT_EQ(left_edge(current), token_colour(scheme, Token::accent)) << scheme;
    EXPECT_NE(left_edge(match), token_colour(scheme, Token::accent)) << scheme;
  }
  EXPECT_EQ(view.find_count()->text(), "1 of 3");
  view.hide();
  view.set_meeting(nullptr);
  flush_deferred_deletes();
}

TEST_F(TranscriptViewTest, AnotherMeetingClearsTheFind) {
  find("budget");
  core::Meeting other = sample_meeting("m-2");
  view->set_meeting(&other);
  EXPECT_TRUE(view->find_edit()->text().isEmpty());
  EXPECT_TRUE(view->find_count()->text().isEmpty());
  EXPECT_EQ(match_states(), kNone);
}

TEST_F(TranscriptViewTest, ClickingANameRenamesEverySegmentOfThatSpeaker) {
  prompt->answer = "  Dana  ";
  QSignalSpy captured(view.get(), &TranscriptView::speaker_rename_captured);
  std::vector<std::string> order;
  QObject::connect(view.get(), &TranscriptView::speaker_rename_captured, [&]() { order.push_back("captured"); });
  QObject::connect(view.get(), &TranscriptView::speaker_renamed, [&](core::Meeting* renamed) {
    order.push_back("renamed");
    EXPECT_EQ(renamed, &meeting);  // the very object shown, already changed
    EXPECT_EQ(renamed->transcript.segments[0].speaker, "Dana");
  });
  view->rows()[0]->speaker_button->click();
  ASSERT_EQ(prompt->asked, std::vector<QString>{"Speaker 1"});
  EXPECT_EQ(order, (std::vector<std::string>{"captured", "renamed"}));
  EXPECT_EQ(meeting.transcript.segments[4].speaker, "Dana");
  EXPECT_EQ(meeting.speaker_renames, (std::map<std::string, std::string>{{"Speaker 1", "Dana"}}));
  EXPECT_EQ(shown_speakers(), QStringList({"Dana", "Remote 1", "Speaker 2", "Dana"}));
  ASSERT_EQ(captured.count(), 1);
}

TEST_F(TranscriptViewTest, NoRenameForCancelBlankOrTheSameName) {
  QSignalSpy renamed(view.get(), &TranscriptView::speaker_renamed);
  for (const std::optional<QString>& answer :
       {std::optional<QString>(), std::optional<QString>("  "), std::optional<QString>(" Speaker 2 ")}) {
    prompt->answer = answer;
    view->rename_speaker("Speaker 2");
  }
  EXPECT_EQ(prompt->asked.size(), 3u);
  EXPECT_EQ(renamed.count(), 0);
  EXPECT_EQ(meeting, original);
}

TEST_F(TranscriptViewTest, BlockedEditsOpenNoDialog) {
  prompt->answer = "Dana";
  blocked = true;
  view->rename_speaker("Speaker 1");
  EXPECT_TRUE(prompt->asked.empty());

  // The check is made again once the dialog closes.
  blocked = false;
  prompt->during_ask = [this]() { blocked = true; };
  view->rename_speaker("Speaker 1");
  EXPECT_EQ(prompt->asked.size(), 1u);
  EXPECT_EQ(meeting, original);
}

TEST_F(TranscriptViewTest, AnswerForAMeetingNoLongerShownRenamesNothing) {
  core::Meeting other = sample_meeting("m-2");
  prompt->answer = "Dana";
  prompt->during_ask = [&]() { view->set_meeting(&other); };
  QSignalSpy renamed(view.get(), &TranscriptView::speaker_renamed);
  view->rename_speaker("Speaker 1");
  EXPECT_EQ(renamed.count(), 0);
  EXPECT_EQ(meeting, original);
  EXPECT_EQ(other, sample_meeting("m-2"));
}

TEST_F(TranscriptViewTest, PaneClosedDuringTheDialogRenamesNothing) {
  prompt->answer = "Dana";
  TranscriptView* pane = view.get();
  prompt->during_ask = [this]() { view.reset(); };
  pane->rename_speaker("Speaker 1");
  EXPECT_EQ(meeting, original);
}

TEST(TranscriptViewProviderTest, AbsentOrFailingProviderBlocksRenames) {
  ui_app();
  core::Meeting meeting = sample_meeting();
  auto prompt = std::make_shared<ScriptedNamePrompt>();
  prompt->answer = "Dana";
  const TranscriptView::ReadOnlyProvider providers[] = {{},
                                                        []() -> bool { throw std::runtime_error("provider gone"); }};
  for (const auto& provider : providers) {
    TranscriptView view(provider, prompt);
    view.set_meeting(&meeting);
    view.rename_speaker("Speaker 1");
  }
  EXPECT_TRUE(prompt->asked.empty());
  EXPECT_EQ(meeting, sample_meeting());
  flush_deferred_deletes();
}

TEST_F(TranscriptViewTest, SavedRenameStandsAndTheCompletionIsOneShot) {
  prompt->answer = "Dana";
  TranscriptView::RenameCompletion done;
  QObject::connect(view.get(), &TranscriptView::speaker_renamed,
                   [&](core::Meeting* renamed) { done = view->speaker_rename_completion(renamed); });
  view->rename_speaker("Speaker 1");
  ASSERT_TRUE(done);
  EXPECT_TRUE(done(true));
  EXPECT_FALSE(done(false));  // a second call finds nothing to revert
  EXPECT_EQ(meeting.transcript.segments[0].speaker, "Dana");
}

TEST_F(TranscriptViewTest, FailedRenameRevertsExactlyAndRebuildsTheRows) {
  meeting.speaker_renames = {{"Speaker 2", "Dana"}};
  view->set_meeting(&meeting);
  const core::Meeting before = meeting;
  prompt->answer = "Dana Lee";
  TranscriptView::RenameCompletion done;
  QObject::connect(view.get(), &TranscriptView::speaker_renamed,
                   [&](core::Meeting* renamed) { done = view->speaker_rename_completion(renamed); });
  find("marketing");
  view->rename_speaker("Dana");
  EXPECT_EQ(meeting.speaker_renames.at("Speaker 2"), "Dana Lee");
  EXPECT_EQ(shown_speakers()[2], "Dana Lee");
  EXPECT_TRUE(done(false));
  EXPECT_EQ(meeting, before);
  EXPECT_EQ(shown_speakers()[2], "Dana");
  EXPECT_EQ(view->find_count()->text(), "1 of 1");  // the find is re-run over the new rows
  EXPECT_FALSE(done(false));
}

TEST_F(TranscriptViewTest, UnclaimedRenameIsDroppedByAnotherMeeting) {
  prompt->answer = "Dana";
  view->rename_speaker("Speaker 1");
  core::Meeting other = sample_meeting("m-2");
  view->set_meeting(&other);
  EXPECT_FALSE(view->speaker_rename_completion(&meeting)(false));
  EXPECT_EQ(meeting.transcript.segments[0].speaker, "Dana");
}

TEST_F(TranscriptViewTest, CompletionAfterAnotherMeetingChangesNeither) {
  prompt->answer = "Dana";
  TranscriptView::RenameCompletion done;
  QObject::connect(view.get(), &TranscriptView::speaker_renamed,
                   [&](core::Meeting* renamed) { done = view->speaker_rename_completion(renamed); });
  view->rename_speaker("Speaker 1");
  const core::Meeting renamed = meeting;
  core::Meeting other = sample_meeting("m-2");
  view->set_meeting(&other);
  EXPECT_FALSE(done(false));
  EXPECT_EQ(meeting, renamed);
  EXPECT_EQ(other, sample_meeting("m-2"));
}

TEST_F(TranscriptViewTest, RevertingOneCaptureTwiceChangesNothingMore) {
  prompt->answer = "Dana";
  meeting_logic::CaptureHandle capture;
  QObject::connect(view.get(), &TranscriptView::speaker_rename_captured,
                   [&](meeting_logic::CaptureHandle handle) { capture = std::move(handle); });
  view->rename_speaker("Speaker 1");
  ASSERT_TRUE(capture);
  EXPECT_TRUE(view->revert_speaker_rename(capture));
  EXPECT_EQ(meeting, original);
  meeting.title = "changed since";
  EXPECT_TRUE(view->revert_speaker_rename(capture));
  EXPECT_EQ(meeting.title, "changed since");
  EXPECT_EQ(shown_speakers()[0], "Speaker 1");
}

TEST_F(TranscriptViewTest, RevertRefusesAnotherMeetingOrSegmentsThatNoLongerFit) {
  prompt->answer = "Dana";
  meeting_logic::CaptureHandle capture;
  QObject::connect(view.get(), &TranscriptView::speaker_rename_captured,
                   [&](meeting_logic::CaptureHandle handle) { capture = std::move(handle); });
  view->rename_speaker("Speaker 1");
  ASSERT_TRUE(capture);
  core::Meeting other = sample_meeting("m-2");
  view->set_meeting(&other);
  EXPECT_FALSE(view->revert_speaker_rename(capture));
  EXPECT_EQ(other, sample_meeting("m-2"));

  view->set_meeting(&meeting);
  meeting.transcript.segments.resize(2);  // segment 4 was captured
  const core::Meeting shortened = meeting;
  EXPECT_FALSE(view->revert_speaker_rename(capture));
  EXPECT_EQ(meeting, shortened);
}

TEST_F(TranscriptViewTest, LongTranscriptShowsEveryTurnAndFinds) {
  core::Meeting long_meeting = sample_meeting("m-long");
  long_meeting.transcript.segments.clear();
  for (int i = 0; i < 2000; ++i) {
    const std::string text = i % 500 == 499 ? "the rare word" : "turn " + std::to_string(i);
    long_meeting.transcript.segments.push_back(
        testing::segment(i % 2 == 0 ? "Speaker 1" : "Remote 1", i * 3.0, text.c_str()));
  }
  view->set_meeting(&long_meeting);
  ASSERT_EQ(view->rows().size(), 2000u);
  EXPECT_EQ(view->rows()[1999]->time_label->text(), "1:39:57");
  find("RARE");
  EXPECT_EQ(view->find_count()->text(), "1 of 4");
  EXPECT_EQ(view->match_rows(), (std::vector<std::size_t>{499, 999, 1499, 1999}));
  view->previous_button()->click();
  EXPECT_EQ(view->rows()[1999]->match_state(), "current");
  view->set_meeting(&meeting);
}

struct DialogCase {
  const char* name;
  const char* label;
  const char* text;
  bool selected;
};
void PrintTo(const DialogCase& c, std::ostream* out) { *out << c.name; }

class RenameDialogTest : public ::testing::TestWithParam<DialogCase> {};

TEST_P(RenameDialogTest, StartsFromTheShownName) {
  ui_app();
  const DialogCase& c = GetParam();
  RenameDialog dialog(c.label);
  EXPECT_EQ(dialog.windowTitle(), "Rename Speaker");
  // What the prompt shows and what a screen reader reads for the field.
  const QString question = QString("Who is %1?").arg(c.label);
  EXPECT_EQ(QAccessible::queryAccessibleInterface(dialog.prompt)->text(QAccessible::Name), question);
  EXPECT_EQ(QAccessible::queryAccessibleInterface(dialog.field)->text(QAccessible::Name), question);
  EXPECT_EQ(dialog.prompt->objectName(), "DialogTitle");
  EXPECT_EQ(dialog.prompt->textFormat(), Qt::PlainText);
  EXPECT_EQ(dialog.field->placeholderText(), "Their Name");
  EXPECT_EQ(dialog.field->text(), c.text);
  EXPECT_EQ(dialog.field->hasSelectedText(), c.selected);
  if (c.selected) {
    EXPECT_EQ(dialog.field->selectedText(), c.text);
  }
  dialog.field->setText("  Dana Lee ");
  EXPECT_EQ(dialog.name(), "Dana Lee");
}

INSTANTIATE_TEST_SUITE_P(Labels, RenameDialogTest,
                         ::testing::Values(DialogCase{"Remote", "Remote 1", "", false},
                                           DialogCase{"Named", "Dana", "Dana", true},
                                           DialogCase{"Markup", "<b>Bo</b>", "<b>Bo</b>", true},
                                           DialogCase{"Ampersand", "R&D lead", "R&D lead", true}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace elvarin::ui::meeting
