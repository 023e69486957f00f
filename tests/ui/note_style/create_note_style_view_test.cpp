// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "ui/note_style/create_note_style_view.h"

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QUrl>

#include "ask/note_style_service.h"
#include "core/copy/copy.h"
#include "core/json/json.h"
#include "note_style_fixture.h"
#include "ui/note_style/note_style_files.h"
#include "ui/note_style/note_style_widgets.h"
#include "ui_kit/widgets/icon_widgets.h"
#include "ui_kit/widgets/layout_widgets.h"

namespace elvarin::ui::note_style {
namespace {

using test_support::fake_backend::Fault;
using testing::NoteStylePageTest;

QString q(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }
QString read_only_copy() { return q(core::copy_for("note_style.read_only.body")); }

std::vector<std::string> statuses(const CreateNoteStyleView& view) {
  std::vector<std::string> out;
  for (FileRow* row : view.rows()) out.push_back(row->status_text().toStdString());
  return out;
}

TEST_F(NoteStylePageTest, DraftsFromTheFilesAndSavesTheReviewedStyle) {
  make_view();
  EXPECT_FALSE(view->create_button->isEnabled());
  view->add_files({file("a/notes.txt"), file("b/plan.md", ""), file("c/old.rtf")});
  EXPECT_TRUE(view->create_button->isEnabled());
  EXPECT_EQ(statuses(*view),
            (std::vector<std::string>{"Ready", "Ready", "Skipped \u2014 " + std::string(UNSUPPORTED_HINT)}));

  view->create_button->click();
  EXPECT_TRUE(view->running());
  EXPECT_FALSE(view->create_button->isEnabled());
  ASSERT_TRUE(pump_until([&] { return view->has_draft(); }));
  EXPECT_EQ(statuses(*view), (std::vector<std::string>{"Included", "Skipped \u2014 no readable text",
                                                       "Skipped \u2014 " + std::string(UNSUPPORTED_HINT)}));
  const auto sent = core::json::Value::parse(backend.requests_to("POST", "/v1/note-styles/generate").at(0).body);
  EXPECT_NE(sent["sample_notes"].get<std::string>().find("Action items first."), std::string::npos);
  EXPECT_TRUE(view->draft_card->isVisibleTo(view.get()));
  EXPECT_FALSE(view->name_edit->text().isEmpty());
  EXPECT_TRUE(view->caption_line->text().startsWith("Drafted with "));
  EXPECT_TRUE(view->caption_line->text().endsWith(" \u2014 review before saving"));
  EXPECT_FALSE(view->instructions_edit->isReadOnly());
  EXPECT_TRUE(view->save_button->isEnabled());

  view->name_edit->setText("  Brief  ");
  view->default_box->setChecked(true);
  ASSERT_TRUE(settle());
  view->save_button->click();
  EXPECT_FALSE(view->cancel_button->isVisibleTo(view.get()));
  ASSERT_TRUE(pump_until([&] { return !saved_ids.empty(); }));
  const auto body = core::json::Value::parse(backend.requests_to("POST", "/v1/note-styles").at(0).body);
  EXPECT_EQ(body["name"].get<std::string>(), "Brief");
  EXPECT_TRUE(body["is_default"].get<bool>());
  EXPECT_EQ(saved_ids.size(), 1u);
  EXPECT_EQ(toasts.back(), "Note style saved");
  // Saving as the default is one request, not a create and a patch.
  EXPECT_EQ(requests("POST", "/v1/note-styles"), 1u);
  for (const auto& request : backend.requests()) EXPECT_NE(request.method, "PATCH");
  EXPECT_TRUE(view->rows().empty());
  EXPECT_FALSE(view->has_draft());
}

TEST_F(NoteStylePageTest, AFileCutToFitIsMarkedTruncated) {
  make_view();
  draft_from(file("long.txt", std::string(40'000, 'w') + " end"));
  FileRow* row = view->rows().at(0);
  EXPECT_EQ(row->state(), "Included \u00b7 truncated");
  EXPECT_TRUE(row->toolTip().endsWith("\nOnly part of this file was used."));
  EXPECT_TRUE(view->sample_notice->isVisibleTo(view.get()));
}

TEST_F(NoteStylePageTest, NothingStartsWhileSignedOutOrReadOnly) {
  make_view();
  view->add_files({file("notes.txt")});
  signed_in = false;
  view->create_button->click();
  EXPECT_EQ(view->error_line->text(), "Sign in to create a note style.");
  EXPECT_FALSE(view->running());

  signed_in = true;
  read_only = true;
  refresh();
  EXPECT_EQ(view->error_line->text(), read_only_copy());
  EXPECT_FALSE(view->create_button->isEnabled());
  view->create_button->click();  // disabled, and entry admission refuses too
  EXPECT_FALSE(view->running());
  read_only = false;
  refresh();
  EXPECT_TRUE(view->error_line->text().isEmpty());
  EXPECT_TRUE(view->create_button->isEnabled());
  EXPECT_EQ(requests("POST", "/v1/note-styles/generate"), 0u);
}

TEST_F(NoteStylePageTest, AdmissionMovedDuringExtractionRefusesTheDraftEvenWhenWritableAgain) {
  make_view();
  view->add_files({file("notes.txt")});
  view->create_button->click();
  // The extraction's result is queued to this thread; admission moves first.
  read_only = true;
  refresh();
  read_only = false;
  refresh();
  ASSERT_TRUE(settle());
  EXPECT_EQ(view->error_line->text(), read_only_copy());
  EXPECT_FALSE(view->has_draft());
  EXPECT_EQ(requests("POST", "/v1/note-styles/generate"), 0u);
}

TEST_F(NoteStylePageTest, ABusyBackendOffersARetryThatReusesTheSamplesAndDescription) {
  make_view();
  const QString path = file("notes.txt");
  view->add_files({path});
  view->description_toggle->click();
  view->description_edit->setPlainText("Crisp");
  backend.fail("POST", "/v1/note-styles/generate", Fault::problem(503, "provider_unavailable", "Down", "detail"));
  view->create_button->click();
  ASSERT_TRUE(pump_until([&] { return !view->running() && view->retry_button->isVisibleTo(view.get()); }));
  EXPECT_EQ(view->error_line->text(), q(ask::kStyleBusy));

  std::filesystem::remove(path.toStdString());  // a second read would find nothing
  view->description_edit->setPlainText("Something else");
  view->retry_button->click();
  ASSERT_TRUE(pump_until([&] { return view->has_draft(); }));
  const auto calls = backend.requests_to("POST", "/v1/note-styles/generate");
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(core::json::Value::parse(calls[1].body)["description"].get<std::string>(), "Crisp");
  EXPECT_EQ(calls[0].body, calls[1].body);
  EXPECT_EQ(statuses(*view), std::vector<std::string>{"Included"});
}

TEST_F(NoteStylePageTest, ALongDescriptionFailsWithoutRetryAfterTheFilesAreRead) {
  make_view();
  view->add_files({file("notes.txt")});
  view->description_toggle->click();
  view->description_edit->setPlainText(QString(2500, 'a'));
  view->create_button->click();
  ASSERT_TRUE(settle());
  EXPECT_EQ(view->error_line->text(), q(ask::kDescriptionTooLong));
  EXPECT_FALSE(view->retry_button->isVisibleTo(view.get()));
  EXPECT_EQ(statuses(*view), std::vector<std::string>{"Included"});
}

TEST_F(NoteStylePageTest, CancelDuringDraftingShowsCancelledAndNoDraft) {
  make_view();
  view->add_files({file("notes.txt")});
  backend.fail("POST", "/v1/note-styles/generate", Fault::stalled_body());
  view->create_button->click();
  ASSERT_TRUE(pump_until([&] { return backend.stalls_begun() > 0; }));
  EXPECT_EQ(view->stage(), "generate");
  QTest::keyClick(view->description_toggle, Qt::Key_Escape);
  backend.release_stalls();
  ASSERT_TRUE(settle());
  EXPECT_FALSE(view->has_draft());
  ASSERT_FALSE(toasts.empty());
  EXPECT_EQ(toasts.back(), "Cancelled");
  EXPECT_EQ(view->rows().size(), 1u);
}

TEST_F(NoteStylePageTest, AnUnconfirmedSaveBlocksSavesUntilTheReset) {
  make_view();
  draft_from(file("notes.txt"));
  backend.fail("POST", "/v1/note-styles", Fault::problem(500, "internal"));
  view->save_button->click();
  ASSERT_TRUE(settle());
  EXPECT_EQ(view->error_line->text(), q(ask::kStyleSaveUnconfirmed));
  EXPECT_TRUE(view->save_blocked());
  EXPECT_FALSE(view->save_button->isEnabled());
  EXPECT_FALSE(view->retry_button->isVisibleTo(view.get()));

  view->create_button->click();  // a new draft can be made, not saved
  ASSERT_TRUE(pump_until([&] { return view->has_draft() && !view->running(); }));
  EXPECT_FALSE(view->save_button->isEnabled());
  view->reset_page();
  EXPECT_FALSE(view->save_blocked());
  EXPECT_TRUE(saved_ids.empty());
}

TEST_F(NoteStylePageTest, EscapeDuringASaveDoesNothing) {
  make_view();
  draft_from(file("notes.txt"));
  gate_saves();
  view->save_button->click();
  ASSERT_TRUE(pump_until([&] { return saves_entered.load() > 0; }));
  QTest::keyClick(view->name_edit, Qt::Key_Escape);
  save_gate.open();
  ASSERT_TRUE(pump_until([&] { return !saved_ids.empty(); }));
  EXPECT_EQ(saved_ids[0], "0190b5a8-7b1e-7c3d-9f00-0000000000aa");
  EXPECT_EQ(toasts.back(), "Note style saved");
}

TEST_F(NoteStylePageTest, ASaveConfirmedWhileAwayLeavesAnEmptyPage) {
  make_view();
  draft_from(file("notes.txt"));
  gate_saves();
  view->save_button->click();
  ASSERT_TRUE(pump_until([&] { return saves_entered.load() > 0; }));
  view->hide();  // leaves the page: the save is detached, not stopped
  EXPECT_TRUE(view->running());
  save_gate.open();
  ASSERT_TRUE(pump_until([&] { return !saved_ids.empty() && !view->has_running_threads(); }));
  EXPECT_TRUE(toasts.empty());
  view->show();
  EXPECT_TRUE(view->rows().empty());
  EXPECT_FALSE(view->has_draft());
  EXPECT_FALSE(view->running());
}

TEST_F(NoteStylePageTest, ASaveFailingWhileAwayShowsItsMessageOnReturn) {
  make_view();
  draft_from(file("notes.txt"));
  backend.fail("POST", "/v1/note-styles", Fault::stalled_body());
  view->save_button->click();
  ASSERT_TRUE(pump_until([&] { return backend.stalls_begun() > 0; }));
  view->hide();
  backend.release_stalls();  // half an answer: the outcome is unknown
  ASSERT_TRUE(pump_until([&] { return !view->running() && !view->has_running_threads(); }));
  EXPECT_TRUE(view->error_line->text().isEmpty());
  view->show();
  EXPECT_EQ(view->error_line->text(), q(ask::kStyleSaveUnconfirmed));
  EXPECT_TRUE(view->save_blocked());
  EXPECT_FALSE(view->save_button->isEnabled());
  EXPECT_TRUE(saved_ids.empty());
}

TEST_F(NoteStylePageTest, TheScrubDropsEveryLaterResultAConfirmedSaveIncluded) {
  make_view();
  draft_from(file("notes.txt"));
  gate_saves();
  view->save_button->click();
  ASSERT_TRUE(pump_until([&] { return saves_entered.load() > 0; }));
  view->clear_account_content();
  EXPECT_TRUE(view->rows().empty());
  EXPECT_FALSE(view->running());
  save_gate.open();
  ASSERT_TRUE(pump_until([&] { return !view->has_running_threads(); }));
  thread_testing::drain_events();
  EXPECT_TRUE(saved_ids.empty());
  EXPECT_TRUE(toasts.empty());
}

TEST_F(NoteStylePageTest, SigningOutDuringExtractionOrDraftingResetsWithoutAToast) {
  for (const bool drafting : {false, true}) {
    SCOPED_TRACE(drafting);
    make_view();
    toasts.clear();
    backend.clear_requests();
    view->add_files({file("notes.txt")});
    if (drafting) backend.fail("POST", "/v1/note-styles/generate", Fault::stalled_body());
    const std::size_t stalls = backend.stalls_begun();
    view->create_button->click();
    // Without drafting the extraction's result is still queued here.
    if (drafting) {
      ASSERT_TRUE(pump_until([&] { return backend.stalls_begun() > stalls; }));
    }
    view->clear_account_content();
    backend.release_stalls();
    ASSERT_TRUE(pump_until([&] { return !view->has_running_threads(); }));
    thread_testing::drain_events();
    EXPECT_TRUE(view->rows().empty());
    EXPECT_FALSE(view->running());
    EXPECT_FALSE(view->has_draft());
    EXPECT_TRUE(view->error_line->text().isEmpty());
    EXPECT_TRUE(toasts.empty());
    EXPECT_EQ(requests("POST", "/v1/note-styles/generate"), drafting ? 1u : 0u);
  }
}

TEST_F(NoteStylePageTest, LeavingDuringDraftingComesBackIdleWithRowsAndDescription) {
  make_view();
  view->add_files({file("notes.txt")});
  view->description_toggle->click();
  view->description_edit->setPlainText("Crisp");
  backend.fail("POST", "/v1/note-styles/generate", Fault::stalled_body());
  view->create_button->click();
  ASSERT_TRUE(pump_until([&] { return backend.stalls_begun() > 0; }));
  view->leave_page();
  EXPECT_FALSE(view->running());
  backend.release_stalls();
  ASSERT_TRUE(pump_until([&] { return !view->has_running_threads(); }));
  thread_testing::drain_events();
  EXPECT_FALSE(view->has_draft());
  EXPECT_EQ(view->rows().size(), 1u);
  EXPECT_EQ(view->description_edit->toPlainText(), "Crisp");
}

TEST_F(NoteStylePageTest, LeavingAnEditedDraftRefillsTheGeneratedTextsOnReturn) {
  make_view();
  draft_from(file("notes.txt"));
  const QString generated = view->name_edit->text();
  view->name_edit->setText("Mine");
  view->hide();
  EXPECT_TRUE(view->name_edit->text().isEmpty());
  EXPECT_FALSE(view->instructions_edit->isEnabled());
  view->show();
  EXPECT_EQ(view->name_edit->text(), generated);
  EXPECT_TRUE(view->instructions_edit->isEnabled());

  // Inside a retention scope leaving keeps everything.
  view->name_edit->setText("Mine");
  {
    auto scope = view->retain_draft_on_navigation();
    view->leave_page();
  }
  EXPECT_EQ(view->name_edit->text(), "Mine");
}

TEST_F(NoteStylePageTest, FileAdditionsAreCappedDeduplicatedAndNamedApart) {
  make_view();
  QStringList many;
  for (int i = 0; i < 25; ++i) many.push_back(file("f" + std::to_string(i) + ".txt"));
  view->add_files(many);
  EXPECT_EQ(view->rows().size(), MAX_FILES);
  EXPECT_EQ(view->limit_notice->text(), "Elvarin uses the first 20 files.");
  view->add_files(many.mid(0, 20));
  EXPECT_EQ(view->rows().size(), MAX_FILES);
  EXPECT_TRUE(view->limit_notice->text().isEmpty());
  EXPECT_FALSE(view->discard_question->isVisibleTo(view.get()));

  view->reset_page();
  view->add_files({file("a/x/notes.txt"), file("b/x/notes.txt"), file("c.txt")});
  const auto rows = view->rows();
  EXPECT_EQ(rows[0]->display_text(), "notes.txt \u2014 a/x");
  EXPECT_EQ(rows[1]->display_text(), "notes.txt \u2014 b/x");
  EXPECT_EQ(rows[2]->display_text(), "c.txt");
  EXPECT_EQ(rows[0]->remove_button->accessibleName(), "Remove " + QString::fromStdString(rows[0]->path().string()));

  // Removing the middle row focuses the former third; the last one, the chooser.
  rows[1]->remove_button->click();
  ASSERT_EQ(view->rows().size(), 2u);
  EXPECT_EQ(view->focusWidget(), view->rows()[1]->remove_button);
  EXPECT_EQ(view->rows()[0]->display_text(), "notes.txt");
  view->rows()[1]->remove_button->click();
  view->rows()[0]->remove_button->click();
  EXPECT_EQ(view->focusWidget(), view->choose_button);
  EXPECT_FALSE(view->file_list->isVisibleTo(view.get()));
}

TEST_F(NoteStylePageTest, AFileChangeAsksOnlyAboutAnEditedDraft) {
  make_view();
  draft_from(file("notes.txt"));
  view->add_files({file("more.txt")});  // unedited: cleared without a question
  EXPECT_FALSE(view->has_draft());
  EXPECT_EQ(view->notice_line->text(), "Your files changed \u2014 create the style again.");
  EXPECT_EQ(view->rows().size(), 2u);

  view->create_button->click();
  ASSERT_TRUE(pump_until([&] { return view->has_draft() && !view->running(); }));
  view->name_edit->setText(view->name_edit->text() + "!");
  view->add_files({file("third.txt")});
  EXPECT_TRUE(view->discard_question->isVisibleTo(view.get()));
  EXPECT_EQ(view->rows().size(), 2u);
  view->keep_draft_button->click();
  EXPECT_TRUE(view->has_draft());
  EXPECT_EQ(view->rows().size(), 2u);

  view->add_files({file("third.txt")});
  view->discard_draft_button->click();
  EXPECT_FALSE(view->has_draft());
  EXPECT_EQ(view->rows().size(), 3u);
  EXPECT_EQ(view->notice_line->text(), "Your files changed \u2014 create the style again.");
}

TEST_F(NoteStylePageTest, TheChooserUsesTheFilterAndDropsAChoiceMadeStale) {
  make_view();
  chooser_answer = QStringList{file("picked.md")};
  view->choose_button->click();
  ASSERT_EQ(filters.size(), 1u);
  EXPECT_EQ(filters[0], "Note files (*.docx *.htm *.html *.md *.msg *.pdf *.txt)");
  EXPECT_EQ(view->rows().size(), 1u);
  EXPECT_EQ(view->rows()[0]->state(), "Ready");

  // Leaving the page or a scrub while the chooser is open drops the choice;
  // a dismissed chooser adds nothing.
  const std::vector<std::function<void()>> meanwhile = {[this] { view->leave_page(); },
                                                        [this] { view->clear_account_content(); }};
  for (const auto& event : meanwhile) {
    view->reset_page();
    chooser_answer = QStringList{file("late.md")};
    while_choosing = event;
    QTest::keyClick(view->drop_zone, Qt::Key_Space);
    EXPECT_TRUE(view->rows().empty());
  }
  while_choosing = nullptr;
  chooser_answer.reset();
  view->choose_button->click();
  EXPECT_TRUE(view->rows().empty());
  EXPECT_EQ(filters.size(), 4u);
}

TEST_F(NoteStylePageTest, CounterNameLimitDisclosureAndNames) {
  make_view();
  EXPECT_EQ(view->character_counter_label->text(), "0 / 8,000");
  view->instructions_edit->setPlainText(QString(8001, 'a'));
  EXPECT_EQ(view->character_counter_label->text(), "8,001 / 8,000");
  view->name_edit->setText(QString(100, 'n'));
  EXPECT_EQ(view->name_edit->text().size(), 80);
  EXPECT_FALSE(view->privacy_disclosure->isVisibleTo(view.get()));
  protected_account = true;
  refresh();
  EXPECT_TRUE(view->privacy_disclosure->isVisibleTo(view.get()));
  EXPECT_EQ(view->accessibleName(), "Create note style page");
  EXPECT_EQ(view->cancel_button->accessibleName(), "Cancel style creation");
  EXPECT_EQ(view->description_edit->accessibleName(), "Optional style description");
}

TEST(NoteStylePageDefaultsTest, WithoutAWindowTheHooksAreClosed) {
  thread_testing::application();
  CreateNoteStyleView view;
  test_support::TempDir dir;
  const auto path = dir.path() / "notes.txt";
  std::ofstream(path) << "text";
  view.add_files({QString::fromStdString(path.string())});
  EXPECT_TRUE(view.privacy_disclosure->isVisibleTo(&view));  // protection unknown: disclosed
  EXPECT_FALSE(view.create_button->isEnabled());             // read-only unknown: blocked
  EXPECT_FALSE(view.running());
}

TEST(NoteStyleDropTest, OnlyLocalFilesAreTakenFromADrop) {
  EXPECT_TRUE(local_files_of({QUrl("https://example.com/a.txt")}).isEmpty());
  EXPECT_EQ(local_files_of({QUrl("https://example.com/a.txt"), QUrl::fromLocalFile("/n/b.txt")}),
            QStringList{"/n/b.txt"});
}

TEST_F(NoteStylePageTest, TheDropZoneTakesOnlyDragsCarryingALocalFile) {
  make_view();
  const QString local = file("dropped.txt");
  struct Case {
    QList<QUrl> urls;
    bool accepted;
  };
  const std::vector<Case> cases = {{{QUrl("https://example.com/a.txt")}, false},
                                   {{QUrl("https://example.com/a.txt"), QUrl::fromLocalFile(local)}, true}};
  for (const Case& c : cases) {
    QMimeData data;
    data.setUrls(c.urls);
    QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(view->drop_zone, &enter);
    EXPECT_EQ(enter.isAccepted(), c.accepted);
    EXPECT_EQ(view->drop_zone->highlighted(), c.accepted);
    if (!c.accepted) continue;
    QDropEvent drop(QPointF(5, 5), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(view->drop_zone, &drop);
    EXPECT_FALSE(view->drop_zone->highlighted());
  }
  ASSERT_EQ(view->rows().size(), 1u);
  EXPECT_EQ(view->rows()[0]->display_name(), "dropped.txt");

  // While a run is active the zone is disabled and takes nothing.
  view->create_button->click();
  QMimeData data;
  data.setUrls({QUrl::fromLocalFile(file("late.txt"))});
  QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(view->drop_zone, &enter);
  EXPECT_FALSE(enter.isAccepted());
  ASSERT_TRUE(settle());
}

}  // namespace
}  // namespace elvarin::ui::note_style
