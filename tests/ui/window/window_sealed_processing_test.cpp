// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
// A protected account's recording through the real window over the fake
// backend: the zero-access account goes through first-run protection, is
// admitted, records and stops; the meeting is processed from the server's
// sealed transcript and notes, saved sealed and shown, and the service
// holds only envelopes of its transcript, notes and title.
#include <QPushButton>
#include <QTextBrowser>
#include <algorithm>
#include <string>
#include <vector>

#include "core/copy/copy.h"
#include "sealed_processing_fixture.h"
#include "support/fake_backend/content_store.h"
#include "support/fake_backend/meeting_store.h"
#include "support/fake_backend/sealed_content_routes.h"
#include "ui/meeting/meeting_page.h"
#include "ui/meeting/notes_view.h"
#include "ui/meeting/transcript_view.h"
#include "ui/protection/custody_status_view.h"
#include "ui/settings/settings_view.h"
#include "ui/window/protection/custody_status_part.h"

namespace elvarin::ui {
namespace {

using namespace sealed_testing;

// Texts a reader could take for plaintext of the meeting.
const std::vector<std::string> kPlaintextTraces = {"Hello everyone.", "A short meeting.", "Greetings",
                                                   "Send the agenda"};

bool is_envelope(const core::json::Value& value) {
  return value.is_object() && value.contains("ctx") && value.contains("ct") && value.contains("recipients") &&
         value.at("ctx").value("v", 0) == 2;
}

bool carries_plaintext(const std::string& text) {
  return std::any_of(kPlaintextTraces.begin(), kPlaintextTraces.end(),
                     [&](const std::string& trace) { return text.find(trace) != std::string::npos; });
}

TEST_F(WindowSealedProcessingTest, AProtectedAccountsRecordingIsProcessedSealedAndTheServiceHoldsOnlyEnvelopes) {
  MainWindow& window = build_window(gate_options());
  window.show();
  wire_live_captions(window);
  protect_zero_access_account(window);
  if (HasFatalFailure()) return;
  window.show_page(MainWindow::kPageRecord);
  ASSERT_TRUE(window.record_page()->record_button()->isEnabled());
  ASSERT_TRUE(record_and_process(window)) << window.record_page()->status_label()->text().toStdString();

  // Saved on this device as a sealed meeting, whole.
  const std::vector<core::Meeting> saved = store().list();
  ASSERT_EQ(saved.size(), 1u);
  const std::string id = saved.front().id;
  const std::optional<core::Meeting> meeting = store().get(id);
  ASSERT_TRUE(meeting.has_value());
  EXPECT_EQ(meeting->representation, "sealed");
  ASSERT_FALSE(meeting->transcript.segments.empty());
  EXPECT_EQ(meeting->transcript.segments.front().text, "Hello everyone.");
  ASSERT_TRUE(meeting->notes.has_value());
  EXPECT_EQ(meeting->notes->summary, "A short meeting.");
  EXPECT_EQ(meeting->title, "Greetings");

  // Readable in the window.
  window.open_meeting(*meeting);
  ASSERT_NE(window.meeting_page()->current_meeting(), nullptr);
  EXPECT_EQ(window.meeting_page()->current_meeting()->id, id);
  const auto& turns = window.meeting_page()->transcript_view()->turns();
  ASSERT_FALSE(turns.empty());
  EXPECT_EQ(turns.front().text, "Hello everyone.");
  EXPECT_TRUE(window.meeting_page()->notes_view()->showing_notes());
  EXPECT_NE(window.meeting_page()->notes_view()->document()->toPlainText().toStdString().find("A short meeting."),
            std::string::npos);

  // The service holds envelopes of the transcript, notes and title, and
  // nothing of them in the clear.
  auto& sealed = test_support::fake_backend::sealed_content(backend_.state());
  for (const char* obj : {"transcript", "notes", "title"}) {
    const std::optional<core::json::Value> envelope = sealed.sealed_object(AccountStore::kZeroAccessId, id, obj);
    ASSERT_TRUE(envelope.has_value()) << obj;
    EXPECT_TRUE(is_envelope(*envelope)) << obj;
    EXPECT_FALSE(carries_plaintext(envelope->dump())) << obj;
  }
  EXPECT_FALSE(backend_.state().content().transcript(AccountStore::kZeroAccessId, id).has_value());
  EXPECT_FALSE(backend_.state().content().notes(AccountStore::kZeroAccessId, id).has_value());
  const std::optional<core::json::Value> server_meeting =
      backend_.state().meetings().find(AccountStore::kZeroAccessId, id);
  ASSERT_TRUE(server_meeting.has_value());
  EXPECT_TRUE(server_meeting->at("title").is_null());
  for (const auto& request : backend_.requests()) {
    if (request.path().rfind("/v1/meetings", 0) != 0 || request.method == "GET") continue;
    EXPECT_FALSE(carries_plaintext(request.body)) << request.method << " " << request.path();
  }
  EXPECT_FALSE(window.sync().last_sync_failure().has_value());
}

// After first-run protection, Settings' recovery-words page confirms the
// key this device holds: its words can be shown again from there.
TEST_F(WindowComposedSealedGateTest, AfterFirstRunTheRecoveryWordsPageShowsTheKeyCurrent) {
  MainWindow& window = build_window(gate_options());
  window.show();
  protect_through_composed_gate(window);
  if (HasFatalFailure()) return;
  window.show_page(MainWindow::kPageSettings);
  QPushButton* row = nullptr;
  for (QPushButton* button : window.settings_view()->findChildren<QPushButton*>()) {
    if (button->accessibleName() == QString::fromUtf8(core::copy_for("custody.screen.navigation.label").data())) {
      row = button;
    }
  }
  ASSERT_NE(row, nullptr);
  row->click();
  auto& status = dynamic_cast<CustodyStatusPage&>(host_->parts().status);
  ASSERT_NE(status.view(), nullptr);
  ASSERT_TRUE(pump_until([&] {
    return status.view()->presentation().state() != custody::PresentationState::CHECKING && !status.view()->busy();
  }));
  EXPECT_EQ(status.view()->presentation().state(), custody::PresentationState::CURRENT)
      << custody::to_token(status.view()->presentation().state()) << " "
      << (status.view()->presentation().reason() ? static_cast<int>(*status.view()->presentation().reason()) : -1);
}

TEST_F(WindowComposedSealedGateTest, HoldsTheZeroAccessAccountUntilProtectedThenAdmitsItAndProcessesItsRecording) {
  MainWindow& window = build_window(gate_options());
  window.show();
  wire_live_captions(window);
  protect_through_composed_gate(window);
  if (HasFatalFailure()) return;

  window.show_page(MainWindow::kPageRecord);
  ASSERT_TRUE(window.record_page()->record_button()->isEnabled());
  ASSERT_TRUE(record_and_process(window)) << window.record_page()->status_label()->text().toStdString();
  const std::vector<core::Meeting> saved = store().list();
  ASSERT_EQ(saved.size(), 1u);
  EXPECT_EQ(saved.front().representation, "sealed");
  EXPECT_TRUE(test_support::fake_backend::sealed_content(backend_.state())
                  .sealed_object(AccountStore::kZeroAccessId, saved.front().id, "transcript")
                  .has_value());
}

}  // namespace
}  // namespace elvarin::ui
