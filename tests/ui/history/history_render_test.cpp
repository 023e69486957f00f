// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <QAbstractItemModel>
#include <QAccessible>
#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>

#include "history_test_support.h"
#include "storage/meeting_store.h"
#include "ui/history/history_scope.h"
#include "ui_kit/widgets/empty_state.h"
#include "ui_kit/widgets/icon_widgets.h"

namespace elvarin::ui::history {
namespace {

using RenderTest = HistoryFixture;

std::vector<core::Meeting> many_meetings(int count) {
  std::vector<core::Meeting> meetings;
  for (int i = 0; i < count; ++i) {
    // One a day back from the day before the clock's date, the newest first.
    const auto day = std::chrono::sys_days{std::chrono::year{2026} / 3 / 9} - std::chrono::days{i / 10};
    const std::chrono::year_month_day date{day};
    meetings.push_back(meeting_at(fmt::format("m-{:04}", count - i),
                                  fmt::format("{:04}-{:02}-{:02}T{:02}:00:00Z", int(date.year()),
                                              unsigned(date.month()), unsigned(date.day()), 20 - i % 10),
                                  fmt::format("Meeting {}", i)));
  }
  return meetings;
}

void select_scope(HistoryView& view, std::string_view scope) {
  const int index = view.scope_combo()->findData(QString::fromUtf8(scope.data(), static_cast<int>(scope.size())));
  ASSERT_GE(index, 0);
  view.scope_combo()->setCurrentIndex(index);
}

// A shown list repositions every card it holds at each insertion it is
// told of: a page of cards and headings goes in as one.
TEST_F(RenderTest, EachPageOfCardsGoesIntoTheShownListInOneInsertion) {
  seed(many_meetings(250));
  auto view = make_view();
  view->show();
  settle(*view);
  QSignalSpy inserted(view->list()->model(), &QAbstractItemModel::rowsInserted);
  view->show_more_button()->click();
  EXPECT_EQ(view->history_card_count(), 200);
  EXPECT_EQ(inserted.count(), 1);
  view->show_more_button()->click();
  EXPECT_EQ(view->history_card_count(), 250);
  EXPECT_EQ(inserted.count(), 2);
}

TEST_F(RenderTest, PagesOfAHundredWithShowMoreAndARefreshKeepsTheCount) {
  seed(many_meetings(250));
  auto view = make_view();
  view->show();
  settle(*view);
  EXPECT_EQ(view->history_card_count(), 100);
  EXPECT_FALSE(view->pager()->isHidden());
  EXPECT_EQ(view->pager_caption_label()->text(), "100 of 250 meetings");

  view->show_more_button()->click();
  EXPECT_EQ(view->history_card_count(), 200);
  EXPECT_EQ(view->pager_caption_label()->text(), "200 of 250 meetings");
  view->show_more_button()->click();
  EXPECT_EQ(view->history_card_count(), 250);
  EXPECT_TRUE(view->pager()->isHidden());
  EXPECT_TRUE(view->list()->hasFocus());

  // A bucket that spans a page break keeps one heading.
  const std::vector<QString> shown = headings(*view);
  EXPECT_EQ(std::set<QString>(shown.begin(), shown.end()).size(), shown.size());

  view->refresh();
  settle(*view);
  EXPECT_EQ(view->history_card_count(), 250);
  select_scope(*view, kFlaggedScope);
  select_scope(*view, kAllScope);
  EXPECT_EQ(view->history_card_count(), 100);
}

TEST_F(RenderTest, ShowMoreWaitsWhileAMutationRuns) {
  seed(many_meetings(150));
  auto view = make_view();
  settle(*view);
  view->begin_mutation();
  view->show_more_button()->click();
  EXPECT_FALSE(view->show_more_button()->isEnabled());
  view->finish_mutation();
  EXPECT_EQ(view->history_card_count(), 100);
  view->show_more_button()->click();
  EXPECT_EQ(view->history_card_count(), 150);
}

TEST_F(RenderTest, AStartThatDoesNotParseSitsUnderEarlier) {
  seed({meeting_at("m-2", "2026-03-10T08:00:00Z", "Today"), meeting_at("m-1", "not a time", "Undated")});
  auto view = make_view();
  settle(*view);
  // The store orders by the text: the unparsable start sorts first.
  EXPECT_EQ(card_titles(*view), (std::vector<QString>{"Undated", "Today"}));
  EXPECT_EQ(headings(*view), (std::vector<QString>{"Earlier", "Today"}));
}

TEST_F(RenderTest, ScopesTheirHeadingsAndEmptyCopy) {
  core::Meeting flagged = meeting_at("m-3", "2026-03-10T09:00:00Z", "Flagged one");
  flagged.flagged = true;
  core::Meeting filed = meeting_at("m-2", "2026-03-10T08:00:00Z", "Filed one");
  filed.folder_id = "f-1";
  core::Meeting trashed = meeting_at("m-1", "2026-03-10T07:00:00Z", "Trashed one");
  trashed.trashed_at = "2026-03-10T07:30:00Z";
  trashed.flagged = true;
  const core::Folder folder{"f-1", "Clients <b>", "2026-03-01T00:00:00Z", std::nullopt, std::nullopt};
  const core::Folder empty_folder{"f-2", "Archive", "2026-03-02T00:00:00Z", std::nullopt, std::nullopt};
  seed({flagged, filed, trashed}, {folder, empty_folder});
  auto view = make_view();
  view->show();
  settle(*view);

  struct Case {
    std::string scope;
    QString heading;
    std::vector<QString> titles;
    QString empty_title;
  };
  const Case cases[] = {
      {"", "All Meetings", {"Flagged one", "Filed one"}, {}},
      {"flagged", "Flagged", {"Flagged one"}, {}},
      {"trash", "Trash", {"Trashed one"}, {}},
      {"f-1", "Clients <b>", {"Filed one"}, {}},
      {"f-2", "Archive", {}, "Nothing in This Folder"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.scope);
    select_scope(*view, c.scope);
    EXPECT_EQ(view->scope(), c.scope);
    EXPECT_EQ(view->heading()->accessibleName(), c.heading);
    EXPECT_EQ(view->heading()->textFormat(), Qt::PlainText);
    EXPECT_EQ(card_titles(*view), c.titles);
    if (!c.empty_title.isEmpty()) {
      EXPECT_EQ(view->current_page(), view->empty_state());
      EXPECT_EQ(view->empty_state()->title->text(), c.empty_title);
    }
  }

  select_scope(*view, kTrashScope);
  MeetingCard* in_trash = view->meeting_cards().at(0);
  EXPECT_EQ(in_trash->flag_button(), nullptr);
  EXPECT_TRUE(in_trash->in_trash());

  select_scope(*view, kFlaggedScope);
  MeetingCard* card = view->meeting_cards().at(0);
  ASSERT_NE(card->filled_flag(), nullptr);
  EXPECT_EQ(card->filled_flag()->accessibleName(), "Flagged");
  ASSERT_NE(card->flag_button(), nullptr);
  // Each button names its meeting, so a screen reader can tell the rows' buttons apart.
  EXPECT_EQ(card->flag_button()->accessibleName(), "Unflag Flagged one");
  EXPECT_EQ(card->options_button()->accessibleName(), "Meeting options for Flagged one");
  select_scope(*view, "");
  EXPECT_EQ(view->meeting_cards().at(1)->flag_button()->accessibleName(), "Flag Filed one");
}

TEST_F(RenderTest, ALongCardTitleEndsInAnEllipsisAndIsNamedInFull) {
  const std::string title = "Quarterly planning for the northern region with every partner and supplier";
  seed({meeting_at("m-1", "2026-03-10T08:00:00Z", title)});
  auto view = make_view();
  view->show();
  settle(*view);
  QLabel* label = view->meeting_cards().at(0)->title_label();
  const QString full = QString::fromStdString(title);
  label->resize(120, label->height());
  EXPECT_TRUE(label->text().endsWith(QChar(0x2026))) << label->text().toStdString();
  EXPECT_LT(label->fontMetrics().horizontalAdvance(label->text()), 121);
  EXPECT_EQ(label->accessibleName(), full);
  label->resize(100000, label->height());
  EXPECT_EQ(label->text(), full);
}

// The list, the scope list and the search field's icon are named for a
// screen reader.
TEST_F(RenderTest, TheControlsAroundTheListAreNamed) {
  auto view = make_view();
  view->show();
  settle(*view);
  EXPECT_EQ(view->list()->accessibleName(), "Meetings");
  EXPECT_EQ(view->scope_combo()->accessibleName(), "Meeting scope");
  std::vector<QString> unnamed;
  for (QToolButton* button : view->search_field()->findChildren<QToolButton*>()) {
    if (!button->isVisible()) continue;
    QAccessibleInterface* face = QAccessible::queryAccessibleInterface(button);
    ASSERT_NE(face, nullptr);
    if (face->text(QAccessible::Name).isEmpty()) unnamed.push_back(button->objectName());
  }
  EXPECT_TRUE(unnamed.empty());
}

TEST_F(RenderTest, ALongFolderNameIsElidedButNamedInFullAndNeverReadAsMarkup) {
  const std::string name = "<b>Quarterly</b> planning for the northern region & partners, all of them";
  seed({}, {core::Folder{"f-1", name, "2026-03-01T00:00:00Z", std::nullopt, std::nullopt}});
  auto view = make_view();
  view->show();
  settle(*view);
  select_scope(*view, "f-1");
  const QString full = QString::fromStdString(name);
  EXPECT_EQ(view->heading()->accessibleName(), full);
  view->heading()->resize(120, view->heading()->height());
  EXPECT_NE(view->heading()->text(), full);
  EXPECT_TRUE(view->heading()->text().endsWith(QChar(0x2026)));
  EXPECT_EQ(view->scope_combo()->currentText(), full);
  // The tool tip is markup the program builds, with the name escaped in it.
  EXPECT_TRUE(view->scope_combo()->toolTip().contains(full.toHtmlEscaped()));
  EXPECT_FALSE(view->scope_combo()->toolTip().contains("<b>"));
}

TEST_F(RenderTest, ADeletedFolderScopeFallsBackToAllMeetings) {
  core::Meeting filed = meeting_at("m-1", "2026-03-10T08:00:00Z", "Filed one");
  filed.folder_id = "f-1";
  seed(many_meetings(150));
  seed({filed}, {core::Folder{"f-1", "Clients", "2026-03-01T00:00:00Z", std::nullopt, std::nullopt}});
  auto view = make_view();
  settle(*view);
  select_scope(*view, "f-1");
  ASSERT_EQ(view->history_card_count(), 1);
  store_->delete_folder("f-1");
  view->refresh();
  settle(*view);
  EXPECT_EQ(view->scope(), "");
  EXPECT_EQ(view->scope_combo()->currentIndex(), 0);
  EXPECT_EQ(view->heading()->accessibleName(), "All Meetings");
  EXPECT_EQ(view->history_card_count(), 100);
}

TEST_F(RenderTest, ActiveIdsChangeTheStatusInPlace) {
  core::Meeting silent = meeting_at("m-1", "2026-03-10T08:00:00Z", "Silent");
  silent.transcript.segments.clear();
  silent.transcript.segments.emplace_back("You", 0.0, 1.0, "...");
  seed({meeting_at("m-2", "2026-03-10T09:00:00Z", "Spoken"), silent});
  auto view = make_view();
  settle(*view);
  const std::vector<MeetingCard*> cards = view->meeting_cards();
  ASSERT_EQ(cards.size(), 2u);
  EXPECT_EQ(cards[0]->status_icon()->accessibleName(), "Ready");
  EXPECT_EQ(cards[1]->status_icon()->accessibleName(), "No transcript");

  view->set_active_meeting_ids({"m-1", "m-2"});
  EXPECT_EQ(view->meeting_cards(), cards);
  EXPECT_EQ(cards[0]->status_icon()->accessibleName(), "Processing");
  EXPECT_EQ(cards[1]->status_icon()->accessibleName(), "Processing");
  EXPECT_EQ(cards[0]->status_icon()->icon_name(), "arrow_sync");
  view->set_active_meeting_ids({});
  EXPECT_EQ(cards[0]->status_icon()->accessibleName(), "Ready");
  EXPECT_EQ(cards[1]->status_icon()->accessibleName(), "No transcript");
}

TEST_F(RenderTest, TheCardShowsTheWholeSummaryAsPlainText) {
  core::Meeting meeting = meeting_at("m-1", "2026-03-10T08:00:00Z", "<i>Plan</i>");
  core::Notes notes;
  notes.summary = std::string(200, 'a') + "  \n end";
  meeting.notes = notes;
  seed({meeting});
  auto view = make_view();
  view->show();
  settle(*view);
  MeetingCard* card = view->meeting_cards().at(0);
  EXPECT_EQ(card->title_label()->text(), "<i>Plan</i>");
  EXPECT_EQ(card->title_label()->textFormat(), Qt::PlainText);
  ASSERT_NE(card->preview_label(), nullptr);
  EXPECT_EQ(card->preview_label()->textFormat(), Qt::PlainText);
  // Elided to the label's width from the whole collapsed summary.
  card->preview_label()->resize(100000, 20);
  EXPECT_EQ(card->preview_label()->text(), QString::fromStdString(std::string(200, 'a') + " end"));
}

TEST_F(RenderTest, SelectionFollowsTheList) {
  seed({meeting_at("m-2", "2026-03-10T09:00:00Z", "One"), meeting_at("m-1", "2026-03-10T08:00:00Z", "Two")});
  auto view = make_view();
  settle(*view);
  view->list()->setCurrentRow(2);
  const std::vector<MeetingCard*> cards = view->meeting_cards();
  EXPECT_FALSE(cards[0]->property("selected").toBool());
  EXPECT_TRUE(cards[1]->property("selected").toBool());
}

TEST_F(RenderTest, TheNewFolderButtonIsIconOnlyBelow860Pixels) {
  auto view = make_view();
  settle(*view);
  view->show();
  for (const auto& [width, compact] : {std::pair{859, true}, std::pair{860, false}, std::pair{600, true}}) {
    view->resize(width, 600);
    QCoreApplication::processEvents();
    EXPECT_EQ(view->new_folder_button()->property("iconOnly").toBool(), compact) << width;
    EXPECT_EQ(view->new_folder_button()->text().isEmpty(), compact) << width;
  }
}

// The list rows that meet the viewport.
std::vector<int> rows_in_view(const QListWidget& list) {
  std::vector<int> rows;
  const QRect port = list.viewport()->rect();
  for (int y = 0; y < port.height();) {
    const QModelIndex index = list.indexAt(QPoint(1, y));
    if (!index.isValid()) break;
    rows.push_back(index.row());
    y = list.visualRect(index).bottom() + 1;
  }
  return rows;
}

// Every card widget still alive under the list, dropped ones not yet
// deleted included.
std::size_t live_cards(const QListWidget& list) {
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  return static_cast<std::size_t>(list.viewport()->findChildren<MeetingCard*>().size());
}

// A few screens of cards, not one per meeting.
constexpr std::size_t kMostLiveCards = 100;

class LongHistoryTest : public HistoryFixture {
 protected:
  void SetUp() override {
    const std::vector<core::Meeting> meetings = many_meetings(kMeetings);
    fixture_.open()->save_many(storage::meetings_from(meetings));
    view_ = make_view();
    view_->show();
    settle(*view_);
  }
  void show_everything() {
    while (!view_->pager()->isHidden()) view_->show_more_button()->click();
    ASSERT_EQ(view_->history_card_count(), kMeetings);
  }
  QListWidget& list() const { return *view_->list(); }
  MeetingCard* card_at(int row) const { return qobject_cast<MeetingCard*>(list().itemWidget(list().item(row))); }
  bool visible_in_view(const QWidget* widget) const {
    const QRect rect(widget->mapTo(list().viewport(), QPoint(0, 0)), widget->size());
    return list().viewport()->rect().contains(rect);
  }

  static constexpr int kMeetings = 5000;
  std::unique_ptr<HistoryView> view_;
};

TEST_F(LongHistoryTest, OnlyRowsNearTheViewHaveCardsAndEveryRowIsReadAsItsMeeting) {
  // Show More appends: the cards already built stay as they are.
  const std::vector<MeetingCard*> first_cards = view_->meeting_cards();
  ASSERT_FALSE(first_cards.empty());
  show_everything();
  EXPECT_EQ(view_->meeting_cards(), first_cards);

  // A row asks for the same size before its card is built as after, so
  // rows built above the view do not shift what it shows.
  std::vector<QSize> hints;
  for (int row = 0; row < list().count(); ++row) hints.push_back(list().item(row)->sizeHint());

  QScrollBar* bar = list().verticalScrollBar();
  std::size_t most = 0;
  for (int value = 0;; value = std::min(bar->maximum(), value + bar->pageStep())) {
    bar->setValue(value);
    for (const int row : rows_in_view(list())) {
      QListWidgetItem* item = list().item(row);
      if (!item->data(Qt::UserRole).isValid()) continue;
      MeetingCard* card = card_at(row);
      ASSERT_NE(card, nullptr) << "row " << row << " at " << value;
      ASSERT_EQ(card->meeting_id(), item->data(Qt::UserRole).toString());
      ASSERT_EQ(item->sizeHint(), hints[static_cast<std::size_t>(row)]) << "row " << row;
    }
    most = std::max(most, live_cards(list()));
    if (value == bar->maximum()) break;
  }
  EXPECT_LE(most, kMostLiveCards);

  // Scrolled to the end, earlier rows have no card (but the current one);
  // a screen reader still reads each as its meeting.
  QAccessibleInterface* table = QAccessible::queryAccessibleInterface(&list());
  ASSERT_NE(table, nullptr);
  for (const int row : {2, 3, 50, 3000}) {
    SCOPED_TRACE(row);
    ASSERT_NE(row, list().currentRow());
    ASSERT_EQ(card_at(row), nullptr);
    QAccessibleInterface* cell = table->child(row);
    ASSERT_NE(cell, nullptr);
    EXPECT_EQ(cell->role(), QAccessible::ListItem);
    const QString title = list().item(row)->data(Qt::AccessibleTextRole).toString();
    EXPECT_TRUE(title.startsWith(QStringLiteral("Meeting "))) << title.toStdString();
    EXPECT_EQ(cell->text(QAccessible::Name), title);
    EXPECT_FALSE(cell->text(QAccessible::Description).isEmpty());
  }
}

TEST_F(LongHistoryTest, ArrowKeysWalkTheRowsAndTabEntersTheCurrentRowsCard) {
  view_->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(view_.get()));
  list().setFocus(Qt::TabFocusReason);
  list().setCurrentRow(1);
  for (int step = 0; step < 150; ++step) {
    QTest::keyClick(&list(), Qt::Key_Down);
    const int row = list().currentRow();
    ASSERT_TRUE(list().item(row)->data(Qt::UserRole).isValid()) << row;
    MeetingCard* card = card_at(row);
    ASSERT_NE(card, nullptr) << row;
    ASSERT_TRUE(visible_in_view(card)) << row;
  }
  EXPECT_LE(live_cards(list()), kMostLiveCards);

  MeetingCard* current = card_at(list().currentRow());
  const std::vector<QWidget*> expected = {current->flag_button(), current->options_button()};
  for (QWidget* button : expected) {
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), button);
  }
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab);
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab);
  EXPECT_EQ(QApplication::focusWidget(), &list());

  // A click into another row's card makes that row the one Tab goes through.
  const int other = list().currentRow() - 3;
  MeetingCard* clicked = card_at(other);
  ASSERT_NE(clicked, nullptr);
  EXPECT_FALSE(clicked->options_button()->focusPolicy() & Qt::TabFocus);
  clicked->options_button()->setFocus(Qt::MouseFocusReason);
  EXPECT_EQ(list().currentRow(), other);
  EXPECT_TRUE(clicked->options_button()->focusPolicy() & Qt::TabFocus);
  EXPECT_FALSE(current->flag_button()->focusPolicy() & Qt::TabFocus);
  list().setFocus(Qt::TabFocusReason);
  QTest::keyClick(&list(), Qt::Key_Tab);
  EXPECT_EQ(QApplication::focusWidget(), clicked->flag_button());
}

class CalendarTest : public HistoryFixture {
 protected:
  void SetUp() override {
    clock_.set(std::chrono::sys_days{std::chrono::year{2026} / 3 / 10} + std::chrono::hours{23} +
               std::chrono::minutes{59} + std::chrono::seconds{30});
    std::vector<core::Meeting> meetings = many_meetings(40);
    meetings.push_back(meeting_at("m-9999", "2026-03-10T08:00:00Z", "This morning"));
    seed(meetings);
    view_ = make_view();
    view_->resize(900, 400);
    view_->show();
    settle(*view_);
  }
  std::unique_ptr<HistoryView> view_;
};

TEST_F(CalendarTest, MidnightMovesTheHeadingsAndKeepsSelectionAndScroll) {
  ASSERT_EQ(headings(*view_).at(0), "Today");
  ASSERT_EQ(headings(*view_).at(1), "Yesterday");
  view_->list()->setCurrentRow(14);
  const QString selected = view_->list()->currentItem()->data(Qt::UserRole).toString();
  view_->list()->verticalScrollBar()->setValue(view_->list()->verticalScrollBar()->maximum() / 2);
  QListWidgetItem* anchor = view_->list()->itemAt(5, 1);
  while (anchor != nullptr && !anchor->data(Qt::UserRole).isValid()) {
    anchor = view_->list()->item(view_->list()->row(anchor) + 1);
  }
  ASSERT_NE(anchor, nullptr);
  const QString anchor_id = anchor->data(Qt::UserRole).toString();
  const int anchor_top = view_->list()->visualItemRect(anchor).top();
  const std::vector<MeetingCard*> before = view_->meeting_cards();

  // Same day: nothing is redrawn.
  QMetaObject::invokeMethod(view_->history_clock_timer(), "timeout");
  EXPECT_EQ(view_->meeting_cards(), before);

  clock_.advance(std::chrono::minutes{1});
  view_->check_history_clock();
  EXPECT_NE(view_->meeting_cards(), before);
  EXPECT_EQ(headings(*view_).at(0), "Yesterday");
  EXPECT_EQ(view_->list()->currentItem()->data(Qt::UserRole).toString(), selected);
  QListWidgetItem* moved = nullptr;
  for (int row = 0; row < view_->list()->count(); ++row) {
    if (view_->list()->item(row)->data(Qt::UserRole).toString() == anchor_id) moved = view_->list()->item(row);
  }
  ASSERT_NE(moved, nullptr);
  EXPECT_EQ(view_->list()->visualItemRect(moved).top(), anchor_top);
}

TEST_F(CalendarTest, AQueryHoldsTheRenderBack) {
  view_->search_field()->setText("x");
  const int items = view_->list()->count();
  clock_.advance(std::chrono::minutes{1});
  view_->check_history_clock();
  EXPECT_EQ(view_->list()->count(), items);
  view_->search_field()->clear();
  EXPECT_EQ(headings(*view_).at(0), "Yesterday");
}

TEST_F(CalendarTest, TheTimerRunsEveryMinute) {
  EXPECT_TRUE(view_->history_clock_timer()->isActive());
  EXPECT_EQ(view_->history_clock_timer()->interval(), 60'000);
}

}  // namespace
}  // namespace elvarin::ui::history
