// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include <gtest/gtest.h>

#include <QAccessible>
#include <QApplication>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTest>
#include <functional>
#include <vector>

#include "history_test_support.h"
#include "ui_kit/mutation_queue.h"
#include "ui_kit/widgets/empty_state.h"

namespace elvarin::ui::history {
namespace {

using LoadTest = HistoryFixture;

// Replaces the payload of one stored row with bytes that do not open.
void spoil_row(storage::StoreFixture& fixture, std::string_view id) {
  storage::sqlite::Connection connection(fixture.db(), storage::sqlite::OpenMode::kReadWrite);
  const std::vector<std::byte> junk(48, std::byte{0x5a});
  connection.prepare("UPDATE meetings SET payload = ?1 WHERE id = ?2")
      .bind(1, std::span<const std::byte>(junk))
      .bind(2, id)
      .run();
}

TEST_F(LoadTest, ShowsTheLoadingCopyThenTheStoredMeetingsAndSkipsAnUnreadableRow) {
  seed({meeting_at("m-1", "2026-03-10T09:00:00Z", "Standup"), meeting_at("m-2", "2026-03-09T09:00:00Z", "Spoiled"),
        meeting_at("m-3", "2026-03-01T09:00:00Z", "Retro")});
  spoil_row(fixture_, "m-2");
  open_store()->hold();
  auto view = make_view();
  EXPECT_TRUE(view->history_load_in_flight());
  EXPECT_EQ(view->current_page(), view->empty_state());
  EXPECT_EQ(view->empty_state()->title->text(), "Loading Meeting History");
  EXPECT_EQ(view->empty_state()->hint->text(), "Decrypting your saved meetings on this device.");

  store_->release();
  settle(*view);
  EXPECT_FALSE(view->history_load_in_flight());
  EXPECT_EQ(view->current_page(), view->list());
  EXPECT_EQ(card_titles(*view), (std::vector<QString>{"Standup", "Retro"}));
  EXPECT_EQ(headings(*view), (std::vector<QString>{"Today", "Last Week"}));
}

TEST_F(LoadTest, AReloadKeepsTheListOnScreen) {
  seed({meeting_at("m-1", "2026-03-10T09:00:00Z", "Standup")});
  auto view = make_view();
  settle(*view);
  store_->hold();
  view->refresh();
  EXPECT_EQ(view->current_page(), view->list());
  EXPECT_EQ(card_titles(*view), std::vector<QString>{"Standup"});
  store_->release();
  settle(*view);
}

TEST_F(LoadTest, AFailedReadShowsTheFailureStateAndSignalsOnce) {
  seed({meeting_at("m-1", "2026-03-10T09:00:00Z", "Standup")});
  open_store()->fail_lists(true);
  auto view = make_view();
  QSignalSpy failed(view.get(), &HistoryView::store_access_failed);
  settle(*view);
  EXPECT_EQ(failed.count(), 1);
  EXPECT_EQ(view->current_page(), view->empty_state());
  EXPECT_EQ(view->empty_state()->title->text(), "Couldn't Open Your Meeting History");
  EXPECT_EQ(view->empty_state()->hint->text(), "Restarting Elvarin usually fixes this.");
  EXPECT_TRUE(view->meetings().empty());

  // The failure copy stays until a read succeeds; nothing is retried alone.
  EXPECT_EQ(store_->lists(), 1);
  store_->fail_lists(false);
  view->refresh();
  EXPECT_EQ(view->empty_state()->title->text(), "Couldn't Open Your Meeting History");
  settle(*view);
  EXPECT_EQ(card_titles(*view), std::vector<QString>{"Standup"});
}

TEST_F(LoadTest, RefreshesDuringALoadFoldIntoOneRerunAndTheFirstResultIsNeverShown) {
  seed({meeting_at("m-1", "2026-03-10T09:00:00Z", "Before")});
  open_store()->hold();
  auto view = make_view();
  store_->wait_until_reading();
  {
    // Changes while the first read is held: only the rerun may show them.
    auto writer =
        std::make_unique<storage::EncryptedMeetingStore>(fixture_.vault(), fixture_.path(""), fixture_.environment());
    writer->save(meeting_at("m-2", "2026-03-10T10:00:00Z", "After"));
  }
  for (int i = 0; i < 4; ++i) view->refresh();
  EXPECT_TRUE(view->history_load_in_flight());
  store_->release();
  settle(*view);
  EXPECT_EQ(store_->lists(), 2);
  EXPECT_FALSE(view->history_load_in_flight());
  EXPECT_EQ(card_titles(*view), (std::vector<QString>{"After", "Before"}));
}

TEST_F(LoadTest, ALoadFinishingUnderAnotherBindingIsDroppedWithoutARerun) {
  seed({meeting_at("m-1", "2026-03-10T09:00:00Z", "Standup")});
  open_store()->hold();
  auto view = make_view();
  store_->wait_until_reading();
  view->refresh();  // a rerun for the first binding
  EXPECT_EQ(view->empty_state()->title->text(), "Loading Meeting History");
  context = binding("0190a1b2-c3d4-7e5f-8a9b-0c1d2e3f4a5c");
  store_->release();
  settle(*view);
  EXPECT_EQ(store_->lists(), 1);
  EXPECT_TRUE(view->meetings().empty());
  EXPECT_EQ(view->empty_state()->title->text(), "Loading Meeting History");
}

TEST_F(LoadTest, WithoutAContextNothingLoads) {
  seed({meeting_at("m-1", "2026-03-10T09:00:00Z", "Standup")});
  struct Case {
    const char* name;
    bool has_provider;
    bool throws;
  };
  for (const Case& c :
       {Case{"absent context", true, false}, Case{"raising provider", true, true}, Case{"no provider", false, false}}) {
    SCOPED_TRACE(c.name);
    HistoryProviders p = providers();
    if (!c.has_provider) {
      p.acceptance_context = nullptr;
    } else if (c.throws) {
      p.acceptance_context = []() -> AcceptanceContext { throw core::RuntimeError("binding unavailable"); };
    } else {
      p.acceptance_context = [] { return AcceptanceContext{}; };
    }
    store_.reset();
    auto view = make_view(std::move(p));
    settle(*view);
    EXPECT_EQ(store_->lists(), 0);
    EXPECT_FALSE(view->history_load_in_flight());
    EXPECT_EQ(view->current_page(), view->empty_state());
    EXPECT_EQ(view->empty_state()->title->text(), "No Meetings Yet");
  }
}

TEST_F(LoadTest, ClosingAccessScrubsAndReopeningReloads) {
  seed({meeting_at("m-1", "2026-03-10T09:00:00Z", "Standup")});
  auto view = make_view();
  settle(*view);
  ASSERT_EQ(view->meetings().size(), 1u);

  view->set_access_allowed(false);
  EXPECT_TRUE(view->meetings().empty());
  EXPECT_EQ(view->history_card_count(), 0);
  EXPECT_EQ(view->empty_state()->title->text(), "No Meetings Yet");
  view->refresh();
  settle(*view);
  EXPECT_EQ(store_->lists(), 1);

  view->set_access_allowed(true);
  settle(*view);
  EXPECT_EQ(store_->lists(), 2);
  EXPECT_EQ(card_titles(*view), std::vector<QString>{"Standup"});
}

TEST_F(LoadTest, ClosingAccessDuringALoadDropsItsResult) {
  seed({meeting_at("m-1", "2026-03-10T09:00:00Z", "Standup")});
  open_store()->hold();
  auto view = make_view();
  store_->wait_until_reading();
  view->set_access_allowed(false);
  store_->release();
  settle(*view);
  EXPECT_TRUE(view->meetings().empty());
  EXPECT_EQ(view->history_card_count(), 0);
}

TEST_F(LoadTest, AfterShutdownALateResultChangesNothing) {
  seed({meeting_at("m-1", "2026-03-10T09:00:00Z", "Standup")});
  open_store()->hold();
  auto view = make_view();
  store_->wait_until_reading();
  view->shutdown();
  view->shutdown();
  EXPECT_TRUE(view->shutting_down());
  EXPECT_TRUE(view->mutation_queue()->shutting_down());
  store_->release();
  settle(*view);
  view->refresh();
  view->set_access_allowed(false);
  view->set_access_allowed(true);
  settle(*view);
  EXPECT_EQ(store_->lists(), 1);
  EXPECT_TRUE(view->meetings().empty());
  EXPECT_EQ(view->history_card_count(), 0);
}

TEST_F(LoadTest, AViewDestroyedDuringAReadLeavesTheThreadToFinishAlone) {
  seed({meeting_at("m-1", "2026-03-10T09:00:00Z", "Standup")});
  open_store()->hold();
  auto view = make_view();
  store_->wait_until_reading();
  QPointer<QThread> thread = view->findChild<QThread*>();
  ASSERT_NE(thread, nullptr);
  view->close();
  view.reset();
  ASSERT_NE(thread, nullptr);
  store_->release();
  thread->wait();
  for (int round = 0; round < 5 && thread != nullptr; ++round) {
    QCoreApplication::sendPostedEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
  EXPECT_EQ(thread, nullptr);
}

class OpenTest : public HistoryFixture {
 protected:
  void SetUp() override {
    seed({meeting_at("m-1", "2026-03-10T09:00:00Z", "Standup")});
    view_ = make_view();
    settle(*view_);
    ASSERT_EQ(view_->history_card_count(), 1);
  }
  void open_first() {
    QListWidgetItem* item = nullptr;
    for (int row = 0; row < view_->list()->count() && item == nullptr; ++row) {
      if (view_->list()->item(row)->data(Qt::UserRole).isValid()) item = view_->list()->item(row);
    }
    ASSERT_NE(item, nullptr);
    Q_EMIT view_->list()->itemActivated(item);
    settle(*view_);
  }
  std::unique_ptr<HistoryView> view_;
};

TEST_F(OpenTest, ActivatingACardOpensTheStoredMeeting) {
  QSignalSpy opened(view_.get(), &HistoryView::meeting_opened);
  open_first();
  ASSERT_EQ(opened.count(), 1);
  EXPECT_EQ(qvariant_cast<core::Meeting>(opened.at(0).at(0)).title, "Standup");
  EXPECT_TRUE(boxes.empty());
}

TEST_F(OpenTest, AKeyboardUserTabsIntoTheListAndOpensItsFirstMeeting) {
  // The list cannot be focused over the accessibility bus, only by Tab, and
  // its first row is a day's heading: the focus must land on the meeting.
  view_->show();
  view_->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(view_.get()));
  for (const Qt::Key key : {Qt::Key_Return, Qt::Key_Enter}) {
    SCOPED_TRACE(key);
    QSignalSpy opened(view_.get(), &HistoryView::meeting_opened);
    view_->search_field()->setFocus(Qt::OtherFocusReason);
    for (int press = 0; press < 10 && QApplication::focusWidget() != view_->list(); ++press) {
      QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    }
    ASSERT_EQ(QApplication::focusWidget(), view_->list());
    QAccessibleInterface* list = QAccessible::queryAccessibleInterface(view_->list());
    ASSERT_NE(list, nullptr);
    ASSERT_NE(list->focusChild(), nullptr);
    EXPECT_EQ(list->focusChild()->text(QAccessible::Name), QStringLiteral("Standup"));
    QTest::keyClick(view_->list(), key);
    settle(*view_);
    ASSERT_EQ(opened.count(), 1);
    EXPECT_EQ(qvariant_cast<core::Meeting>(opened.at(0).at(0)).title, "Standup");
  }
}

TEST_F(OpenTest, AListReadAgainKeepsTheKeyboardUsersRow) {
  // A sync pass reads the list again while a keyboard user stands in it:
  // Return must still open a meeting, the one they stood on while it is
  // listed, else the first one.
  view_->show();
  view_->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(view_.get()));
  view_->list()->setFocus(Qt::TabFocusReason);
  ASSERT_EQ(QApplication::focusWidget(), view_->list());
  QAccessibleInterface* list = QAccessible::queryAccessibleInterface(view_->list());
  ASSERT_NE(list, nullptr);
  ASSERT_NE(list->focusChild(), nullptr);
  ASSERT_EQ(list->focusChild()->text(QAccessible::Name), QStringLiteral("Standup"));

  struct Step {
    const char* change;
    std::function<void()> apply;
    const char* stood_on;
  };
  const std::vector<Step> steps = {
      {"a later meeting arrives above it", [&] { store_->save(meeting_at("m-2", "2026-03-10T11:00:00Z", "Retro")); },
       "Standup"},
      {"the meeting it stood on goes", [&] { store_->delete_meeting("m-1"); }, "Retro"},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.change);
    step.apply();
    view_->refresh();
    settle(*view_);
    ASSERT_EQ(QApplication::focusWidget(), view_->list());
    // The row a screen reader reads as focused (its item; the bridge keeps
    // its cells current only while a reader listens).
    QListWidgetItem* current = view_->list()->currentItem();
    ASSERT_NE(current, nullptr);
    EXPECT_EQ(current->data(Qt::AccessibleTextRole).toString(), QString::fromUtf8(step.stood_on));
  }
  QSignalSpy opened(view_.get(), &HistoryView::meeting_opened);
  QTest::keyClick(view_->list(), Qt::Key_Return);
  settle(*view_);
  ASSERT_EQ(opened.count(), 1);
  EXPECT_EQ(qvariant_cast<core::Meeting>(opened.at(0).at(0)).title, "Retro");
}

TEST_F(OpenTest, HeadingsOpenNothing) {
  QSignalSpy opened(view_.get(), &HistoryView::meeting_opened);
  Q_EMIT view_->list()->itemActivated(view_->list()->item(0));
  settle(*view_);
  EXPECT_EQ(opened.count(), 0);
}

TEST_F(OpenTest, AMeetingDeletedElsewhereRefreshesInsteadOfOpening) {
  QSignalSpy opened(view_.get(), &HistoryView::meeting_opened);
  store_->delete_meeting("m-1");
  open_first();
  settle(*view_);
  EXPECT_EQ(opened.count(), 0);
  EXPECT_EQ(store_->lists(), 2);
  EXPECT_EQ(view_->history_card_count(), 0);
}

TEST_F(OpenTest, AFailedReadShowsTheBoxAndNothingElse) {
  QSignalSpy opened(view_.get(), &HistoryView::meeting_opened);
  store_->fail_gets(true);
  open_first();
  EXPECT_EQ(opened.count(), 0);
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].first, "Couldn't Open That Meeting");
  EXPECT_EQ(boxes[0].second, "Something went wrong reading it back. Try again in a moment.");
  EXPECT_EQ(store_->lists(), 1);
}

TEST_F(OpenTest, AnOpenFinishingUnderAnotherBindingIsDropped) {
  QSignalSpy opened(view_.get(), &HistoryView::meeting_opened);
  QListWidgetItem* item = view_->list()->item(1);
  Q_EMIT view_->list()->itemActivated(item);
  context = binding("0190a1b2-c3d4-7e5f-8a9b-0c1d2e3f4a5c");
  settle(*view_);
  EXPECT_EQ(opened.count(), 0);
}

}  // namespace
}  // namespace elvarin::ui::history
