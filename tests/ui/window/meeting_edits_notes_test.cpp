// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include <gtest/gtest.h>

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QStackedWidget>
#include <QTest>
#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "api/wire/content/notes_records.h"
#include "meeting_edits_fixture.h"
#include "storage/note_style_cache.h"
#include "support/fake_backend/meeting_poll_script.h"
#include "support/fake_backend/route_types.h"
#include "ui/meeting/transcript_view.h"
#include "ui/window/meeting_edits/meeting_edits_controller.h"
#include "ui_kit/widgets/icon_widgets.h"

namespace elvarin::ui {
namespace {

constexpr char kRegenerated[] = "Notes regenerated and synced";
constexpr char kNotGenerated[] = "Notes couldn't be generated just now";

storage::NoteStyle style(const char* id, const char* name, bool is_default = false) {
  storage::NoteStyle made;
  made.id = id;
  made.name = name;
  made.text = "Write it like this.";
  made.is_default = is_default;
  return made;
}

class MeetingNotesTest : public MeetingEditsTest {
 protected:
  void cache_styles(const std::vector<storage::NoteStyle>& styles) {
    storage::NoteStyleStore(config.data_dir).replace_all(styles);
  }
  std::vector<fb::RecordedRequest> jobs() {
    return backend.requests_to("POST", "/v1/meetings/" + meeting_id + "/notes");
  }
  bool wait_for_notes_end() {
    return wait_until([this] { return !controller_->notes_in_flight(); });
  }
  // The notes read answers only once the gate opens.
  std::shared_ptr<Gate> gate_notes_read() {
    auto gate = std::make_shared<Gate>();
    backend.route("GET", "/v1/meetings/{id}/notes", [gate](const fb::RouteRequest&) {
      gate->wait_open();
      api::NotesEnvelope envelope;
      envelope.notes.title = "Gated";
      envelope.notes.summary = "Written while you edited.";
      envelope.model = "gated-model";
      envelope.generated_at = "2026-03-05T16:00:00+00:00";
      envelope.style_id = "s-1";
      core::json::Value body = envelope.to_dict();
      body["representation"] = "plaintext";
      return fb::json_response(200, body);
    });
    return gate;
  }
};

TEST_F(MeetingNotesTest, RegeneratedNotesAreStoredAndShownInThePickedStyle) {
  cache_styles({style("s-1", "Brief"), style("s-2", "Detailed", true)});
  meeting::MeetingPage& page = open();
  EXPECT_EQ(page.style_combo()->currentText(), QString::fromUtf8("Detailed \u00B7 Default"));
  EXPECT_TRUE(page.regenerate_button()->isEnabled());
  EXPECT_EQ(page.regenerate_button()->text(), "Generate Notes");
  page.style_combo()->setCurrentIndex(0);
  Q_EMIT page.style_combo()->activated(0);

  page.regenerate_button()->click();
  page.regenerate_button()->click();  // a second press while writing starts nothing
  EXPECT_EQ(page.regenerate_button()->text(), QString::fromUtf8("Writing Notes\u2026"));
  EXPECT_FALSE(page.regenerate_button()->isEnabled());
  ASSERT_TRUE(wait_for_toast(kRegenerated));
  ASSERT_TRUE(wait_for_notes_end());
  ASSERT_TRUE(wait_for_styles());

  ASSERT_EQ(jobs().size(), 1u);
  EXPECT_EQ(jobs()[0].body, R"({"style_id":"s-1"})");
  const core::Meeting saved = stored();
  ASSERT_TRUE(saved.notes);
  EXPECT_EQ(saved.notes_style_id, "s-1");
  EXPECT_EQ(saved.title, "Budget review");
  EXPECT_EQ(page.current_meeting()->notes, saved.notes);
  EXPECT_EQ(page.regenerate_button()->text(), "Regenerate Notes");
  EXPECT_TRUE(page.regenerate_button()->isEnabled());
  EXPECT_EQ(page.detail_stack()->currentIndex(), meeting::MeetingPage::kNotesIndex);
  EXPECT_EQ(page.style_combo()->currentText(), "Brief");
  EXPECT_EQ(host.history_refreshes, 1);
}

TEST_F(MeetingNotesTest, NotesArrivingAfterARenameAndATitleKeepBoth) {
  std::shared_ptr<Gate> gate = gate_notes_read();
  meeting::MeetingPage& page = open();
  const core::Meeting* shown = page.current_meeting();
  page.regenerate_button()->click();
  ASSERT_TRUE(gate->wait_entered());

  page.transcript_view()->rename_speaker("Speaker 1");
  ASSERT_TRUE(wait_for_toast("Renamed everywhere"));
  type_title("Renamed meanwhile");
  ASSERT_TRUE(wait_for_edits());
  gate->open();
  ASSERT_TRUE(wait_for_toast(kRegenerated));

  const core::Meeting saved = stored();
  ASSERT_TRUE(saved.notes);
  EXPECT_EQ(saved.notes->title, "Gated");
  EXPECT_EQ(saved.notes_model, "gated-model");
  EXPECT_EQ(saved.title, "Renamed meanwhile");
  EXPECT_EQ(saved.speaker_renames.at("Speaker 1"), "Alice");
  // The page still holds the one object both panes show.
  EXPECT_EQ(page.current_meeting(), shown);
  EXPECT_EQ(page.transcript_view()->meeting(), shown);
  EXPECT_EQ(shown->speaker_renames.at("Speaker 1"), "Alice");
  EXPECT_EQ(shown->title, "Renamed meanwhile");
  EXPECT_EQ(shown->notes, saved.notes);
}

TEST_F(MeetingNotesTest, RegenerateStaysOffUntilTheNewNotesAreSaved) {
  meeting::MeetingPage& page = open();
  // An edit ahead in the queue holds the notes' save behind it.
  Gate queue_gate;
  queue.submit(
      [&queue_gate] {
        queue_gate.wait_open();
        return std::any();
      },
      [](std::any) {}, {});
  ASSERT_TRUE(queue_gate.wait_entered());
  page.regenerate_button()->click();
  // The result came in before the thread's end cleared the flight.
  ASSERT_TRUE(wait_for_notes_end());
  EXPECT_FALSE(stored().notes);
  EXPECT_FALSE(page.regenerate_button()->isEnabled());
  EXPECT_FALSE(page.style_combo()->isEnabled());
  EXPECT_EQ(page.regenerate_button()->text(), QString::fromUtf8("Writing Notes…"));
  controller_->regenerate_notes();
  EXPECT_FALSE(controller_->notes_in_flight());

  queue_gate.open();
  ASSERT_TRUE(wait_for_toast(kRegenerated));
  ASSERT_TRUE(wait_for_styles());
  EXPECT_TRUE(page.regenerate_button()->isEnabled());
  EXPECT_TRUE(page.style_combo()->isEnabled());
  EXPECT_EQ(page.regenerate_button()->text(), "Regenerate Notes");
  EXPECT_EQ(jobs().size(), 1u);
}

TEST_F(MeetingNotesTest, AFailedJobKeepsTheOldNotesAndShowsItsMessageOnlyAsAToolTip) {
  fb::MeetingPollScript script(backend);
  script.script(meeting_id, {fb::MeetingPollScript::notes_status("failed")});
  meeting::MeetingPage& page = open();
  page.regenerate_button()->click();
  ASSERT_TRUE(wait_for_toast(kNotGenerated));
  ASSERT_TRUE(wait_for_notes_end());
  EXPECT_FALSE(stored().notes);
  EXPECT_EQ(page.regenerate_button()->text(), "Generate Notes");
  EXPECT_TRUE(page.regenerate_button()->isEnabled());
  EXPECT_EQ(page.provenance_label()->toolTip().toStdString(),
            "The backend could not generate notes for meeting " + meeting_id + ".");
  EXPECT_EQ(host.auth_syncs, 1);
}

TEST_F(MeetingNotesTest, NotesThatCannotBeSavedLeaveTheStoreAndThePageAsTheyWere) {
  meeting::MeetingPage& page = open();
  store->fail_saves = true;
  page.regenerate_button()->click();
  ASSERT_TRUE(wait_for_toast("Notes couldn't be saved just now"));
  store->fail_saves = false;
  EXPECT_FALSE(stored().notes);
  EXPECT_FALSE(page.current_meeting()->notes);
  EXPECT_EQ(page.regenerate_button()->text(), "Generate Notes");
  EXPECT_EQ(page.provenance_label()->toolTip(), "No space left on device");
}

TEST_F(MeetingNotesTest, ADeletedStyleIsShownAsNoLongerListedAndTheDefaultIsAskedFor) {
  cache_styles({style("s-1", "Brief", true)});
  core::Meeting meeting = stored();
  meeting.notes_style_id = "deleted";
  store->save(meeting);
  meeting::MeetingPage& page = open();
  EXPECT_EQ(page.style_combo()->currentText(), "Current style (no longer listed)");
  page.regenerate_button()->click();
  ASSERT_TRUE(wait_for_toast(kRegenerated));
  ASSERT_EQ(jobs().size(), 1u);
  EXPECT_EQ(jobs()[0].body, "{}");
}

TEST_F(MeetingNotesTest, ResultsAfterSignOutAreDroppedWithoutEffect) {
  std::shared_ptr<Gate> gate = gate_notes_read();
  meeting::MeetingPage& page = open();
  page.regenerate_button()->click();
  ASSERT_TRUE(gate->wait_entered());
  sign_out();
  gate->open();
  // The result is delivered before the thread's end clears the flight.
  ASSERT_TRUE(wait_for_notes_end());
  EXPECT_FALSE(stored().notes);
  EXPECT_TRUE(host.toasts.empty());
  EXPECT_EQ(page.regenerate_button()->text(), QString::fromUtf8("Writing Notes\u2026"));
}

TEST_F(MeetingNotesTest, NotesForAMeetingNoLongerOpenAreStoredAndOnlyTheListRefreshes) {
  std::shared_ptr<Gate> gate = gate_notes_read();
  core::Meeting other = local_meeting();
  other.id = core::uuid7();
  other.title = "Other";
  store->save(other);
  meeting::MeetingPage& page = open();
  page.regenerate_button()->click();
  ASSERT_TRUE(gate->wait_entered());
  open(other);
  gate->open();
  ASSERT_TRUE(wait_until([&] { return stored().notes.has_value(); }));
  ASSERT_TRUE(wait_until([&] { return host.history_refreshes == 1; }));
  EXPECT_EQ(page.current_meeting()->id, other.id);
  EXPECT_FALSE(page.current_meeting()->notes);
  EXPECT_TRUE(host.toasts.empty());
}

struct NotesGateCase {
  const char* name;
  NotesEligibility eligibility;
  bool read_only;
  friend void PrintTo(const NotesGateCase& c, std::ostream* out) { *out << c.name; }
};

class NotesGateTest : public MeetingNotesTest, public ::testing::WithParamInterface<NotesGateCase> {};

TEST_P(NotesGateTest, DisablesTheButtonAndThePickerWithTheNotice) {
  host.eligibility = GetParam().eligibility;
  host.read_only = GetParam().read_only;
  meeting::MeetingPage& page = open();
  EXPECT_FALSE(page.regenerate_button()->isEnabled());
  EXPECT_FALSE(page.style_combo()->isEnabled());
  const QString text = QString::fromStdString(GetParam().eligibility.text);
  EXPECT_EQ(page.notes_generation_notice()->text(), text);
  EXPECT_EQ(page.regenerate_button()->toolTip(), text);
  EXPECT_EQ(page.notes_generation_notice()->isVisibleTo(&page), !text.isEmpty());
  controller_->regenerate_notes();
  EXPECT_FALSE(controller_->notes_in_flight());
  EXPECT_TRUE(jobs().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Gates, NotesGateTest,
    ::testing::Values(NotesGateCase{"Protected", {false, std::string(kNotesProtectedText)}, false},
                      NotesGateCase{"Unconfirmed", {false, std::string(kNotesUnconfirmedText)}, false},
                      NotesGateCase{"ReadOnly", {true, {}}, true}),
    [](const ::testing::TestParamInfo<NotesGateCase>& info) { return std::string(info.param.name); });

TEST_F(MeetingNotesTest, ANewStyleSavedElsewhereKeepsThePickedStyle) {
  cache_styles({style("s-1", "Brief"), style("s-2", "Detailed", true)});
  meeting::MeetingPage& page = open();
  page.style_combo()->setCurrentIndex(0);
  Q_EMIT page.style_combo()->activated(0);
  cache_styles({style("s-1", "Brief"), style("s-2", "Detailed", true), style("s-3", "Fresh")});
  controller_->on_note_style_saved("s-3");
  ASSERT_TRUE(wait_until([&] { return page.style_combo()->count() == 3; }));
  EXPECT_EQ(page.style_combo()->currentText(), "Brief");
}

// The picker's cache read held until the test lets it answer, with the
// thread it ran on.
struct StyleReadCase {
  const char* name;
  bool read_fails;
  bool scrubbed_meanwhile;
  bool signed_out_meanwhile;
  std::vector<std::string> items;
  friend void PrintTo(const StyleReadCase& c, std::ostream* out) { *out << c.name; }
};

class StyleCacheReadTest : public MeetingNotesTest, public ::testing::WithParamInterface<StyleReadCase> {};

TEST_P(StyleCacheReadTest, TheCacheIsReadOffTheGuiThreadWhileThePickerAndGenerateWait) {
  const StyleReadCase& c = GetParam();
  auto gate = std::make_shared<Gate>();
  auto read_on_gui = std::make_shared<std::atomic<bool>>(true);
  style_reader = [gate, read_on_gui, gui = std::this_thread::get_id(), fails = c.read_fails] {
    read_on_gui->store(std::this_thread::get_id() == gui);
    gate->wait_open();
    if (fails) throw core::OSError("Input/output error", 5);
    return std::vector<storage::NoteStyle>{style("s-1", "Brief"), style("s-2", "Detailed", true)};
  };
  controller();
  page_->show_meeting(stored());
  controller_->meeting_opened();
  // The GUI thread went on while the read waits: nothing to pick or press yet.
  ASSERT_TRUE(gate->wait_entered());
  EXPECT_FALSE(read_on_gui->load());
  EXPECT_TRUE(controller_->styles_reading());
  EXPECT_EQ(page_->style_combo()->count(), 0);
  EXPECT_FALSE(page_->regenerate_button()->isEnabled());
  EXPECT_FALSE(page_->style_combo()->isEnabled());
  if (c.scrubbed_meanwhile) controller_->clear_account_content();
  if (c.signed_out_meanwhile) sign_out();
  gate->open();

  ASSERT_TRUE(wait_for_styles());
  QTest::qWait(20);  // an answer dropped after the scrub has had its turn
  std::vector<std::string> items;
  for (int i = 0; i < page_->style_combo()->count(); ++i) {
    items.push_back(page_->style_combo()->itemText(i).toStdString());
  }
  EXPECT_EQ(items, c.items);
  if (c.signed_out_meanwhile) return;
  EXPECT_TRUE(page_->regenerate_button()->isEnabled());
  page_->regenerate_button()->click();
  ASSERT_TRUE(wait_for_toast(kRegenerated));
  ASSERT_EQ(jobs().size(), 1u);
  // The default style is asked for by id once listed, else the server picks it.
  EXPECT_EQ(jobs()[0].body, c.items.empty() ? "{}" : R"({"style_id":"s-2"})");
}

INSTANTIATE_TEST_SUITE_P(
    Reads, StyleCacheReadTest,
    ::testing::Values(StyleReadCase{"Answered", false, false, false, {"Brief", "Detailed \u00B7 Default"}},
                      StyleReadCase{"Failed", true, false, false, {}},
                      StyleReadCase{"ScrubbedMeanwhile", false, true, false, {}},
                      StyleReadCase{"SignedOutMeanwhile", false, false, true, {}}),
    [](const ::testing::TestParamInfo<StyleReadCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace elvarin::ui
