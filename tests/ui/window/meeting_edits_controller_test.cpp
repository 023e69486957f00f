// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "ui/window/meeting_edits/meeting_edits_controller.h"

#include <gtest/gtest.h>

#include <QAccessible>
#include <QLineEdit>
#include <QTest>
#include <map>
#include <string>
#include <vector>

#include "meeting_edits_fixture.h"
#include "support/fake_backend/fault.h"
#include "support/fake_backend/route_types.h"
#include "ui/meeting/transcript_view.h"
#include "ui/meeting/turn_row.h"

namespace elvarin::ui {
namespace {

constexpr char kRenamed[] = "Renamed everywhere";
constexpr char kRenameFailed[] = "Couldn't save the rename \u2014 try again";

TEST_F(MeetingEditsTest, APlainTitleGoesToTheServerTrimmedThenIntoTheStoreAndThePage) {
  meeting::MeetingPage& page = open();
  type_title("  Quarterly budget  ");
  EXPECT_FALSE(page.title_edit()->isEnabled());
  ASSERT_TRUE(wait_for_edits());
  ASSERT_EQ(patches().size(), 1u);
  EXPECT_EQ(patches()[0].body, R"({"title":"Quarterly budget"})");
  EXPECT_EQ(stored().title, "Quarterly budget");
  EXPECT_EQ(page.current_meeting()->title, "Quarterly budget");
  EXPECT_EQ(page.title_edit()->text(), "Quarterly budget");
  EXPECT_TRUE(page.title_edit()->isEnabled());
  EXPECT_EQ(host.history_refreshes, 1);
  // Focus leaving the field afterwards sends nothing more.
  Q_EMIT page.title_edit()->editingFinished();
  EXPECT_EQ(patches().size(), 1u);
}

// A screen reader or an input method sets the text without a key edit;
// Return still saves it, server first.
TEST_F(MeetingEditsTest, ATitleSetThroughTheAccessibilityInterfaceIsSavedOnReturn) {
  meeting::MeetingPage& page = open();
  QAccessible::queryAccessibleInterface(page.title_edit())->setText(QAccessible::Value, "Set by a screen reader");
  QTest::keyClick(page.title_edit(), Qt::Key_Return);
  ASSERT_TRUE(wait_for_edits());
  ASSERT_EQ(patches().size(), 1u);
  EXPECT_EQ(patches()[0].body, R"({"title":"Set by a screen reader"})");
  EXPECT_EQ(stored().title, "Set by a screen reader");
  EXPECT_EQ(page.current_meeting()->title, "Set by a screen reader");
}

TEST_F(MeetingEditsTest, AClearedTitleIsStoredAsUntitledMeeting) {
  open();
  type_title("   ");
  ASSERT_TRUE(wait_for_edits());
  ASSERT_EQ(patches().size(), 1u);
  EXPECT_EQ(patches()[0].body, R"({"title":"Untitled meeting"})");
  EXPECT_EQ(stored().title, "Untitled meeting");
}

// Edits refused before anything is sent: what the field shows after, and the toast.
struct Refusal {
  const char* name;
  std::function<void(RecordingEditsHost&)> arrange;
  QString typed;
  QString field_after;
  std::vector<std::string> toasts;
  friend void PrintTo(const Refusal& c, std::ostream* out) { *out << c.name; }
};

class TitleRefusalTest : public MeetingEditsTest, public ::testing::WithParamInterface<Refusal> {};

TEST_P(TitleRefusalTest, SendsNothing) {
  meeting::MeetingPage& page = open();
  GetParam().arrange(host);
  type_title(GetParam().typed);
  EXPECT_EQ(page.mutation_jobs_in_flight(), 0);
  EXPECT_EQ(page.title_edit()->text(), GetParam().field_after);
  EXPECT_EQ(host.toasts, GetParam().toasts);
  EXPECT_TRUE(patches().empty());
  EXPECT_EQ(stored().title, "Budget review");
}

INSTANTIATE_TEST_SUITE_P(
    Refusals, TitleRefusalTest,
    ::testing::Values(
        Refusal{"OnlyBlanksDiffer", [](RecordingEditsHost&) {}, " Budget review ", " Budget review ", {}},
        Refusal{"ProtectionBlocksEdits", [](RecordingEditsHost& h) { h.read_only = true; }, "Typed", "Typed", {}},
        Refusal{"SignedOut",
                [](RecordingEditsHost& h) { h.set_client(nullptr); },
                "Typed",
                "Budget review",
                {"Sign in to update the synced title"}},
        Refusal{"AuthorityUnresolved",
                [](RecordingEditsHost& h) { h.authority = sealing::FieldAuthority::UNRESOLVED; },
                "Typed",
                "Budget review",
                {"Couldn't rename this meeting right now. Try again in a moment."}},
        Refusal{"NoSettledRead",
                [](RecordingEditsHost& h) { h.authority.reset(); },
                "Typed",
                "Budget review",
                {"Couldn't rename this meeting right now. Try again in a moment."}}),
    [](const ::testing::TestParamInfo<Refusal>& info) { return std::string(info.param.name); });

TEST_F(MeetingEditsTest, APlainTitleTheServerRefusesLeavesTheStoreAndShowsTheStoredTitle) {
  for (const int status : {409, 500, 503}) {
    SCOPED_TRACE(status);
    meeting::MeetingPage& page = open();
    host.toasts.clear();
    backend.fail("PATCH", "/v1/meetings/{id}", fb::Fault::problem(status, "refused"));
    type_title("Refused");
    ASSERT_TRUE(wait_for_edits());
    EXPECT_EQ(page.title_edit()->text(), "Budget review");
    EXPECT_EQ(page.current_meeting()->title, "Budget review");
    EXPECT_EQ(stored().title, "Budget review");
    EXPECT_EQ(host.toasts, (std::vector<std::string>{"Couldn't save the new title \u2014 try again"}));
    EXPECT_TRUE(page.title_edit()->isEnabled());
  }
}

TEST_F(MeetingEditsTest, TwoTitleEditsAreSentInOrderAndTheFieldWaitsForTheSecondAnswer) {
  // The second request waits at the gate; the first is answered at once.
  auto gate = std::make_shared<Gate>();
  auto seen = std::make_shared<std::atomic<int>>(0);
  backend.route("PATCH", "/v1/meetings/{id}", [gate, seen](const fb::RouteRequest& request) {
    if (++*seen == 2) gate->wait_open();
    const std::string account = request.state.require_bearer(request);
    const auto updated = request.state.meetings().update(account, request.param("id"), fb::json_object_body(request));
    return fb::json_response(200, *updated);
  });
  meeting::MeetingPage& page = open();
  type_title("First");
  type_title("Second");
  EXPECT_EQ(page.mutation_jobs_in_flight(), 2);
  ASSERT_TRUE(gate->wait_entered());
  ASSERT_TRUE(wait_until([&] { return page.mutation_jobs_in_flight() == 1; }));
  EXPECT_FALSE(page.title_edit()->isEnabled());
  gate->open();
  ASSERT_TRUE(wait_for_edits());
  ASSERT_EQ(patches().size(), 2u);
  EXPECT_EQ(patches()[0].body, R"({"title":"First"})");
  EXPECT_EQ(patches()[1].body, R"({"title":"Second"})");
  EXPECT_EQ(stored().title, "Second");
  EXPECT_TRUE(page.title_edit()->isEnabled());
}

// A protected account's sealed title: what each outcome leaves behind.
struct SealedCase {
  const char* name;
  sync::TitleWriteOutcome outcome;
  QString field_after;
  int syncs;
  bool custody_restore;
  friend void PrintTo(const SealedCase& c, std::ostream* out) { *out << c.name; }
};

class SealedTitleTest : public MeetingEditsTest, public ::testing::WithParamInterface<SealedCase> {};

TEST_P(SealedTitleTest, IsFencedToTheCapturedBoundary) {
  host.authority = sealing::FieldAuthority::PROTECTED_AFFIRMED;
  std::vector<std::string> written;
  title_writer = [&](api::ElvarinClient&, std::string_view account, std::string_view id, std::string_view title,
                     std::uint64_t) {
    written.push_back(std::string(account) + "/" + std::string(id) + "/" + std::string(title));
    return GetParam().outcome;
  };
  // The store holds a name another device gave; the page still shows the old one.
  core::Meeting renamed = stored();
  renamed.title = "Renamed elsewhere";
  core::Meeting shown = stored();
  store->save(renamed);
  meeting::MeetingPage& page = open(shown);

  type_title("Sealed name");
  ASSERT_TRUE(wait_for_edits());
  EXPECT_EQ(written, (std::vector<std::string>{std::string(kAccount) + "/" + meeting_id + "/Sealed name"}));
  EXPECT_TRUE(patches().empty());  // never sent in the clear
  EXPECT_EQ(page.title_edit()->text(), GetParam().field_after);
  wait_until([&] { return host.syncs >= GetParam().syncs; });
  EXPECT_EQ(host.syncs, GetParam().syncs);
  EXPECT_EQ(host.custody_restores.size(), GetParam().custody_restore ? 1u : 0u);
  if (GetParam().outcome.status == "committed") {
    EXPECT_EQ(stored().title, "Sealed name");
    EXPECT_TRUE(host.toasts.empty());
  } else {
    EXPECT_EQ(stored().title, "Renamed elsewhere");
    ASSERT_EQ(host.toasts.size(), 1u);
    EXPECT_EQ(host.toasts[0], *GetParam().outcome.message());
  }
}

INSTANTIATE_TEST_SUITE_P(
    Outcomes, SealedTitleTest,
    ::testing::Values(SealedCase{"Committed", {"committed", 3, false}, "Sealed name", 0, false},
                      SealedCase{"Conflict", {"conflict", {}, false}, "Renamed elsewhere", 1, false},
                      SealedCase{"Ambiguous", {"ambiguous", {}, false}, "Renamed elsewhere", 1, false},
                      SealedCase{"RotationRefused", {"rotation_refused", {}, false}, "Budget review", 0, false},
                      SealedCase{"RecipientMismatch", {"recipient_mismatch", {}, true}, "Renamed elsewhere", 0, true}),
    [](const ::testing::TestParamInfo<SealedCase>& info) { return std::string(info.param.name); });

TEST_F(MeetingEditsTest, ATitleTheServerTookButTheStoreCouldNotSaveIsReportedSavedAndSyncs) {
  meeting::MeetingPage& page = open();
  store->fail_saves = true;
  type_title("Saved remotely");
  ASSERT_TRUE(wait_for_edits());
  store->fail_saves = false;
  ASSERT_EQ(patches().size(), 1u);
  EXPECT_EQ(host.toasts, (std::vector<std::string>{"Your new title was saved. It will appear after the next sync."}));
  ASSERT_TRUE(wait_until([&] { return host.syncs == 1; }));
  EXPECT_EQ(page.current_meeting()->title, "Budget review");
}

TEST_F(MeetingEditsTest, ASpeakerRenameGoesToTheServerWholeThenIntoTheStore) {
  meeting::MeetingPage& page = open();
  page.transcript_view()->rename_speaker("Speaker 1");
  EXPECT_FALSE(page.transcript_view()->isEnabled());
  ASSERT_TRUE(wait_for_toast(kRenamed));
  ASSERT_TRUE(wait_for_edits());
  ASSERT_EQ(patches().size(), 1u);
  EXPECT_EQ(patches()[0].body, R"({"speaker_renames":{"Speaker 1":"Alice"}})");
  EXPECT_EQ(stored().speaker_renames, (std::map<std::string, std::string>{{"Speaker 1", "Alice"}}));
  EXPECT_EQ(page.current_meeting()->speaker_renames.at("Speaker 1"), "Alice");
  EXPECT_TRUE(page.transcript_view()->isEnabled());
  EXPECT_EQ(host.history_refreshes, 1);
}

// Merged speakers share a name: renaming it reaches every label that shows
// it, so the pane, the store and the server name every turn alike.
TEST_F(MeetingEditsTest, RenamingMergedSpeakersNamesEveryTurnAlikeInThePaneTheStoreAndOnTheServer) {
  meeting::MeetingPage& page = open();
  const auto rename = [&](const char* shown, const char* name) {
    host.toasts.clear();
    prompt->answer = QString::fromUtf8(name);
    page.transcript_view()->rename_speaker(shown);
    ASSERT_TRUE(wait_for_toast(kRenamed)) << shown;
    ASSERT_TRUE(wait_for_edits());
  };
  rename("Speaker 1", "Speaker 2");  // merged into the other voice
  rename("Speaker 2", "Dana");
  rename("Dana", "Dana Lee");

  const std::map<std::string, std::string> expected{{"Speaker 1", "Dana Lee"}, {"Speaker 2", "Dana Lee"}};
  EXPECT_EQ(stored().speaker_renames, expected);
  const std::optional<core::json::Value> on_server = backend.state().meetings().find(kAccount, meeting_id);
  ASSERT_TRUE(on_server);
  const auto server_renames = on_server->at("speaker_renames").get<std::map<std::string, std::string>>();
  EXPECT_EQ(server_renames, expected);
  for (const meeting::TurnRow* row : page.transcript_view()->rows()) EXPECT_EQ(row->speaker(), "Dana Lee");
}

struct RenameRefusal {
  const char* name;
  std::function<void(RecordingEditsHost&)> arrange;
  std::vector<std::string> toasts;
  friend void PrintTo(const RenameRefusal& c, std::ostream* out) { *out << c.name; }
};

class RenameRefusalTest : public MeetingEditsTest, public ::testing::WithParamInterface<RenameRefusal> {};

TEST_P(RenameRefusalTest, RevertsAtOnceAndSendsNothing) {
  meeting::MeetingPage& page = open();
  GetParam().arrange(host);
  page.transcript_view()->rename_speaker("Speaker 1");
  EXPECT_TRUE(page.current_meeting()->speaker_renames.empty());
  EXPECT_EQ(host.toasts, GetParam().toasts);
  EXPECT_EQ(page.mutation_jobs_in_flight(), 0);
  EXPECT_TRUE(patches().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Refusals, RenameRefusalTest,
    ::testing::Values(
        RenameRefusal{"Protected",
                      [](RecordingEditsHost& h) { h.authority = sealing::FieldAuthority::PROTECTED_AFFIRMED; },
                      {"Speaker names can't be changed on protected accounts yet."}},
        RenameRefusal{"Unresolved",
                      [](RecordingEditsHost& h) { h.authority = sealing::FieldAuthority::UNRESOLVED; },
                      {kRenameFailed}},
        RenameRefusal{"NoSettledRead", [](RecordingEditsHost& h) { h.authority.reset(); }, {kRenameFailed}},
        RenameRefusal{
            "SignedOut", [](RecordingEditsHost& h) { h.set_client(nullptr); }, {"Sign in to sync speaker names"}}),
    [](const ::testing::TestParamInfo<RenameRefusal>& info) { return std::string(info.param.name); });

TEST_F(MeetingEditsTest, ARenameTheServerRefusesIsRevertedAndNotStored) {
  for (const int status : {409, 500}) {
    SCOPED_TRACE(status);
    meeting::MeetingPage& page = open();
    host.toasts.clear();
    backend.fail("PATCH", "/v1/meetings/{id}", fb::Fault::problem(status, "refused"));
    page.transcript_view()->rename_speaker("Speaker 1");
    ASSERT_TRUE(wait_for_toast(kRenameFailed));
    EXPECT_TRUE(page.current_meeting()->speaker_renames.empty());
    EXPECT_TRUE(stored().speaker_renames.empty());
  }
}

TEST_F(MeetingEditsTest, ARenameTheServerTookButTheStoreCouldNotSaveIsRevertedAsFailed) {
  meeting::MeetingPage& page = open();
  store->fail_saves = true;
  page.transcript_view()->rename_speaker("Speaker 1");
  ASSERT_TRUE(wait_for_toast(kRenameFailed));
  store->fail_saves = false;
  ASSERT_EQ(patches().size(), 1u);
  EXPECT_TRUE(page.current_meeting()->speaker_renames.empty());
  EXPECT_TRUE(stored().speaker_renames.empty());
}

TEST_F(MeetingEditsTest, ARenameAnsweredAfterSignOutIsRevertedAndWritesNothing) {
  auto gate = std::make_shared<Gate>();
  backend.route("PATCH", "/v1/meetings/{id}", [gate](const fb::RouteRequest& request) {
    gate->wait_open();
    const std::string account = request.state.require_bearer(request);
    const auto updated = request.state.meetings().update(account, request.param("id"), fb::json_object_body(request));
    return fb::json_response(200, *updated);
  });
  meeting::MeetingPage& page = open();
  page.transcript_view()->rename_speaker("Speaker 1");
  ASSERT_TRUE(gate->wait_entered());
  sign_out();
  gate->open();
  ASSERT_TRUE(wait_for_edits());
  EXPECT_TRUE(page.current_meeting()->speaker_renames.empty());  // reverted
  EXPECT_TRUE(stored().speaker_renames.empty());                 // nothing written
  EXPECT_TRUE(host.toasts.empty());
  EXPECT_EQ(host.history_refreshes, 0);
}

TEST_F(MeetingEditsTest, ATitleAnsweredAfterSignOutWritesNothingAndShowsNothing) {
  auto gate = std::make_shared<Gate>();
  backend.route("PATCH", "/v1/meetings/{id}", [gate](const fb::RouteRequest& request) {
    gate->wait_open();
    const std::string account = request.state.require_bearer(request);
    const auto updated = request.state.meetings().update(account, request.param("id"), fb::json_object_body(request));
    return fb::json_response(200, *updated);
  });
  meeting::MeetingPage& page = open();
  type_title("After sign-out");
  ASSERT_TRUE(gate->wait_entered());
  sign_out();
  gate->open();
  ASSERT_TRUE(wait_for_edits());
  EXPECT_EQ(stored().title, "Budget review");
  EXPECT_EQ(page.current_meeting()->title, "Budget review");
  EXPECT_TRUE(host.toasts.empty());
}

}  // namespace
}  // namespace elvarin::ui
