// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QScrollArea>
#include <QSignalSpy>

#include "api/client/elvarin_client.h"
#include "audio/journal/recording_journal_manager.h"
#include "audio/journal/recording_journal_session.h"
#include "history_logic/history_constants.h"
#include "history_test_support.h"
#include "ui_kit/widgets/icon_widgets.h"
#include "ui_kit/widgets/layout_widgets.h"
#include "ui_kit/widgets/pills.h"

namespace elvarin::ui::history {
namespace {

// The kit's widgets carry no meta-object of their own, so findChildren
// cannot tell them from their Qt base.
template <class Widget>
std::vector<Widget*> of_type(QWidget& parent) {
  std::vector<Widget*> found;
  for (QWidget* child : parent.findChildren<QWidget*>()) {
    if (auto* widget = dynamic_cast<Widget*>(child)) found.push_back(widget);
  }
  return found;
}

const QString kRefusal = QString::fromUtf8(history_logic::kReadOnlyRefusalBody.data(),
                                           static_cast<int>(history_logic::kReadOnlyRefusalBody.size()));

class ReadOnlyTest : public HistoryFixture {
 protected:
  void SetUp() override {
    core::Meeting filed = meeting_at("m-1", "2026-03-10T08:00:00Z", "Filed");
    filed.folder_id = "f-1";
    seed({meeting_at("m-2", "2026-03-10T09:00:00Z", "Loose"), filed},
         {core::Folder{"f-1", "Clients", "2026-03-01T00:00:00Z", std::nullopt, std::nullopt}});
  }

  static void expect_mutations(HistoryView& view, bool enabled, const QString& tip) {
    EXPECT_EQ(view.new_folder_button()->isEnabled(), enabled);
    EXPECT_EQ(view.folder_options_button()->isEnabled(), enabled);
    EXPECT_EQ(view.new_folder_button()->toolTip(), tip.isEmpty() ? "New Folder" : tip);
    EXPECT_EQ(view.folder_options_button()->toolTip(), tip.isEmpty() ? "Folder options" : tip);
    EXPECT_EQ(view.rename_folder_action()->toolTip(), tip.isEmpty() ? "Rename Folder" : tip);
    EXPECT_EQ(view.delete_folder_action()->toolTip(), tip.isEmpty() ? "Delete Folder" : tip);
    for (MeetingCard* card : view.meeting_cards()) {
      EXPECT_EQ(card->options_button()->isEnabled(), enabled);
      EXPECT_EQ(card->options_button()->toolTip(), tip);
      if (card->flag_button() != nullptr) {
        EXPECT_EQ(card->flag_button()->isEnabled(), enabled);
        EXPECT_EQ(card->flag_button()->toolTip(), tip);
      }
    }
  }
};

TEST_F(ReadOnlyTest, AnUnknownGateFreezesEditsButNotReading) {
  struct Case {
    const char* name;
    bool provided;
  };
  for (const Case& c : {Case{"raising provider", true}, Case{"no provider", false}}) {
    SCOPED_TRACE(c.name);
    read_only_throws = true;
    HistoryProviders p = providers();
    if (!c.provided) p.read_only = nullptr;
    store_.reset();
    auto view = make_view(std::move(p));
    settle(*view);
    ASSERT_EQ(view->history_card_count(), 2);
    expect_mutations(*view, false, kRefusal);
    EXPECT_TRUE(view->scope_combo()->isEnabled());
    EXPECT_TRUE(view->search_field()->isEnabled());
    view->scope_combo()->setCurrentIndex(view->scope_combo()->findData(QStringLiteral("f-1")));
    EXPECT_EQ(view->history_card_count(), 1);
    EXPECT_FALSE(view->rename_folder_action()->isEnabled());
    EXPECT_FALSE(view->delete_folder_action()->isEnabled());

    boxes.clear();
    view->meeting_cards().at(0)->options_menu()->actions().at(1)->trigger();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].first, "Read-Only While Protecting");
    EXPECT_EQ(boxes[0].second, kRefusal);
  }
}

TEST_F(ReadOnlyTest, WritableWithoutAClientAsksToSignIn) {
  auto view = make_view();
  settle(*view);
  expect_mutations(*view, true, {});
  view->meeting_cards().at(0)->flag_button()->click();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].first, "Sign In First");
  EXPECT_EQ(boxes[0].second, "Sign in to change account-synced meetings and folders.");

  api::ElvarinClient signed_in;
  client = &signed_in;
  EXPECT_EQ(view->require_client(), &signed_in);
  EXPECT_EQ(boxes.size(), 1u);
}

TEST_F(ReadOnlyTest, ControlsComeBackOnlyWhenEveryMutationFinished) {
  auto view = make_view();
  settle(*view);
  view->scope_combo()->setCurrentIndex(view->scope_combo()->findData(QStringLiteral("f-1")));
  ASSERT_TRUE(view->rename_folder_action()->isEnabled());

  view->finish_mutation();
  EXPECT_EQ(view->mutation_jobs_in_flight(), 0);
  view->begin_mutation();
  view->begin_mutation();
  EXPECT_FALSE(view->new_folder_button()->isEnabled());
  EXPECT_FALSE(view->rename_folder_action()->isEnabled());
  EXPECT_FALSE(view->scope_combo()->isEnabled());
  EXPECT_FALSE(view->list()->isEnabled());
  EXPECT_TRUE(view->search_field()->isEnabled());
  view->finish_mutation();
  EXPECT_EQ(view->mutation_jobs_in_flight(), 1);
  EXPECT_FALSE(view->new_folder_button()->isEnabled());
  view->finish_mutation();
  EXPECT_TRUE(view->new_folder_button()->isEnabled());
  EXPECT_TRUE(view->rename_folder_action()->isEnabled());
  EXPECT_TRUE(view->list()->isEnabled());
  expect_mutations(*view, true, {});

  // The gate turned read-only while an edit ran: it holds once the edit ends.
  view->begin_mutation();
  read_only = true;
  view->finish_mutation();
  expect_mutations(*view, false, kRefusal);
  EXPECT_TRUE(view->scope_combo()->isEnabled());
}

class RecoveryTest : public HistoryFixture {
 protected:
  static audio::RecoveryEntry entry(std::string id, std::string started_at) {
    audio::RecoveryEntry e;
    e.recording_id = std::move(id);
    e.meeting_id = "meeting-" + e.recording_id;
    e.started_at = std::move(started_at);
    e.mic_samples = 16000 * 307;
    e.state = "sealed";
    return e;
  }

  HistoryProviders recovery_providers() {
    HistoryProviders p = providers();
    p.recovery_entries = [this] {
      if (entries_throw) throw core::RuntimeError("manifest unreadable");
      return entries;
    };
    p.recovery_expiry = [this](const audio::RecoveryEntry& e) -> std::optional<double> {
      if (e.recording_id == unreadable_expiry) throw core::RuntimeError("manifest unreadable");
      return expiry;
    };
    return p;
  }

  std::unique_ptr<HistoryView> shown_view() {
    auto view = make_view(recovery_providers());
    view->show();
    QApplication::setActiveWindow(view.get());
    settle(*view);
    return view;
  }

  static std::vector<IconButton*> buttons(HistoryView& view, const QString& prefix) {
    std::vector<IconButton*> result;
    for (IconButton* button : of_type<IconButton>(*view.recovery_card())) {
      if (button->accessibleName().startsWith(prefix)) result.push_back(button);
    }
    return result;
  }

  std::vector<audio::RecoveryEntry> entries;
  bool entries_throw = false;
  std::string unreadable_expiry;
  std::optional<double> expiry;
};

TEST_F(RecoveryTest, KeptRecordingsGetARowEachWithTheirButtons) {
  entries = {entry("r-1", "2026-03-05T14:07:00+00:00"), entry("r-2", "")};
  const auto now = std::chrono::duration<double>(clock_.now().time_since_epoch()).count();
  expiry = now + 3600;
  unreadable_expiry = "r-2";
  auto view = shown_view();
  ASSERT_FALSE(view->recovery_area()->isHidden());
  EXPECT_EQ(of_type<Divider>(*view->recovery_card()).size(), 1u);

  const std::vector<IconButton*> recover = buttons(*view, "Recover recording started ");
  const std::vector<IconButton*> discard = buttons(*view, "Discard recording started ");
  ASSERT_EQ(recover.size(), 2u);
  ASSERT_EQ(discard.size(), 2u);
  EXPECT_EQ(recover[0]->accessibleName(), "Recover recording started Mar 05 at 14:07");
  EXPECT_EQ(recover[0]->text(), "Recover");
  EXPECT_EQ(discard[1]->accessibleName(), "Discard recording started an earlier session");
  EXPECT_EQ(discard[1]->text(), "Discard…");

  const std::vector<StatusPill*> pills = of_type<StatusPill>(*view->recovery_card());
  ASSERT_EQ(pills.size(), 1u);
  EXPECT_EQ(pills[0]->caption->text(), "Expires today");
  EXPECT_EQ(pills[0]->accessibleName(), "Expires today");
  std::vector<QString> captions;
  for (QLabel* label : view->recovery_card()->findChildren<QLabel*>()) {
    if (label->property("class") == "caption") captions.push_back(label->text());
  }
  EXPECT_EQ(captions, (std::vector<QString>{"Expires Mar 10, 2026", "Expires unavailable"}));

  QSignalSpy recovered(view.get(), &HistoryView::recovery_requested);
  QSignalSpy discarded(view.get(), &HistoryView::recovery_discard_requested);
  recover[0]->click();
  discard[1]->click();
  ASSERT_EQ(recovered.count(), 1);
  ASSERT_EQ(discarded.count(), 1);
  EXPECT_EQ(qvariant_cast<audio::RecoveryEntry>(recovered.at(0).at(0)).recording_id, "r-1");
  EXPECT_EQ(qvariant_cast<audio::RecoveryEntry>(discarded.at(0).at(0)).recording_id, "r-2");
}

// An interrupted recording as the window lists it: a real journal, written
// and sealed by one manager and listed by a fresh one after a restart.
TEST_F(RecoveryTest, AnInterruptedJournalIsOfferedForRecovery) {
  const window_logic::AccountBinding account = binding();
  test_support::TempDir data;
  security::InMemoryVault journal_vault;
  audio::JournalManagerOptions options;
  options.minimum_free_bytes = 0;
  {
    auto writer = std::make_shared<audio::RecordingJournalManager>(data.path(), journal_vault, options);
    audio::NewRecording recording;
    recording.recording_id = "0190a1b2-c3d4-7e5f-8a9b-0c1d2e3f4a60";
    recording.meeting_id = "0190a1b2-c3d4-7e5f-8a9b-0c1d2e3f4a61";
    recording.account_id = account.account_id;
    recording.service_url = account.service_url;
    recording.started_at = "2026-03-05T14:07:00+00:00";
    recording.source_kind = "microphone";
    writer->create_session(recording)->seal();
  }
  auto manager = std::make_shared<audio::RecordingJournalManager>(data.path(), journal_vault, options);
  HistoryProviders p = providers();
  p.recovery_entries = [manager, account] {
    return manager->entries_for_account(account.account_id, account.service_url);
  };
  p.recovery_expiry = [manager](const audio::RecoveryEntry& e) -> std::optional<double> {
    return manager->expiration_epoch(manager->read_manifest(e.recording_id));
  };
  auto view = make_view(std::move(p));
  view->show();
  settle(*view);
  const std::vector<IconButton*> recover = buttons(*view, "Recover recording started ");
  ASSERT_EQ(recover.size(), 1u);
  EXPECT_EQ(recover[0]->accessibleName(), "Recover recording started Mar 05 at 14:07");
  QSignalSpy recovered(view.get(), &HistoryView::recovery_requested);
  recover[0]->click();
  ASSERT_EQ(recovered.count(), 1);
  EXPECT_EQ(qvariant_cast<audio::RecoveryEntry>(recovered.at(0).at(0)).recording_id,
            "0190a1b2-c3d4-7e5f-8a9b-0c1d2e3f4a60");
  view.reset();
}

TEST_F(RecoveryTest, TheSectionStaysHiddenWithoutItsConditions) {
  entries = {entry("r-1", "2026-03-05T14:07:00+00:00")};
  struct Case {
    const char* name;
    std::function<void(HistoryProviders&)> change;
  };
  const Case cases[] = {
      {"no recordings", [this](HistoryProviders&) { entries.clear(); }},
      {"no entries provider", [](HistoryProviders& p) { p.recovery_entries = nullptr; }},
      {"no expiry provider", [](HistoryProviders& p) { p.recovery_expiry = nullptr; }},
      {"absent context", [this](HistoryProviders&) { context.reset(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    entries = {entry("r-1", "2026-03-05T14:07:00+00:00")};
    context = binding();
    HistoryProviders p = recovery_providers();
    c.change(p);
    store_.reset();
    auto view = make_view(std::move(p));
    view->show();
    settle(*view);
    view->refresh_recovery();
    EXPECT_TRUE(view->recovery_area()->isHidden());
  }
}

TEST_F(RecoveryTest, ClosingAccessAndShutdownClearTheSection) {
  entries = {entry("r-1", "2026-03-05T14:07:00+00:00")};
  auto view = shown_view();
  ASSERT_FALSE(view->recovery_area()->isHidden());
  view->set_access_allowed(false);
  EXPECT_TRUE(view->recovery_area()->isHidden());
  view->set_access_allowed(true);
  settle(*view);
  EXPECT_FALSE(view->recovery_area()->isHidden());
  view->shutdown();
  EXPECT_TRUE(view->recovery_area()->isHidden());
}

TEST_F(RecoveryTest, AHiddenPageWaitsForItsNextShow) {
  entries = {entry("r-1", "2026-03-05T14:07:00+00:00")};
  auto view = make_view(recovery_providers());
  settle(*view);
  view->refresh_recovery();
  EXPECT_TRUE(buttons(*view, "Recover").empty());
  view->show();
  EXPECT_EQ(buttons(*view, "Recover").size(), 1u);
}

TEST_F(RecoveryTest, ARaisingProviderShowsTheErrorRowWhoseRefreshTakesFocus) {
  entries = {entry("r-1", "2026-03-05T14:07:00+00:00")};
  auto view = shown_view();
  buttons(*view, "Recover").at(0)->setFocus();
  ASSERT_TRUE(buttons(*view, "Recover").at(0)->hasFocus());
  entries_throw = true;
  view->refresh_recovery();
  const std::vector<IconButton*> refresh = buttons(*view, "Refresh saved recordings");
  ASSERT_EQ(refresh.size(), 1u);
  EXPECT_EQ(refresh[0]->text(), "Refresh");
  EXPECT_TRUE(refresh[0]->hasFocus());
  bool caption = false;
  for (QLabel* label : view->recovery_card()->findChildren<QLabel*>())
    caption = caption || label->text() == "Couldn't read saved recordings.";
  EXPECT_TRUE(caption);

  entries_throw = false;
  refresh[0]->click();
  EXPECT_EQ(buttons(*view, "Recover").size(), 1u);
}

TEST_F(RecoveryTest, FocusReturnsToTheSameActionAfterARebuild) {
  entries = {entry("r-1", "2026-03-05T14:07:00+00:00"), entry("r-2", "2026-03-06T14:07:00+00:00"),
             entry("r-3", "2026-03-07T14:07:00+00:00")};
  auto view = shown_view();
  buttons(*view, "Discard").at(1)->setFocus();
  entries.erase(entries.begin() + 1);
  view->refresh_recovery();
  IconButton* focused = dynamic_cast<IconButton*>(QApplication::focusWidget());
  ASSERT_NE(focused, nullptr);
  EXPECT_EQ(focused->accessibleName(), "Discard recording started Mar 07 at 14:07");

  buttons(*view, "Recover").at(1)->setFocus();
  entries.pop_back();
  view->refresh_recovery();
  focused = dynamic_cast<IconButton*>(QApplication::focusWidget());
  ASSERT_NE(focused, nullptr);
  EXPECT_EQ(focused->accessibleName(), "Recover recording started Mar 05 at 14:07");

  // The same recording keeps its button even when its row moved.
  entries.insert(entries.begin(), entry("r-0", "2026-03-04T14:07:00+00:00"));
  buttons(*view, "Recover").at(0)->setFocus();
  view->refresh_recovery();
  focused = dynamic_cast<IconButton*>(QApplication::focusWidget());
  ASSERT_NE(focused, nullptr);
  EXPECT_EQ(focused->accessibleName(), "Recover recording started Mar 05 at 14:07");
}

TEST_F(RecoveryTest, ManyRowsScrollInsideAFixedHeight) {
  for (int i = 0; i < 12; ++i) entries.push_back(entry("r-" + std::to_string(i), "2026-03-05T14:07:00+00:00"));
  auto view = shown_view();
  EXPECT_EQ(view->recovery_area()->height(), 320);
  EXPECT_GT(view->recovery_card()->sizeHint().height(), 320);
}

}  // namespace
}  // namespace elvarin::ui::history
