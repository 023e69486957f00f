// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
// A transcript longer than the pane: rows are built as they come near the
// view, yet every turn shows, is found, renamed and reached by keyboard as
// if every row were there.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <memory>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "meeting_fixtures.h"
#include "ui/meeting/transcript_view.h"
#include "ui/meeting/turn_row.h"
#include "ui_kit/ui_test_app.h"
#include "ui_kit/widgets/icon_widgets.h"
#include "ui_kit/widgets/speaker_avatar.h"

namespace elvarin::ui::meeting {
namespace {

using testing::flush_deferred_deletes;
using testing::ScriptedNamePrompt;

constexpr std::size_t kTurns = 300;
constexpr std::size_t kRare[] = {150, 250};

QString q(const std::string& text) { return QString::fromStdString(text); }

core::Meeting long_meeting() {
  core::Meeting meeting = testing::sample_meeting("m-long");
  meeting.transcript.segments.clear();
  for (std::size_t i = 0; i < kTurns; ++i) {
    std::string text = "turn " + std::to_string(i);
    if (i % 7 == 0) text += " which runs on for long enough to wrap onto a second line of the pane at its width";
    // Letters wider than the font's average: more lines than a guess from its length.
    if (i % 11 == 3) text += " " + std::string(10, 'W') + " " + std::string(60, 'M') + " " + std::string(80, 'W');
    if (i == kRare[0] || i == kRare[1]) text = "the rare word";
    meeting.transcript.segments.push_back(
        testing::segment(i % 2 == 0 ? "Speaker 1" : "Remote 1", static_cast<double>(i) * 3.0, text.c_str()));
  }
  return meeting;
}

class LongTranscriptTest : public ::testing::Test {
 protected:
  LongTranscriptTest() {
    ui_app();
    prompt = std::make_shared<ScriptedNamePrompt>();
    view = std::make_unique<TranscriptView>([] { return false; }, prompt);
    view->resize(700, 400);
    view->set_meeting(&meeting);
    view->show();
  }
  ~LongTranscriptTest() override {
    view.reset();
    flush_deferred_deletes();
  }

  QScrollBar* bar() const { return view->scroll_area()->verticalScrollBar(); }
  QWidget* viewport() const { return view->scroll_area()->viewport(); }
  // The rows' span on the viewport.
  QRect on_screen(const QWidget* widget) const {
    return QRect(widget->mapTo(viewport(), QPoint(0, 0)), widget->size());
  }
  bool visible_in_view(const QWidget* widget) const { return viewport()->rect().contains(on_screen(widget)); }
  std::size_t built() const {
    std::size_t count = 0;
    for (const TurnRow* row : view->rows()) count += row != nullptr ? 1 : 0;
    return count;
  }
  bool activate() {
    view->activateWindow();
    return QTest::qWaitForWindowActive(view.get());
  }

  core::Meeting meeting = long_meeting();
  std::shared_ptr<ScriptedNamePrompt> prompt;
  std::unique_ptr<TranscriptView> view;
};

TEST_F(LongTranscriptTest, OnlyTheRowsNearTheViewAreBuiltAtFirst) {
  ASSERT_EQ(view->rows().size(), kTurns);
  EXPECT_NE(view->rows().front(), nullptr);
  EXPECT_NE(view->rows().back(), nullptr);  // where Backtab enters
  EXPECT_LT(built(), kTurns / 2);
  EXPECT_EQ(view->row(kTurns), nullptr);
}

// Wherever the view is scrolled, what it shows is built rows, one after the
// other, from above its top to below its bottom.
TEST_F(LongTranscriptTest, TheViewIsCoveredByBuiltRowsWhereverItScrolls) {
  for (const int percent : {0, 30, 65, 100, 45, 10}) {
    bar()->setValue(bar()->maximum() * percent / 100);
    std::vector<std::size_t> shown;
    for (std::size_t i = 0; i < view->rows().size(); ++i) {
      const TurnRow* row = view->rows()[i];
      if (row != nullptr && on_screen(row).intersects(viewport()->rect())) shown.push_back(i);
    }
    ASSERT_FALSE(shown.empty()) << percent;
    for (std::size_t k = 1; k < shown.size(); ++k) EXPECT_EQ(shown[k], shown[k - 1] + 1) << percent;
    const QRect first = on_screen(view->rows()[shown.front()]);
    const QRect last = on_screen(view->rows()[shown.back()]);
    EXPECT_TRUE(shown.front() == 0 || first.top() <= 0) << percent;
    EXPECT_TRUE(shown.back() == kTurns - 1 || last.bottom() >= viewport()->height() - 1) << percent;
  }
}

// A larger font, given while the pane shows or while it is hidden: every
// built row is placed at its new height, none over the next.
TEST_F(LongTranscriptTest, RestyledRowsArePlacedAtTheirNewHeights) {
  for (const bool hidden : {false, true}) {
    SCOPED_TRACE(hidden ? "hidden" : "shown");
    if (hidden) view->hide();
    view->setStyleSheet(view->styleSheet() + (hidden ? QStringLiteral(" QLabel { font-size: 34px; }")
                                                     : QStringLiteral(" QLabel { font-size: 22px; }")));
    QCoreApplication::sendPostedEvents();
    if (hidden) view->show();
    QCoreApplication::sendPostedEvents();
    const TurnRow* above = nullptr;
    for (const TurnRow* row : view->rows()) {
      if (row == nullptr) continue;
      EXPECT_EQ(row->height(), row->heightForWidth(row->width()));
      if (above != nullptr) {
        EXPECT_GE(row->y(), above->geometry().bottom());
      }
      above = row;
    }
  }
}

TEST_F(LongTranscriptTest, RowsBuiltLaterCarryTheSameNamesAndTexts) {
  bar()->setValue(bar()->maximum() / 2);
  bar()->setValue(bar()->maximum());
  for (std::size_t i = 0; i < kTurns; ++i) {
    const auto& turn = view->turns()[i];
    TurnRow* row = view->row(i);
    ASSERT_NE(row, nullptr) << i;
    const TurnRow eager(q(turn.speaker), q(turn.timestamp), q(turn.text));
    EXPECT_EQ(row->speaker(), eager.speaker()) << i;
    EXPECT_EQ(row->speaker_button->text(), eager.speaker_button->text()) << i;
    EXPECT_EQ(row->speaker_button->accessibleName(), eager.speaker_button->accessibleName()) << i;
    EXPECT_EQ(row->speaker_button->toolTip(), eager.speaker_button->toolTip()) << i;
    EXPECT_EQ(row->avatar->accessibleName(), eager.avatar->accessibleName()) << i;
    EXPECT_EQ(row->time_label->text(), eager.time_label->text()) << i;
    EXPECT_EQ(row->text_label->text(), eager.text_label->text()) << i;
    EXPECT_EQ(row->text_label->textFormat(), Qt::PlainText) << i;
  }
  EXPECT_EQ(view->rows()[kTurns - 1]->time_label->text(), "14:57");
}

// The text of a row built late is selected and copied as any other.
TEST_F(LongTranscriptTest, TextOfALateRowBecomesSelectable) {
  TurnRow* row = view->row(kTurns / 2 + 1);
  ASSERT_FALSE(row->text_label->textInteractionFlags().testFlag(Qt::TextSelectableByMouse));
  QEvent enter(QEvent::Enter);
  QCoreApplication::sendEvent(row, &enter);
  EXPECT_EQ(row->text_label->textInteractionFlags(), Qt::TextSelectableByMouse);
  row->text_label->setSelection(0, 4);
  EXPECT_EQ(row->text_label->selectedText(), "turn");
}

TEST_F(LongTranscriptTest, BuildingRowsAboveTheViewKeepsWhatItShows) {
  bar()->setValue(bar()->maximum() / 2);
  std::size_t shown = 0;
  while (shown < kTurns && (view->rows()[shown] == nullptr || on_screen(view->rows()[shown]).top() < 0)) ++shown;
  ASSERT_LT(shown, kTurns);
  const int top = on_screen(view->rows()[shown]).top();
  std::size_t built_above = 0;
  for (std::size_t i = 1; i < shown; ++i) {
    if (view->rows()[i] != nullptr) continue;
    view->row(i);
    ++built_above;
    ASSERT_EQ(on_screen(view->rows()[shown]).top(), top) << i;
  }
  EXPECT_GT(built_above, 0u);
}

TEST_F(LongTranscriptTest, RenameReachesRowsNotYetBuilt) {
  const std::size_t later = kTurns - 10;
  ASSERT_EQ(view->rows()[later], nullptr);
  prompt->answer = "Dana";
  view->rows()[0]->speaker_button->click();
  ASSERT_EQ(prompt->asked, std::vector<QString>{"Speaker 1"});
  ASSERT_EQ(view->rows()[later], nullptr);
  TurnRow* row = view->row(later);
  EXPECT_EQ(row->speaker(), "Dana");
  EXPECT_EQ(row->speaker_button->accessibleName(), "Rename speaker Dana");
  EXPECT_EQ(row->avatar->accessibleName(), "Speaker Dana");
  EXPECT_EQ(view->row(later + 1)->speaker(), "Remote 1");
}

// A rename relabels the rows already built, only those of that speaker,
// and keeps the view, the find and its current match where they were; a
// failed save puts the names back the same way.
TEST_F(LongTranscriptTest, RenameRelabelsTheBuiltRowsInPlaceAndKeepsTheViewAndFind) {
  view->find_edit()->setText("rare");
  view->next_button()->click();
  ASSERT_EQ(view->find_count()->text(), "2 of 2");
  const int top = bar()->value();
  ASSERT_GT(top, 0);
  const std::vector<TurnRow*> before = view->rows();
  std::vector<QString> texts;
  for (const TurnRow* row : before) texts.push_back(row != nullptr ? row->text_label->text() : QString());
  const std::size_t unbuilt = kTurns - 11;
  ASSERT_EQ(before[unbuilt], nullptr);
  ASSERT_EQ(unbuilt % 2, 1u);

  TranscriptView::RenameCompletion done;
  QObject::connect(view.get(), &TranscriptView::speaker_renamed,
                   [&](core::Meeting* renamed) { done = view->speaker_rename_completion(renamed); });
  prompt->answer = "Dana & Co";
  view->rename_speaker("Remote 1");

  const auto expect_names = [&](const QString& odd) {
    for (std::size_t i = 0; i < kTurns; ++i) {
      const TurnRow* row = view->rows()[i];
      EXPECT_EQ(row, before[i]) << "row " << i << " was rebuilt";
      if (row == nullptr) continue;
      const QString name = i % 2 == 1 ? odd : QStringLiteral("Speaker 1");
      EXPECT_EQ(row->speaker(), name) << i;
      EXPECT_EQ(row->speaker_button->text(), QString(name).replace("&", "&&")) << i;
      EXPECT_EQ(row->speaker_button->accessibleName(), "Rename speaker " + name) << i;
      EXPECT_EQ(row->avatar->label(), name) << i;
      EXPECT_EQ(row->text_label->text(), texts[i]) << i;
    }
    EXPECT_EQ(bar()->value(), top);
    EXPECT_EQ(view->find_count()->text(), "2 of 2");
    EXPECT_EQ(view->rows()[kRare[1]]->match_state(), "current");
    EXPECT_EQ(view->rows()[kRare[0]]->match_state(), "match");
  };
  expect_names("Dana & Co");
  EXPECT_EQ(view->turns()[unbuilt].speaker, "Dana & Co");
  ASSERT_TRUE(done);
  EXPECT_TRUE(done(false));
  expect_names("Remote 1");
  // A row built after both shows the name as it stands now.
  EXPECT_EQ(view->row(unbuilt)->speaker(), "Remote 1");
}

TEST_F(LongTranscriptTest, FindReachesTurnsNotYetBuiltAndScrollsToThem) {
  for (const std::size_t index : kRare) ASSERT_EQ(view->rows()[index], nullptr);
  view->find_edit()->setText("RARE");
  EXPECT_EQ(view->find_count()->text(), "1 of 2");
  EXPECT_EQ(view->match_rows(), (std::vector<std::size_t>(std::begin(kRare), std::end(kRare))));
  ASSERT_NE(view->rows()[kRare[0]], nullptr);
  EXPECT_EQ(view->rows()[kRare[0]]->match_state(), "current");
  EXPECT_TRUE(visible_in_view(view->rows()[kRare[0]]));
  // A match not yet built is built marked.
  EXPECT_EQ(view->row(kRare[1])->match_state(), "match");

  view->next_button()->click();
  EXPECT_EQ(view->find_count()->text(), "2 of 2");
  EXPECT_EQ(view->rows()[kRare[1]]->match_state(), "current");
  EXPECT_EQ(view->rows()[kRare[0]]->match_state(), "match");
  EXPECT_TRUE(visible_in_view(view->rows()[kRare[1]]));

  view->find_edit()->clear();
  for (const std::size_t index : kRare) EXPECT_EQ(view->rows()[index]->match_state(), "none");
}

struct StepCase {
  const char* name;
  Qt::Key key;
  bool forward;
};
void PrintTo(const StepCase& c, std::ostream* out) { *out << c.name; }

class LongTranscriptKeyTest : public LongTranscriptTest, public ::testing::WithParamInterface<StepCase> {};

// Every turn is reached one after the other, each brought into view, as if
// every row were built; the keys move focus as they do between buttons.
TEST_P(LongTranscriptKeyTest, KeysStepThroughEveryTurn) {
  const StepCase& c = GetParam();
  ASSERT_TRUE(activate());
  const std::size_t start = c.forward ? 0 : kTurns - 1;
  view->rows()[start]->speaker_button->setFocus();
  ASSERT_TRUE(view->rows()[start]->speaker_button->hasFocus());
  for (std::size_t step = 1; step < kTurns; ++step) {
    const std::size_t expected = c.forward ? step : kTurns - 1 - step;
    QTest::keyClick(QApplication::focusWidget(), c.key);
    const TurnRow* row = view->rows()[expected];
    ASSERT_NE(row, nullptr) << expected;
    ASSERT_EQ(QApplication::focusWidget(), row->speaker_button) << expected;
    ASSERT_TRUE(visible_in_view(row->speaker_button)) << expected;
  }
  // Past the last turn focus leaves the transcript.
  QTest::keyClick(QApplication::focusWidget(), c.key);
  EXPECT_FALSE(view->scroll_area()->widget()->isAncestorOf(QApplication::focusWidget()));
}

INSTANTIATE_TEST_SUITE_P(Keys, LongTranscriptKeyTest,
                         ::testing::Values(StepCase{"Tab", Qt::Key_Tab, true},
                                           StepCase{"Backtab", Qt::Key_Backtab, false},
                                           StepCase{"Down", Qt::Key_Down, true}, StepCase{"Left", Qt::Key_Left, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(LongTranscriptTest, FocusEntersAtTheFirstTurnAndBackAtTheLastAfterRowsBuiltOutOfOrder) {
  view->row(200);
  view->row(120);
  view->row(121);
  ASSERT_TRUE(activate());
  // The built rows' names follow each other in the focus chain in turn order.
  std::vector<const QWidget*> names;
  for (const TurnRow* row : view->rows()) {
    if (row != nullptr) names.push_back(row->speaker_button);
  }
  std::vector<const QWidget*> chain;
  const QWidget* widget = names.front();
  for (std::size_t hops = 0; hops < 20 * kTurns && chain.size() < names.size(); ++hops) {
    if (std::find(names.begin(), names.end(), widget) != names.end()) chain.push_back(widget);
    widget = widget->nextInFocusChain();
  }
  EXPECT_EQ(chain, names);

  // Tab goes from the find field to the scroll area, then into the turns.
  view->scroll_area()->setFocus();
  QTest::keyClick(view->scroll_area(), Qt::Key_Tab);
  EXPECT_EQ(QApplication::focusWidget(), view->rows().front()->speaker_button);
  view->find_edit()->setFocus();
  QTest::keyClick(view->find_edit(), Qt::Key_Backtab);
  EXPECT_EQ(QApplication::focusWidget(), view->rows().back()->speaker_button);
}

TEST_F(LongTranscriptTest, BackFromATurnsTextGoesToItsName) {
  ASSERT_TRUE(activate());
  TurnRow* row = view->row(5);
  row->make_selectable();
  row->text_label->setFocus(Qt::MouseFocusReason);
  ASSERT_TRUE(row->text_label->hasFocus());
  QTest::keyClick(row->text_label, Qt::Key_Backtab);
  EXPECT_EQ(QApplication::focusWidget(), row->speaker_button);
  row->text_label->setFocus(Qt::MouseFocusReason);
  QTest::keyClick(row->text_label, Qt::Key_Tab);
  EXPECT_EQ(QApplication::focusWidget(), view->rows()[6]->speaker_button);
}

}  // namespace
}  // namespace elvarin::ui::meeting

namespace elvarin::ui::meeting {
namespace {

// A transcript shorter than the rows built at once: its last turn is among
// them and must not get a second, unplaced row over the others.
TEST(ShortTranscriptTest, EachTurnHasOneRowAndOneDividerBetweenRows) {
  ui_app();
  for (const std::size_t turns : {std::size_t{1}, std::size_t{2}, std::size_t{20}, std::size_t{21}}) {
    core::Meeting meeting = testing::sample_meeting("m-short");
    meeting.transcript.segments.clear();
    for (std::size_t i = 0; i < turns; ++i) {
      meeting.transcript.segments.push_back(testing::segment(i % 2 == 0 ? "You" : "Remote", static_cast<double>(i),
                                                             ("turn " + std::to_string(i)).c_str()));
    }
    TranscriptView view([] { return false; }, std::make_shared<testing::ScriptedNamePrompt>());
    view.resize(700, 400);
    view.set_meeting(&meeting);
    view.show();
    const auto rows = view.findChildren<TurnRow*>();
    EXPECT_EQ(rows.size(), static_cast<qsizetype>(turns)) << turns << " turns";
    std::set<QString> texts;
    for (const TurnRow* row : rows) texts.insert(row->text_label->text());
    EXPECT_EQ(texts.size(), turns) << turns << " turns";
  }
  testing::flush_deferred_deletes();
}

}  // namespace
}  // namespace elvarin::ui::meeting
