// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "ui/meeting/meeting_page.h"

#include <gtest/gtest.h>

#include <QAccessible>
#include <QApplication>
#include <QComboBox>
#include <QFontMetrics>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedWidget>
#include <QTest>
#include <QTextBrowser>
#include <QTextDocument>
#include <algorithm>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "meeting_fixtures.h"
#include "ui/meeting/notes_view.h"
#include "ui/meeting/transcript_view.h"
#include "ui/meeting/turn_row.h"
#include "ui_kit/stylesheet.h"
#include "ui_kit/ui_test_app.h"
#include "ui_kit/widgets/icon_widgets.h"
#include "ui_kit/widgets/pills.h"

namespace elvarin::ui::meeting {
namespace {

using testing::flush_deferred_deletes;
using testing::sample_meeting;
using testing::ScriptedNamePrompt;

core::Meeting meeting_with_notes(const char* id = "m-1") {
  core::Meeting meeting = sample_meeting(id);
  meeting.notes = core::Notes{};
  meeting.notes->summary = "Budget agreed.";
  meeting.notes->participants = {"Speaker 1"};
  meeting.notes_model = "gpt-notes";
  meeting.transcript_provider = "whisper";
  return meeting;
}

// The window's side of the page: counts what the page asked for.
struct HostRecord {
  std::map<std::string, int> calls;
  std::vector<int> styles;
  core::Meeting* renamed = nullptr;
  MeetingPageHooks::RenameCompletion completion;
  bool blocked = false;
  bool content_blocked = false;
  bool processing = false;

  MeetingPageHooks hooks() {
    MeetingPageHooks hooks;
    const auto count = [this](const char* name) { return [this, name]() { ++calls[name]; }; };
    hooks.show_history = count("history");
    hooks.commit_title = count("title");
    hooks.ask_meeting = count("ask");
    hooks.export_meeting = count("export");
    hooks.regenerate_notes = count("regenerate");
    hooks.meeting_style_activated = [this](int index) { styles.push_back(index); };
    hooks.speaker_renamed = [this](core::Meeting& meeting, MeetingPageHooks::RenameCompletion done) {
      renamed = &meeting;
      completion = std::move(done);
    };
    hooks.protection_mutations_blocked = [this]() { return blocked; };
    hooks.content_blocked = [this]() { return content_blocked; };
    hooks.meeting_processing = [this](const std::string&) { return processing; };
    return hooks;
  }
};

class MeetingPageTest : public ::testing::Test {
 protected:
  MeetingPageTest() {
    ui_app();
    prompt = std::make_shared<ScriptedNamePrompt>();
    page = std::make_unique<MeetingPage>(host.hooks(), prompt);
    page->set_export_allowed(true);
    page->resize(1100, 700);
  }
  ~MeetingPageTest() override {
    page.reset();
    flush_deferred_deletes();
  }

  bool toolbar_shown() const { return page->notes_toolbar()->isVisibleTo(page.get()); }

  HostRecord host;
  std::shared_ptr<ScriptedNamePrompt> prompt;
  std::unique_ptr<MeetingPage> page;
};

// The checked tab's label is bolder; its button must already have room for
// it, or the label is clipped at both ends.
TEST_F(MeetingPageTest, EachTabHasRoomForItsBolderCheckedLabel) {
  page->setStyleSheet(QString::fromStdString(build_qss("light")));
  page->resize(1000, 700);
  page->show();
  for (QPushButton* tab : {page->notes_segment(), page->transcript_segment()}) {
    tab->setChecked(true);
    QApplication::processEvents();
    QFont bolder = tab->font();
    bolder.setWeight(QFont::DemiBold);
    const int label = QFontMetrics(bolder).horizontalAdvance(tab->text());
    EXPECT_GE(tab->width(), label + 24) << tab->text().toStdString();  // 12 px padding each side
  }
}

TEST_F(MeetingPageTest, BuiltWithItsNamesAndClosedParts) {
  EXPECT_EQ(page->objectName(), "Page");
  EXPECT_EQ(page->title_edit()->objectName(), "InlineTitle");
  EXPECT_EQ(page->title_edit()->placeholderText(), "Untitled Meeting");
  const std::pair<QPushButton*, const char*> names[] = {
      {page->back_button(), "Back"},
      {page->ask_button(), "Ask questions about this meeting"},
      {page->export_button(), "Share or export notes and transcript"},
      {page->regenerate_button(), "Regenerate Notes"},
      {page->notes_segment(), "Notes"},
      {page->transcript_segment(), "Transcript"},
  };
  for (const auto& [button, name] : names) EXPECT_EQ(button->accessibleName(), name);
  EXPECT_EQ(page->ask_button()->text(), "Ask Elvarin");
  EXPECT_EQ(page->ask_button()->toolTip(), "Ask questions about this meeting.");
  EXPECT_EQ(page->export_button()->text(), "Share && Export");
  EXPECT_EQ(page->export_button()->toolTip(), "Share or export notes and transcript. Audio is not included.");
  EXPECT_EQ(page->style_combo()->accessibleName(), "Note Style");
  EXPECT_EQ(page->note_style_caption()->text(), "Note Style");
  EXPECT_TRUE(page->transcript_segment()->isChecked());
  EXPECT_EQ(page->detail_stack()->currentWidget(), page->transcript_view());
  EXPECT_EQ(page->detail_stack()->widget(MeetingPage::kNotesIndex), page->notes_view());
  EXPECT_FALSE(toolbar_shown());
  EXPECT_FALSE(page->notes_generation_notice()->isVisibleTo(page.get()));
  EXPECT_EQ(page->notes_generation_notice()->textFormat(), Qt::PlainText);
  EXPECT_EQ(page->provenance_label()->textFormat(), Qt::PlainText);
  EXPECT_EQ(page->meta_label()->textFormat(), Qt::PlainText);
  EXPECT_EQ(page->status_stack()->currentIndex(), 0);
  EXPECT_FALSE(page->export_button()->isEnabled());  // nothing to share yet
  EXPECT_EQ(page->current_meeting(), nullptr);
}

TEST(MeetingPageHooksTest, AbsentHooksLeaveTheirActionsDisabled) {
  ui_app();
  auto prompt = std::make_shared<ScriptedNamePrompt>();
  prompt->answer = "Dana";
  MeetingPage page(MeetingPageHooks{}, prompt);
  page.set_export_allowed(true);
  page.show_meeting(sample_meeting());
  for (QWidget* control :
       std::initializer_list<QWidget*>{page.back_button(), page.title_edit(), page.ask_button(), page.export_button(),
                                       page.regenerate_button(), page.style_combo()}) {
    EXPECT_FALSE(control->isEnabled()) << control->metaObject()->className();
  }
  page.transcript_view()->rename_speaker("Speaker 1");  // nobody would save it
  EXPECT_TRUE(prompt->asked.empty());
  EXPECT_EQ(*page.current_meeting(), sample_meeting());
  flush_deferred_deletes();
}

TEST(MeetingPageHooksTest, UnsetHooksNamesEveryEmptyMember) {
  EXPECT_TRUE(unset_hooks(HostRecord{}.hooks()).empty());
  EXPECT_EQ(unset_hooks(MeetingPageHooks{}),
            (std::vector<std::string_view>{"show_history", "commit_title", "ask_meeting", "export_meeting",
                                           "regenerate_notes", "meeting_style_activated", "speaker_renamed",
                                           "protection_mutations_blocked", "content_blocked", "meeting_processing"}));
}

// Collects every control a screen reader reaches below `root` that has no name.
void collect_unnamed(QAccessibleInterface* root, std::vector<std::string>& unnamed) {
  static const QAccessible::Role kControls[] = {
      QAccessible::PushButton,   QAccessible::CheckBox,  QAccessible::RadioButton, QAccessible::ComboBox,
      QAccessible::EditableText, QAccessible::Document,  QAccessible::SpinBox,     QAccessible::Slider,
      QAccessible::PageTab,      QAccessible::ButtonMenu};
  for (int i = 0; i < root->childCount(); ++i) {
    QAccessibleInterface* child = root->child(i);
    if (child == nullptr || child->state().invisible) continue;
    const QAccessible::Role role = child->role();
    const bool control = std::find(std::begin(kControls), std::end(kControls), role) != std::end(kControls);
    if (control && child->text(QAccessible::Name).trimmed().isEmpty()) {
      const QObject* object = child->object();
      unnamed.push_back(std::string(object ? object->metaObject()->className() : "?") + " role " +
                        std::to_string(static_cast<int>(role)));
    }
    collect_unnamed(child, unnamed);
  }
}

TEST_F(MeetingPageTest, EveryControlAScreenReaderReachesHasAName) {
  page->setStyleSheet(QString::fromStdString(build_qss("light")));
  page->show_meeting(meeting_with_notes());
  page->transcript_view()->find_edit()->setText("budget");  // shows the field's clear button too
  page->show();
  for (const int pane : {MeetingPage::kTranscriptIndex, MeetingPage::kNotesIndex}) {
    (pane == MeetingPage::kNotesIndex ? page->notes_segment() : page->transcript_segment())->click();
    QApplication::processEvents();
    std::vector<std::string> unnamed;
    collect_unnamed(QAccessible::queryAccessibleInterface(page.get()), unnamed);
    EXPECT_TRUE(unnamed.empty()) << "pane " << pane << ": " << ::testing::PrintToString(unnamed);
  }
  EXPECT_EQ(QAccessible::queryAccessibleInterface(page->title_edit())->text(QAccessible::Name), "Meeting title");
  EXPECT_EQ(QAccessible::queryAccessibleInterface(page->notes_view()->document())->text(QAccessible::Name),
            "Meeting notes");
}

// The field sits in a row whose height the stylesheet decides: its text
// line, descenders included, must fit between the padding.
TEST_F(MeetingPageTest, TheTitleHasRoomForItsDescenders) {
  page->setStyleSheet(QString::fromStdString(build_qss("light")));
  core::Meeting meeting = sample_meeting();
  meeting.title = "Quarterly gyp jpg";
  page->show_meeting(meeting);
  page->show();
  QApplication::processEvents();
  QLineEdit* title = page->title_edit();
  const QFontMetrics metrics(title->font());
  ASSERT_EQ(title->font().pixelSize(), 20);
  // 1 px border and 6 px padding above and below the line.
  EXPECT_GE(title->height() - 2 * (1 + 6), metrics.height()) << "height " << title->height();
}

TEST_F(MeetingPageTest, ALongTitleOpensAtItsStart) {
  core::Meeting meeting = sample_meeting();
  meeting.title = std::string(40, 'x') + " Quarterly planning review with every team lead and the board";
  page->resize(500, 700);
  page->show();
  for (const auto& show : std::vector<std::function<void()>>{
           [&] { page->show_meeting(meeting); },
           [&] { page->restore_title(meeting.id, meeting.title); },
           [&] { page->apply_committed_title(meeting.id, meeting.title + " (final)"); },
       }) {
    page->title_edit()->setCursorPosition(3);
    show();
    EXPECT_EQ(page->title_edit()->cursorPosition(), 0);
  }
}

// Assistive technology and input methods replace the text without a key
// edit; the page's own texts are not the person's.
TEST_F(MeetingPageTest, ATitleSetThroughTheAccessibilityInterfaceIsTheUsersEdit) {
  page->show_meeting(sample_meeting());
  EXPECT_FALSE(page->title_edit()->isModified());
  QAccessibleInterface* field = QAccessible::queryAccessibleInterface(page->title_edit());
  ASSERT_NE(field, nullptr);
  field->setText(QAccessible::Value, "Set by a screen reader");
  EXPECT_EQ(page->title_edit()->text(), "Set by a screen reader");
  EXPECT_TRUE(page->title_edit()->isModified());

  page->restore_title("m-1", "Budget review");
  EXPECT_FALSE(page->title_edit()->isModified());
  ASSERT_NE(field->editableTextInterface(), nullptr);
  field->editableTextInterface()->replaceText(0, 6, "Q3");
  EXPECT_EQ(page->title_edit()->text(), "Q3 review");
  EXPECT_TRUE(page->title_edit()->isModified());

  page->show_title("From the export");
  EXPECT_FALSE(page->title_edit()->isModified());
  page->clear_meeting();
  EXPECT_FALSE(page->title_edit()->isModified());
}

TEST_F(MeetingPageTest, ControlsReachTheirHooks) {
  page->back_button()->click();
  page->ask_button()->click();
  page->regenerate_button()->click();
  page->show_meeting(sample_meeting());
  page->export_button()->click();
  page->title_edit()->setText("New");
  Q_EMIT page->title_edit()->editingFinished();
  page->style_combo()->addItems({"Brief", "Detailed"});
  Q_EMIT page->style_combo()->activated(1);
  EXPECT_EQ(host.calls,
            (std::map<std::string, int>{{"ask", 1}, {"export", 1}, {"history", 1}, {"regenerate", 1}, {"title", 1}}));
  EXPECT_EQ(host.styles, std::vector<int>{1});
}

TEST_F(MeetingPageTest, MeetingWithNotesOpensOnTheNotes) {
  page->show_meeting(meeting_with_notes());
  EXPECT_EQ(page->title_edit()->text(), "Budget review");
  EXPECT_FALSE(page->title_edit()->isModified());
  EXPECT_EQ(page->meta_label()->text(), QString::fromUtf8("March 5, 2026 \u00B7 14:07 \u00B7 1 h 02 min"));
  EXPECT_TRUE(page->notes_segment()->isChecked());
  EXPECT_EQ(page->detail_stack()->currentIndex(), MeetingPage::kNotesIndex);
  EXPECT_TRUE(toolbar_shown());
  EXPECT_EQ(page->regenerate_button()->text(), "Regenerate Notes");
  EXPECT_TRUE(page->notes_view()->showing_notes());
  EXPECT_EQ(page->transcript_view()->meeting(), page->current_meeting());
  EXPECT_TRUE(page->badge()->legacy() == false);

  page->transcript_segment()->click();
  EXPECT_EQ(page->detail_stack()->currentIndex(), MeetingPage::kTranscriptIndex);
  EXPECT_FALSE(toolbar_shown());
  page->notes_segment()->click();
  EXPECT_TRUE(toolbar_shown());
  // A screen reader toggles the checkable segment instead of clicking it.
  page->transcript_segment()->toggle();
  EXPECT_EQ(page->detail_stack()->currentIndex(), MeetingPage::kTranscriptIndex);
  EXPECT_FALSE(page->notes_segment()->isChecked());
}

TEST_F(MeetingPageTest, MeetingWithoutNotesOpensOnTheTranscript) {
  page->show_meeting(meeting_with_notes());
  core::Meeting bare = sample_meeting("m-2");
  bare.notes_mode = "local";
  page->show_meeting(bare);
  EXPECT_TRUE(page->transcript_segment()->isChecked());
  EXPECT_EQ(page->detail_stack()->currentIndex(), MeetingPage::kTranscriptIndex);
  EXPECT_FALSE(toolbar_shown());
  EXPECT_EQ(page->regenerate_button()->text(), "Generate Notes");
  EXPECT_FALSE(page->notes_view()->showing_notes());
  EXPECT_TRUE(page->badge()->legacy());
  EXPECT_EQ(page->current_meeting()->id, "m-2");
}

struct StatusCase {
  const char* name;
  const char* text;  // every segment's text
  bool processing;
  int pill;
  bool exportable;
};
void PrintTo(const StatusCase& c, std::ostream* out) { *out << c.name; }

class MeetingStatusTest : public MeetingPageTest, public ::testing::WithParamInterface<StatusCase> {};

TEST_P(MeetingStatusTest, PillAndExportFollowTheTranscript) {
  const StatusCase& c = GetParam();
  core::Meeting meeting = sample_meeting();
  for (auto& each : meeting.transcript.segments) each.text = c.text;
  host.processing = c.processing;
  page->show_meeting(meeting);
  EXPECT_EQ(page->status_stack()->currentIndex(), c.pill);
  EXPECT_EQ(page->status_stack()->width(), page->status_stack()->currentWidget()->sizeHint().width());
  EXPECT_EQ(page->export_button()->isEnabled(), c.exportable);
}

INSTANTIATE_TEST_SUITE_P(Transcripts, MeetingStatusTest,
                         ::testing::Values(StatusCase{"Words", "Hello there", false, 2, true},
                                           StatusCase{"OnlyPunctuation", "... ?!", false, 0, false},
                                           StatusCase{"Processing", "Hello there", true, 1, true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(MeetingPageTest, ExportFollowsThePolicy) {
  page->show_meeting(sample_meeting());
  page->set_export_allowed(false);
  EXPECT_FALSE(page->export_button()->isVisibleTo(page.get()));
  EXPECT_FALSE(page->export_button()->isEnabled());
  page->set_export_allowed(true);
  EXPECT_TRUE(page->export_button()->isVisibleTo(page.get()));
  EXPECT_TRUE(page->export_button()->isEnabled());
}

TEST_F(MeetingPageTest, ProvenanceIsOneLineWithItsFullTextKept) {
  core::Meeting meeting = meeting_with_notes();
  meeting.notes_model = "<b>model</b>";
  page->show_meeting(meeting);
  const QString full = page->provenance_label()->property("fullText").toString();
  EXPECT_FALSE(full.isEmpty());
  EXPECT_FALSE(full.contains('\n'));
  EXPECT_TRUE(full.contains(QString::fromUtf8(" \u00B7 Transcript by"))) << full.toStdString();
  const QString tip = page->provenance_label()->toolTip();
  QTextDocument shown;
  if (Qt::mightBeRichText(tip)) {
    shown.setHtml(tip);
  } else {
    shown.setPlainText(tip);
  }
  EXPECT_EQ(shown.toPlainText(), full);

  page->set_provenance_tool_tip("<img src=x> failed");
  shown.setHtml(page->provenance_label()->toolTip());
  EXPECT_EQ(shown.toPlainText(), "<img src=x> failed");
}

struct WidthCase {
  const char* name;
  int width;
  bool caption;
  bool provenance;
};
void PrintTo(const WidthCase& c, std::ostream* out) { *out << c.name; }

class ResponsiveToolbarTest : public MeetingPageTest, public ::testing::WithParamInterface<WidthCase> {};

TEST_P(ResponsiveToolbarTest, CaptionsShowFromTheirWidths) {
  const WidthCase& c = GetParam();
  page->show_meeting(meeting_with_notes());
  // The page's margins are 32 px at each side.
  page->resize(c.width + 64, 700);
  page->show();
  ASSERT_EQ(page->notes_toolbar()->width(), c.width);
  EXPECT_EQ(page->note_style_caption()->isVisibleTo(page.get()), c.caption);
  EXPECT_EQ(page->provenance_label()->isVisibleTo(page.get()), c.provenance);
  page->hide();
}

INSTANTIATE_TEST_SUITE_P(Widths, ResponsiveToolbarTest,
                         ::testing::Values(WidthCase{"Narrow", 759, false, false},
                                           WidthCase{"Medium", 760, true, false},
                                           WidthCase{"BelowWide", 819, true, false},
                                           WidthCase{"Wide", 820, true, true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(MeetingPageTest, ProvenanceIsElidedToItsWidth) {
  core::Meeting meeting = meeting_with_notes();
  meeting.notes_model = std::string(300, 'm');
  page->show();
  page->show_meeting(meeting);
  QLabel* label = page->provenance_label();
  ASSERT_TRUE(label->isVisible());
  EXPECT_LT(label->text().size(), label->property("fullText").toString().size());
  EXPECT_TRUE(label->text().endsWith(QChar(0x2026)));
  page->hide();
}

TEST_F(MeetingPageTest, EditsDisableTheTitleUntilTheLastAnswer) {
  page->show_meeting(sample_meeting());
  page->begin_detail_mutation();
  page->begin_detail_mutation(true);
  EXPECT_FALSE(page->title_edit()->isEnabled());
  EXPECT_FALSE(page->transcript_view()->isEnabled());
  page->finish_detail_mutation();
  EXPECT_EQ(page->mutation_jobs_in_flight(), 1);
  EXPECT_FALSE(page->title_edit()->isEnabled());
  page->finish_detail_mutation();
  EXPECT_TRUE(page->title_edit()->isEnabled());
  EXPECT_TRUE(page->transcript_view()->isEnabled());
  page->finish_detail_mutation();
  EXPECT_EQ(page->mutation_jobs_in_flight(), 0);
}

TEST_F(MeetingPageTest, LastAnswerLeavesEditsOffWhileContentIsBlockedOrNothingIsOpen) {
  page->begin_detail_mutation();
  page->finish_detail_mutation();
  EXPECT_FALSE(page->title_edit()->isEnabled());  // no meeting open
  page->show_meeting(sample_meeting());
  host.content_blocked = true;
  page->begin_detail_mutation(true);
  page->finish_detail_mutation();
  EXPECT_FALSE(page->title_edit()->isEnabled());
  EXPECT_FALSE(page->transcript_view()->isEnabled());
}

TEST_F(MeetingPageTest, RenameReachesTheWindowWithThePagesMeetingAndItsCompletion) {
  page->show_meeting(meeting_with_notes());
  prompt->answer = "Dana";
  page->transcript_view()->rename_speaker("Speaker 1");
  ASSERT_EQ(host.renamed, page->current_meeting());
  EXPECT_EQ(host.renamed->speaker_renames.at("Speaker 1"), "Dana");
  ASSERT_TRUE(host.completion);
  EXPECT_TRUE(host.completion(false));  // the save failed: reverted
  EXPECT_EQ(*page->current_meeting(), meeting_with_notes());
  EXPECT_EQ(page->transcript_view()->rows()[0]->speaker(), "Speaker 1");
}

TEST_F(MeetingPageTest, SavedRenameReachesTheNotes) {
  page->show_meeting(meeting_with_notes());
  prompt->answer = "Dana";
  page->transcript_view()->rename_speaker("Speaker 1");
  ASSERT_TRUE(host.completion && host.completion(true));
  page->refresh_notes();
  EXPECT_TRUE(page->notes_view()->document()->toPlainText().contains("Dana"));
}

TEST_F(MeetingPageTest, ProtectionBlocksRenames) {
  page->show_meeting(sample_meeting());
  host.blocked = true;
  prompt->answer = "Dana";
  page->transcript_view()->rename_speaker("Speaker 1");
  EXPECT_TRUE(prompt->asked.empty());
  EXPECT_EQ(host.renamed, nullptr);
}

TEST_F(MeetingPageTest, CommittedAndRestoredTitlesOnlyReachTheirMeeting) {
  page->show_meeting(sample_meeting());
  EXPECT_FALSE(page->apply_committed_title("m-other", "Elsewhere"));
  EXPECT_FALSE(page->restore_title("m-other", "Elsewhere"));
  EXPECT_EQ(page->title_edit()->text(), "Budget review");

  page->title_edit()->setText("Typed");
  EXPECT_TRUE(page->restore_title("m-1", "Budget review"));
  EXPECT_EQ(page->title_edit()->text(), "Budget review");
  EXPECT_EQ(page->current_meeting()->title, "Budget review");

  EXPECT_TRUE(page->apply_committed_title("m-1", "Q3 budget"));
  EXPECT_EQ(page->title_edit()->text(), "Q3 budget");
  EXPECT_FALSE(page->title_edit()->isModified());
  EXPECT_EQ(page->current_meeting()->title, "Q3 budget");
}

TEST_F(MeetingPageTest, NewNotesLandOnTheObjectBothPanesHold) {
  page->show_meeting(sample_meeting());
  core::Meeting* shown = page->current_meeting();
  prompt->answer = "Dana";
  page->transcript_view()->rename_speaker("Speaker 1");
  ASSERT_TRUE(host.completion && host.completion(true));
  page->apply_committed_title("m-1", "Q3 budget");

  // The window saved the notes onto an older reading of the meeting.
  core::Meeting saved = meeting_with_notes();
  saved.notes_style_id = "style-2";
  saved.notes_generated_at = "2026-03-06T09:00:00Z";
  ASSERT_TRUE(page->show_new_notes(saved));
  EXPECT_EQ(page->current_meeting(), shown);
  EXPECT_EQ(page->transcript_view()->meeting(), shown);
  EXPECT_EQ(shown->title, "Q3 budget");
  EXPECT_EQ(shown->speaker_renames.at("Speaker 1"), "Dana");
  EXPECT_EQ(shown->notes, saved.notes);
  EXPECT_EQ(shown->notes_model, saved.notes_model);
  EXPECT_EQ(shown->notes_style_id, "style-2");
  EXPECT_EQ(shown->notes_generated_at, saved.notes_generated_at);
  EXPECT_EQ(page->regenerate_button()->text(), "Regenerate Notes");
  EXPECT_EQ(page->detail_stack()->currentIndex(), MeetingPage::kNotesIndex);
  EXPECT_TRUE(page->notes_view()->document()->toPlainText().contains("Budget agreed."));
  EXPECT_FALSE(page->provenance_label()->property("fullText").toString().isEmpty());

  // A later rename carries the new notes to the window.
  prompt->answer = "Ann";
  page->transcript_view()->rename_speaker("Speaker 2");
  ASSERT_EQ(host.renamed, shown);
  EXPECT_EQ(host.renamed->notes, saved.notes);
  host.completion(true);
}

TEST_F(MeetingPageTest, NewNotesForAnotherMeetingChangeNothing) {
  page->show_meeting(sample_meeting());
  EXPECT_FALSE(page->show_new_notes(meeting_with_notes("m-2")));
  EXPECT_FALSE(page->current_meeting()->notes.has_value());
  page->clear_meeting();
  EXPECT_FALSE(page->show_new_notes(meeting_with_notes()));
}

TEST_F(MeetingPageTest, ClearingShowsNothing) {
  page->show_meeting(meeting_with_notes());
  page->clear_meeting();
  EXPECT_EQ(page->current_meeting(), nullptr);
  EXPECT_TRUE(page->title_edit()->text().isEmpty());
  EXPECT_TRUE(page->meta_label()->text().isEmpty());
  EXPECT_TRUE(page->provenance_label()->property("fullText").toString().isEmpty());
  EXPECT_EQ(page->transcript_view()->meeting(), nullptr);
  EXPECT_TRUE(page->transcript_view()->rows().empty());
  EXPECT_FALSE(page->notes_view()->showing_notes());
  EXPECT_FALSE(page->export_button()->isEnabled());
}

// A meeting with notes opens on them; its transcript, built while hidden,
// shows every turn in view measured and placed once its tab is chosen, and
// rows farther down appear as the view reaches them.
TEST_F(MeetingPageTest, TranscriptOpenedAfterTheNotesShowsItsRowsAtTheirHeights) {
  core::Meeting meeting = meeting_with_notes();
  meeting.transcript.segments.clear();
  for (int i = 0; i < 200; ++i) {
    const std::string text =
        "turn " + std::to_string(i) + (i % 3 == 0 ? std::string(40, 'x') + " and a longer tail of words" : "");
    meeting.transcript.segments.push_back(
        testing::segment(i % 2 == 0 ? "Speaker 1" : "Remote 1", i * 2.0, text.c_str()));
  }
  page->show();
  page->show_meeting(sample_meeting("m-0"));
  page->transcript_segment()->click();  // the transcript pane was the one up
  page->show_meeting(meeting);
  ASSERT_FALSE(page->transcript_view()->isVisible());
  page->transcript_segment()->click();
  QApplication::sendPostedEvents();
  TranscriptView* view = page->transcript_view();
  QWidget* viewport = view->scroll_area()->viewport();
  const auto check_view = [&](const char* where) {
    int covered = 0;
    for (std::size_t i = 0; i < view->rows().size(); ++i) {
      const QRect slot(QPoint(0, 0), QSize(viewport->width(), viewport->height()));
      const TurnRow* row = view->rows()[i];
      if (row == nullptr) continue;
      const QRect on_screen(row->mapTo(viewport, QPoint(0, 0)), row->size());
      if (!on_screen.intersects(slot)) continue;
      ++covered;
      EXPECT_TRUE(row->isVisible()) << where << " " << i;
      EXPECT_EQ(row->height(), row->heightForWidth(row->width())) << where << " " << i;
      EXPECT_EQ(row->text_label->text().toStdString(), meeting.transcript.segments[i].text) << where << " " << i;
    }
    EXPECT_GT(covered, 3) << where;
  };
  check_view("top");
  view->scroll_area()->verticalScrollBar()->setValue(view->scroll_area()->verticalScrollBar()->maximum() / 2);
  QApplication::sendPostedEvents();
  check_view("middle");
}

}  // namespace
}  // namespace elvarin::ui::meeting
