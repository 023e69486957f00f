// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "ui/history/history_mutations.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <QAction>
#include <QComboBox>
#include <QLineEdit>
#include <QMenu>
#include <QScrollBar>
#include <QSignalSpy>
#include <algorithm>

#include "history_backend_support.h"
#include "history_logic/folder_deletion.h"
#include "ui_kit/widgets/icon_widgets.h"

namespace elvarin::ui::history {
namespace {

using test_support::fake_backend::Fault;
using test_support::fake_backend::Times;

constexpr const char* kFolderId = "0190a1b2-c3d4-7e5f-8a9b-00000000f001";

class HistoryMutationTest : public BackendHistoryFixture {
 protected:
  void SetUp() override {
    BackendHistoryFixture::SetUp();
    core::Folder folder{kFolderId, "Clients", "2026-03-01T10:00:00+00:00", std::nullopt, std::nullopt};
    core::Meeting trashed = titled("m-old", "2026-03-01T09:00:00+00:00", "Old sync");
    trashed.trashed_at = "2026-03-05T10:00:00+00:00";
    core::Meeting filed = titled("m-filed", "2026-03-02T09:00:00+00:00", "Filed call");
    filed.folder_id = kFolderId;
    seed({titled("m-a", "2026-03-09T09:00:00+00:00", "Budget review"), filed, trashed}, {folder});
    put_on_server("m-a", "Budget review");
    put_on_server("m-filed", "Filed call", std::string(kFolderId));
    put_on_server("m-old", "Old sync");
    backend.state().content().insert(
        "folders", account,
        core::json::Value{{"id", kFolderId}, {"name", "Clients"}, {"created_at", "2026-03-01T10:00:00+00:00"}});
  }

  std::optional<core::Meeting> stored(const std::string& id) { return store_->get(id); }
};

struct MeetingEdit {
  const char* name;
  const char* meeting_id;
  const char* method;
  std::string path;
  std::function<void(HistoryView&)> run;
  std::function<bool(const std::optional<core::Meeting>&)> changed;
  QString failure_title;
  QString failure_body;
};

void PrintTo(const MeetingEdit& edit, std::ostream* out) { *out << edit.name; }

const QString kNothingChanged = QStringLiteral("Nothing changed. Try again in a moment.");

std::vector<MeetingEdit> meeting_edits() {
  return {
      {"flag", "m-a", "PATCH", "/v1/meetings/m-a",
       [](HistoryView& view) { view.meeting_cards().front()->flag_button()->click(); },
       [](const std::optional<core::Meeting>& m) { return m && m->flagged; }, "Couldn't Update the Flag",
       kNothingChanged},
      {"move", "m-a", "PATCH", "/v1/meetings/m-a",
       [](HistoryView& view) { view.move_to_folder("m-a", std::string(kFolderId)); },
       [](const std::optional<core::Meeting>& m) { return m && m->folder_id == kFolderId; },
       "Couldn't Move That Meeting", kNothingChanged},
      {"move_to_all_meetings", "m-filed", "PATCH", "/v1/meetings/m-filed",
       [](HistoryView& view) { view.move_to_folder("m-filed", std::nullopt); },
       [](const std::optional<core::Meeting>& m) { return m && !m->folder_id; }, "Couldn't Move That Meeting",
       kNothingChanged},
      {"trash", "m-a", "DELETE", "/v1/meetings/m-a", [](HistoryView& view) { view.move_to_trash("m-a"); },
       [](const std::optional<core::Meeting>& m) { return m && m->trashed_at == "2026-03-10T12:00:00+00:00"; },
       "Couldn't Move That Meeting to Trash", kNothingChanged},
      {"restore", "m-old", "POST", "/v1/meetings/m-old/restore", [](HistoryView& view) { view.restore("m-old"); },
       [](const std::optional<core::Meeting>& m) { return m && !m->trashed_at; }, "Couldn't Restore That Meeting",
       kNothingChanged},
      {"delete_forever", "m-old", "DELETE", "/v1/meetings/m-old/permanent",
       [](HistoryView& view) { view.confirm_delete_permanently("m-old"); },
       [](const std::optional<core::Meeting>& m) { return !m.has_value(); }, "Couldn't Delete That Meeting",
       QStringLiteral("Nothing was removed. Try again in a moment.")},
  };
}

class MeetingEditTest : public HistoryMutationTest, public ::testing::WithParamInterface<MeetingEdit> {};

TEST_P(MeetingEditTest, TheStoreChangesOnlyAfterTheServerAccepted) {
  const MeetingEdit& edit = GetParam();
  open_view(account_providers());
  const std::optional<core::Meeting> before = stored(edit.meeting_id);
  edit.run(*view);
  EXPECT_EQ(view->mutation_jobs_in_flight(), 1);
  wait_for_edits();
  EXPECT_TRUE(boxes.empty());
  EXPECT_EQ(backend.requests_to(edit.method, edit.path).size(), 1u);
  EXPECT_TRUE(edit.changed(stored(edit.meeting_id)));
  EXPECT_TRUE(view->new_folder_button()->isEnabled());
  // Under the window's account-data lock, as its whole-row saves are.
  EXPECT_EQ(store_->writes_under_lock(), std::vector<bool>{true});
}

TEST_P(MeetingEditTest, AFailedRequestShowsItsBoxAndChangesNothing) {
  const MeetingEdit& edit = GetParam();
  std::string route = "/v1/meetings/{id}";
  if (edit.path.ends_with("/restore")) route += "/restore";
  if (edit.path.ends_with("/permanent")) route += "/permanent";
  backend.fail(edit.method, route, Fault::problem(500, "internal", "Backend exploded"), Times::kAlways);
  open_view(account_providers());
  const std::optional<core::Meeting> before = stored(edit.meeting_id);
  const std::vector<QString> titles = card_titles(*view);
  edit.run(*view);
  wait_for_edits();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].first, edit.failure_title);
  EXPECT_EQ(boxes[0].second, edit.failure_body);
  EXPECT_EQ(stored(edit.meeting_id), before);
  EXPECT_EQ(card_titles(*view), titles);
}

TEST_P(MeetingEditTest, AStoreThatFailsAfterTheServerAcceptedSaysTheEditIsOnTheServer) {
  const MeetingEdit& edit = GetParam();
  open_view(account_providers());
  QSignalSpy syncs(view.get(), &HistoryView::sync_requested);
  const std::optional<core::Meeting> before = stored(edit.meeting_id);
  store_->fail_writes(true);
  edit.run(*view);
  wait_for_edits();
  store_->fail_writes(false);
  ASSERT_EQ(boxes.size(), 1u);
  // Not a failure: the account holds the edit.
  EXPECT_EQ(boxes[0].first, QString::fromUtf8(kSavedOnServerTitle.data()));
  EXPECT_EQ(boxes[0].second, QString::fromUtf8(kSavedOnServerBody.data()));
  EXPECT_EQ(syncs.count(), 1);
  EXPECT_EQ(stored(edit.meeting_id), before);
}

TEST_F(HistoryMutationTest, AFlagTheServerTookShowsOnTheCardWhenTheStoreFails) {
  open_view(account_providers());
  store_->fail_writes(true);
  view->toggle_flag("m-a", true);
  wait_for_edits();
  store_->fail_writes(false);
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_FALSE(stored("m-a")->flagged);
  const auto cards = view->meeting_cards();
  const auto card = std::find_if(cards.begin(), cards.end(), [](auto* c) { return c->meeting_id() == "m-a"; });
  ASSERT_NE(card, cards.end());
  EXPECT_TRUE((*card)->flag_button()->accessibleName().startsWith(QStringLiteral("Unflag")));
}

INSTANTIATE_TEST_SUITE_P(Edits, MeetingEditTest, ::testing::ValuesIn(meeting_edits()),
                         [](const ::testing::TestParamInfo<MeetingEdit>& info) {
                           return std::string(info.param.name);
                         });

TEST_F(HistoryMutationTest, AFlagRedrawsFromTheCacheWithoutReadingTheStore) {
  open_view(account_providers());
  const int lists = store_->lists();

  view->toggle_flag("m-a", true);
  wait_for_edits();
  EXPECT_EQ(store_->lists(), lists);
  ASSERT_FALSE(view->meeting_cards().empty());
  EXPECT_NE(view->meeting_cards().front()->filled_flag(), nullptr);
}

// A card is dropped once its row is far out of view and built again when
// it comes back: its buttons still act, and it shows the flag it was given.
TEST_F(HistoryMutationTest, ACardScrolledAwayAndBackStillFlagsAndKeepsItsFlag) {
  std::vector<core::Meeting> older;
  for (int i = 0; i < 150; ++i) {
    older.push_back(titled(fmt::format("m-older-{:03}", i), fmt::format("2026-02-{:02}T09:00:00+00:00", 1 + i % 28),
                           fmt::format("Older {}", i)));
  }
  seed(older);
  open_view(account_providers());
  view->show();
  QScrollBar* bar = view->list()->verticalScrollBar();
  const auto card_of = [this](const QString& id) -> MeetingCard* {
    for (MeetingCard* card : view->meeting_cards()) {
      if (card->meeting_id() == id) return card;
    }
    return nullptr;
  };
  const auto away_and_back = [&] {
    bar->setValue(bar->maximum());
    EXPECT_EQ(card_of("m-a"), nullptr);
    bar->setValue(0);
  };
  ASSERT_NE(card_of("m-a"), nullptr);
  away_and_back();
  MeetingCard* card = card_of("m-a");
  ASSERT_NE(card, nullptr);
  ASSERT_NE(card->flag_button(), nullptr);
  EXPECT_EQ(card->flag_button()->accessibleName(), "Flag Budget review");
  card->flag_button()->click();
  wait_for_edits();
  EXPECT_EQ(backend.requests_to("PATCH", "/v1/meetings/m-a").size(), 1u);
  EXPECT_TRUE(stored("m-a")->flagged);

  away_and_back();
  card = card_of("m-a");
  ASSERT_NE(card, nullptr);
  EXPECT_EQ(card->flag_button()->accessibleName(), "Unflag Budget review");
  EXPECT_NE(card->filled_flag(), nullptr);
}

TEST_F(HistoryMutationTest, DeleteForeverAsksAndCancelSendsNothing) {
  answer_yes = false;
  open_view(account_providers());
  view->confirm_delete_permanently("m-old");
  ASSERT_EQ(questions.size(), 1u);
  EXPECT_EQ(questions[0].title, "Delete Forever?");
  EXPECT_EQ(questions[0].text, "The transcript and notes will be gone for good - there's no undo.");
  EXPECT_FALSE(questions[0].affirmative_default);
  EXPECT_EQ(view->mutation_jobs_in_flight(), 0);
  EXPECT_TRUE(backend.requests_to("DELETE", "/v1/meetings/m-old/permanent").empty());
  EXPECT_TRUE(stored("m-old").has_value());
}

TEST_F(HistoryMutationTest, DeleteOnAnActiveMeetingAsksNothing) {
  open_view(account_providers());
  view->move_to_trash("m-a");
  wait_for_edits();
  EXPECT_TRUE(questions.empty());
}

TEST_F(HistoryMutationTest, TheMoveMenuListsAllMeetingsThenEveryFolder) {
  open_view(account_providers());
  view->show_move_menu(view->meeting_cards().front()->options_button(), "m-a");
  ASSERT_NE(view->move_menu(), nullptr);
  const QList<QAction*> actions = view->move_menu()->actions();
  ASSERT_EQ(actions.size(), 2);
  EXPECT_EQ(actions[0]->text(), "All Meetings");
  EXPECT_EQ(actions[1]->text(), "Clients");
  view->move_menu()->hide();
  actions[1]->trigger();
  wait_for_edits();
  EXPECT_EQ(stored("m-a")->folder_id, std::optional<std::string>(kFolderId));
}

TEST_F(HistoryMutationTest, AnAmpersandInAFolderNameShowsInTheMoveMenu) {
  const core::Folder rnd{"f-rnd", "R&D & Ops", "2026-03-01T10:00:00+00:00", std::nullopt, std::nullopt};
  seed({}, {rnd});
  backend.state().content().insert(
      "folders", account, core::json::Value{{"id", "f-rnd"}, {"name", "R&D & Ops"}, {"created_at", rnd.created_at}});
  open_view(account_providers());
  view->show_move_menu(view->meeting_cards().front()->options_button(), "m-a");
  const QList<QAction*> actions = view->move_menu()->actions();
  const auto named = std::find_if(actions.begin(), actions.end(),
                                  [](QAction* action) { return action->text() == QStringLiteral("R&&D && Ops"); });
  ASSERT_NE(named, actions.end());
  EXPECT_EQ((*named)->iconText(), "R&D & Ops");  // what the menu shows, no mnemonic taken
  view->move_menu()->hide();
  (*named)->trigger();
  wait_for_edits();
  EXPECT_EQ(stored("m-a")->folder_id, std::optional<std::string>("f-rnd"));
}

TEST_F(HistoryMutationTest, DeletingAFolderCountsItsActiveMeetingsAndReturnsToAllMeetings) {
  seed({[] {
    core::Meeting second = titled("m-filed-2", "2026-03-03T09:00:00+00:00", "Second call");
    second.folder_id = kFolderId;
    return second;
  }()});
  open_view(account_providers());
  view->scope_combo()->setCurrentIndex(view->scope_combo()->findData(QString(kFolderId)));
  ASSERT_EQ(view->scope(), kFolderId);
  QSignalSpy notices(view.get(), &HistoryView::notice);
  view->delete_folder_action()->trigger();
  ASSERT_EQ(questions.size(), 1u);
  EXPECT_EQ(questions[0].title, "Delete This Folder?");
  EXPECT_EQ(questions[0].text, QString::fromStdString(history_logic::folder_deletion_confirmation("Clients", 2)));
  EXPECT_TRUE(questions[0].destructive);
  wait_for_edits();
  EXPECT_EQ(backend.requests_to("DELETE", std::string("/v1/folders/") + kFolderId).size(), 1u);
  EXPECT_TRUE(view->scope().empty());
  EXPECT_TRUE(view->folders().empty());
  ASSERT_EQ(notices.count(), 1);
  EXPECT_EQ(notices[0][0].toString(), QString::fromStdString(history_logic::folder_deletion_success(2)));
  EXPECT_FALSE(stored("m-filed")->folder_id.has_value());
}

TEST_F(HistoryMutationTest, CreatingAPlaintextFolderSendsTheTrimmedNameAndOpensIt) {
  typed_name = QStringLiteral("  Board  ");
  open_view(account_providers());
  view->new_folder_button()->click();
  ASSERT_EQ(name_dialogs.size(), 1u);
  EXPECT_EQ(name_dialogs[0].first, "New Folder");
  wait_for_edits();
  const auto posts = backend.requests_to("POST", "/v1/folders");
  ASSERT_EQ(posts.size(), 1u);
  EXPECT_EQ(core::json::Value::parse(posts[0].body).at("name"), "Board");
  ASSERT_EQ(view->folders().size(), 2u);
  const auto made = std::find_if(view->folders().begin(), view->folders().end(),
                                 [](const core::Folder& f) { return f.name == "Board"; });
  ASSERT_NE(made, view->folders().end());
  EXPECT_EQ(view->scope(), made->id);
}

TEST_F(HistoryMutationTest, RenamingAFolderPrefillsItsNameAndStoresTheAnswer) {
  typed_name = QStringLiteral("Key clients");
  open_view(account_providers());
  view->scope_combo()->setCurrentIndex(view->scope_combo()->findData(QString(kFolderId)));
  view->rename_folder_action()->trigger();
  ASSERT_EQ(name_dialogs.size(), 1u);
  EXPECT_EQ(name_dialogs[0], std::make_pair(QStringLiteral("Rename Folder"), QStringLiteral("Clients")));
  wait_for_edits();
  ASSERT_EQ(view->folders().size(), 1u);
  EXPECT_EQ(view->folders()[0].name, "Key clients");
}

TEST_F(HistoryMutationTest, ANameOfOnlySpacesOrCancelSendsNothing) {
  for (const std::optional<QString>& typed :
       {std::optional<QString>(QStringLiteral("   ")), std::optional<QString>()}) {
    typed_name = typed;
    if (!view) open_view(account_providers());
    view->create_folder();
    EXPECT_EQ(view->mutation_jobs_in_flight(), 0);
  }
  EXPECT_EQ(name_dialogs.size(), 2u);
  EXPECT_TRUE(backend.requests_to("POST", "/v1/folders").empty());
}

TEST_F(HistoryMutationTest, APlaintextAccountWithoutAnAffirmedAuthorityCannotWriteFolderNames) {
  HistoryProviders p = account_providers();
  p.transport_authority = [] { return sealing::FieldAuthority::UNRESOLVED; };
  open_view(std::move(p));
  view->create_folder();
  EXPECT_TRUE(name_dialogs.empty());
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0], std::make_pair(QStringLiteral("Couldn't Create That Folder"), kNothingChanged));
}

TEST_F(HistoryMutationTest, ARefusedPlaintextNameNeverLeaves) {
  client_authority = sealing::FieldAuthority::PROTECTED_AFFIRMED;
  typed_name = QStringLiteral("Board");
  open_view(account_providers());
  view->create_folder();
  wait_for_edits();
  EXPECT_TRUE(backend.requests_to("POST", "/v1/folders").empty());
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].first, "Couldn't Create That Folder");
  EXPECT_EQ(boxes[0].second,
            "Folders can be created and renamed once protection finishes setting up. Nothing was changed.");
  EXPECT_EQ(view->folders().size(), 1u);
}

TEST_F(HistoryMutationTest, WhileAnEditIsInFlightFolderControlsAreOffAndASecondCreateIsRefusedSilently) {
  backend.fail("PATCH", "/v1/meetings/{id}", Fault::stalled_body(), Times::kOnce);
  typed_name = QStringLiteral("Board");
  open_view(account_providers());
  view->scope_combo()->setCurrentIndex(view->scope_combo()->findData(QString(kFolderId)));
  view->toggle_flag("m-a", true);
  EXPECT_FALSE(view->new_folder_button()->isEnabled());
  EXPECT_FALSE(view->rename_folder_action()->isEnabled());
  EXPECT_FALSE(view->delete_folder_action()->isEnabled());
  EXPECT_FALSE(view->scope_combo()->isEnabled());
  EXPECT_TRUE(view->search_field()->isEnabled());
  view->create_folder();
  EXPECT_TRUE(name_dialogs.empty());
  EXPECT_TRUE(boxes.empty());
  ASSERT_TRUE(thread_testing::pump_until([this] { return backend.stalls_begun() == 1; }));
  backend.release_stalls();
  wait_for_edits();
  EXPECT_TRUE(view->new_folder_button()->isEnabled());
  EXPECT_TRUE(view->rename_folder_action()->isEnabled());
}

}  // namespace
}  // namespace elvarin::ui::history
