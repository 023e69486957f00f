// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include <gtest/gtest.h>

#include <QComboBox>
#include <QLineEdit>
#include <QListWidget>
#include <QPointer>
#include <QThread>
#include <cstdint>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "history_test_support.h"
#include "ui/history/history_search_rows.h"

namespace elvarin::ui::history {
namespace {

// A meeting with a few transcript turns, so a scope holds turns to count.
core::Meeting spoken(std::string id, std::string started_at, std::string title, std::vector<std::string> turns,
                     bool flagged = false) {
  core::Meeting meeting = meeting_at(std::move(id), std::move(started_at), std::move(title));
  meeting.transcript.segments.clear();
  for (std::size_t i = 0; i < turns.size(); ++i) {
    meeting.transcript.segments.emplace_back("S1", i * 5.0, i * 5.0 + 4.0, turns[i]);
  }
  meeting.flagged = flagged;
  return meeting;
}

class LocalSearchTest : public HistoryFixture {
 protected:
  void SetUp() override {
    seed({spoken("m-1", "2026-03-10T09:00:00Z", "Standup", {"the alpha budget is short", "beta ships friday"}),
          spoken("m-2", "2026-03-09T09:00:00Z", "Retro", {"alpha again", "nothing else"}),
          spoken("m-3", "2026-03-08T09:00:00Z", "Flagged sync", {"alpha and beta"}, true)});
    view = make_view();
    settle(*view);
    ASSERT_EQ(view->history_card_count(), 3);
    // Every request row the list shows, in the order shown.
    QObject::connect(view->list()->model(), &QAbstractItemModel::rowsInserted, view.get(),
                     [this](const QModelIndex&, int first, int last) {
                       for (int row = first; row <= last; ++row) inserted.push_back(row);
                     });
  }
  void TearDown() override {
    view->shutdown();
    settle(*view);
  }

  void type(const QString& text) { view->search_field()->setText(text); }

  std::vector<QString> hit_snippets() const {
    std::vector<QString> snippets;
    for (int row = 0; row < view->list()->count(); ++row) {
      if (auto* card = dynamic_cast<SearchHitCard*>(view->list()->itemWidget(view->list()->item(row)))) {
        snippets.push_back(card->snippet_label()->text());
      }
    }
    return snippets;
  }
  // The meetings of the hits shown now.
  std::set<QString> hit_meetings() const {
    std::set<QString> ids;
    for (int row = 0; row < view->list()->count(); ++row) {
      if (dynamic_cast<SearchHitCard*>(view->list()->itemWidget(view->list()->item(row))) != nullptr) {
        ids.insert(view->list()->item(row)->data(Qt::UserRole).toString());
      }
    }
    return ids;
  }

  std::unique_ptr<HistoryView> view;
  std::vector<int> inserted;
};

// The same query answers the same hits whether the scope is searched at
// once or on a worker; only the worker leaves the page as it was meanwhile.
struct Where {
  const char* name;
  std::size_t inline_turns;
  bool on_worker;
  friend void PrintTo(const Where& c, std::ostream* out) { *out << c.name; }
};

class LocalSearchWhereTest : public LocalSearchTest, public ::testing::WithParamInterface<Where> {};

TEST_P(LocalSearchWhereTest, AnswersTheSameHitsAndKeepsThePageUntilTheAnswer) {
  view->set_inline_search_turns(GetParam().inline_turns);
  type("alpha");
  EXPECT_EQ(view->local_search_in_flight(), GetParam().on_worker);
  if (GetParam().on_worker) {
    // Nothing is torn down before the answer: the cards stay.
    EXPECT_EQ(view->current_page(), view->list());
    EXPECT_EQ(view->meeting_cards().size(), 3u);
    EXPECT_TRUE(hit_meetings().empty());
  }
  settle(*view);
  EXPECT_FALSE(view->local_search_in_flight());
  EXPECT_TRUE(view->meeting_cards().empty());
  EXPECT_EQ(hit_meetings(), (std::set<QString>{"m-1", "m-2", "m-3"}));
  EXPECT_EQ(hit_snippets().size(), 3u);

  // A query with nothing to find shows no hits and no cards either way.
  type("zzz");
  settle(*view);
  EXPECT_TRUE(hit_meetings().empty());
  EXPECT_NE(view->current_page(), view->list());

  // Clearing the field shows the list again at once.
  type("");
  EXPECT_FALSE(view->local_search_in_flight());
  EXPECT_EQ(view->meeting_cards().size(), 3u);
}

INSTANTIATE_TEST_SUITE_P(Scopes, LocalSearchWhereTest,
                         ::testing::Values(Where{"AtOnce", HistoryView::kInlineSearchTurns, false},
                                           Where{"OnAWorker", 0, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// Typed faster than the worker answers: the first query's answer arrives
// after the second was typed and is never shown; the second is asked and
// shown once the first ends.
TEST_F(LocalSearchTest, AnAnswerForAnEarlierQueryIsDroppedAndTheLatestIsAsked) {
  view->set_inline_search_turns(0);
  type("budget");
  ASSERT_TRUE(view->local_search_in_flight());
  type("beta");
  inserted.clear();
  settle(*view);
  EXPECT_FALSE(view->local_search_in_flight());
  EXPECT_EQ(hit_meetings(), (std::set<QString>{"m-1", "m-3"}));
  // One render only: the dropped answer built no rows of its own.
  EXPECT_EQ(inserted.size(), static_cast<std::size_t>(view->list()->count()));
  for (const QString& snippet : hit_snippets()) EXPECT_TRUE(snippet.contains("beta")) << snippet.toStdString();
}

// The scope changed while the worker searched All Meetings: its answer
// covers meetings no longer in scope and is dropped.
TEST_F(LocalSearchTest, AnAnswerForAScopeLeftMeanwhileIsDropped) {
  view->set_inline_search_turns(0);
  type("alpha");
  ASSERT_TRUE(view->local_search_in_flight());
  view->scope_combo()->setCurrentIndex(view->scope_combo()->findText("Flagged"));
  inserted.clear();
  settle(*view);
  EXPECT_EQ(hit_meetings(), std::set<QString>{"m-3"});
  EXPECT_EQ(inserted.size(), static_cast<std::size_t>(view->list()->count()));
}

// Access closed while the worker searched: the list and the query are
// gone, and the late answer shows nothing of them.
TEST_F(LocalSearchTest, AnAnswerArrivingAfterAccessClosedShowsNothing) {
  view->set_inline_search_turns(0);
  type("alpha");
  ASSERT_TRUE(view->local_search_in_flight());
  view->set_access_allowed(false);
  settle(*view);
  EXPECT_TRUE(hit_meetings().empty());
  EXPECT_TRUE(view->meeting_cards().empty());
  EXPECT_TRUE(view->meetings().empty());
}

// A reload accepted while the worker searched: the answer over the old list
// is not shown, the new list is searched and its new meeting is found.
TEST_F(LocalSearchTest, AnAnswerOverAListReplacedMeanwhileIsAskedAgainOverTheNewOne) {
  view->set_inline_search_turns(0);
  {
    auto writer = fixture_.open();
    writer->save(spoken("m-4", "2026-03-10T11:00:00Z", "Planning", {"alpha plans"}));
  }
  view->refresh();
  // Let the reload be accepted before the search answers.
  for (QThread* thread : view->findChildren<QThread*>()) thread->wait();
  type("alpha");
  settle(*view);
  EXPECT_EQ(hit_meetings(), (std::set<QString>{"m-1", "m-2", "m-3", "m-4"}));
}

// The view may go while its worker reads the list: the worker keeps the
// list alive and its thread finishes alone.
TEST_F(LocalSearchTest, AViewDestroyedDuringASearchLeavesTheThreadToFinishAlone) {
  view->set_inline_search_turns(0);
  type("alpha");
  ASSERT_TRUE(view->local_search_in_flight());
  std::vector<QPointer<QThread>> threads;
  for (QThread* thread : view->findChildren<QThread*>()) {
    if (thread->isRunning()) threads.emplace_back(thread);
  }
  view->close();
  view.reset();
  for (const QPointer<QThread>& thread : threads) {
    if (thread != nullptr) thread->wait();
  }
  for (int round = 0; round < 5; ++round) {
    QCoreApplication::sendPostedEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
  for (const QPointer<QThread>& thread : threads) EXPECT_EQ(thread, nullptr);
  view = make_view();  // for TearDown
  settle(*view);
}

}  // namespace
}  // namespace elvarin::ui::history
