// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "ui/window/recording/recording_controller.h"

#include <gtest/gtest.h>

#include <QFrame>
#include <QLabel>
#include <QPushButton>
#include <algorithm>

#include "ui/record/diagnostics.h"
#include "ui/window/recording/recording_billing.h"
#include "ui/window/recording_fixture.h"
#include "ui_kit/widgets/record_button.h"

namespace elvarin::ui {
namespace {

api::BillingState refused_billing() {
  api::BillingState billing;
  billing.can_start_session = false;
  billing.enforcement = "on";
  billing.used_minutes = 600;
  billing.allowance_minutes = 600;
  billing.purchasable = true;
  billing.period_end = "2025-03-05T00:00:00Z";
  return billing;
}

struct RefusalCase {
  const char* name;
  std::function<void(FakeRecordingHost&)> arrange;
  int actions;  // account actions the start reached
  friend void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.name; }
};

class StartRefusalTest : public RecordingControllerTest, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(StartRefusalTest, RefusesWithoutJournalOrDevice) {
  make_controller();
  GetParam().arrange(host_);
  controller_->start_capture();
  EXPECT_FALSE(controller_->recording());
  EXPECT_FALSE(controller_->starting_capture());
  EXPECT_EQ(host_.counts["action"], GetParam().actions);
  EXPECT_EQ(journal_count(), 0u);
  EXPECT_TRUE(capturer_ == nullptr || capturer_->calls().empty());
  EXPECT_FALSE(level_.active());
}

INSTANTIATE_TEST_SUITE_P(
    Gates, StartRefusalTest,
    ::testing::Values(
        RefusalCase{"ProtectionClosed", [](FakeRecordingHost& h) { h.gate_open = false; }, 0},
        RefusalCase{"ReadOnly", [](FakeRecordingHost& h) { h.read_only = true; }, 0},
        RefusalCase{"ContentBlocked", [](FakeRecordingHost& h) { h.blocked = true; }, 0},
        RefusalCase{"ShuttingDown", [](FakeRecordingHost& h) { h.shutdown = true; }, 0},
        RefusalCase{"SignInDeclined", [](FakeRecordingHost& h) { h.signed_in = false; }, 0},
        RefusalCase{"ParticipantsNotConfirmed", [](FakeRecordingHost& h) { h.notification_forced = true; }, 0},
        RefusalCase{"NoBinding", [](FakeRecordingHost& h) { h.binding.reset(); }, 0},
        RefusalCase{"BillingCancelled", [](FakeRecordingHost& h) { h.cancel_action_number = 1; }, 1},
        RefusalCase{"BillingRefused", [](FakeRecordingHost& h) { h.billing = [] { return refused_billing(); }; }, 1}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(RecordingControllerTest, BusyAccountActionNamesTheReasonInTheCaption) {
  make_controller();
  host_.action_in_flight = true;
  controller_->start_capture();
  EXPECT_EQ(status(), "Elvarin is busy because a sign-in is running.");
  EXPECT_EQ(host_.counts["action"], 0);
}

TEST_F(RecordingControllerTest, ASignInContinuesTheSameStartAndTheConfirmationIsJournaled) {
  make_controller();
  host_.signed_in = false;
  host_.login_succeeds = true;
  host_.notification_forced = true;
  host_.notification_confirmed = true;
  controller_->start_capture();
  ASSERT_TRUE(controller_->recording());
  EXPECT_EQ(host_.counts["login"], 1);
  EXPECT_TRUE(controller_->participant_notification_confirmed());
  EXPECT_TRUE(controller_->active_journal()->participant_notification_confirmed());
}

TEST_F(RecordingControllerTest, ASecondStartInsideTheSignInDialogOnlyRefreshesTheCaption) {
  make_controller();
  host_.signed_in = false;
  host_.login_succeeds = true;
  QString caption_inside;
  host_.during_login = [&] {
    controller_->start_capture();
    caption_inside = status();
  };
  controller_->start_capture();
  EXPECT_EQ(caption_inside, "Starting transcription…");
  EXPECT_EQ(host_.counts["login"], 1);
  EXPECT_TRUE(controller_->recording());
  EXPECT_EQ(journal_count(), 1u);
}

TEST_F(RecordingControllerTest, AShutdownThatBeganInsideTheSignInDialogEndsTheStart) {
  make_controller();
  host_.signed_in = false;
  host_.login_succeeds = true;
  host_.during_login = [&] { host_.shutdown = true; };
  controller_->start_capture();
  EXPECT_FALSE(controller_->recording());
  EXPECT_EQ(status(), "Elvarin is shutting down…");
  EXPECT_EQ(host_.counts["action"], 0);
}

TEST_F(RecordingControllerTest, BillingRefusalFillsTheCardAndStartsNothing) {
  make_controller();
  host_.billing = [] { return refused_billing(); };
  controller_->start_capture();
  EXPECT_FALSE(controller_->recording());
  EXPECT_FALSE(page_.billing_limit_card()->isHidden());
  EXPECT_EQ(page_.billing_limit_title()->text(), "Monthly minutes used");
  EXPECT_EQ(page_.billing_limit_label()->text().toStdString(),
            std::string(kBillingStartLimit) + " You can record again on March 5.");
  EXPECT_FALSE(page_.billing_plan_btn()->isHidden());
  EXPECT_EQ(host_.counts["record_page"], 1);
}

TEST_F(RecordingControllerTest, AFailedBillingReadStillStartsAndCommitsTheRecording) {
  make_controller();
  host_.billing = []() -> std::optional<api::BillingState> { throw core::RuntimeError("network down"); };
  controller_->start_capture();
  ASSERT_TRUE(controller_->recording());
  EXPECT_EQ(host_.titles, (std::vector<std::string>{"Starting Transcription…", "Starting Transcription…"}));
  EXPECT_EQ(journal_count(), 1u);
  EXPECT_TRUE(level_.active());
  EXPECT_TRUE(clock_.active());
  EXPECT_EQ(host_.counts["live_start"], 1);
  EXPECT_EQ(host_.tray_text, "Stop Transcribing");
  EXPECT_EQ(status().toStdString(), RecordingController::kRecordingStatus);
  EXPECT_EQ(page_.timer_label()->text(), "00:00:00");
  EXPECT_TRUE(page_.record_button()->is_recording());
  // The cleanup intent for the new meeting, with the journal's retention.
  ASSERT_TRUE(controller_->meeting_id());
  EXPECT_NE(queue_text().find(*controller_->meeting_id()), std::string::npos);
  EXPECT_EQ(controller_->active_journal()->meeting_id(), *controller_->meeting_id());
  EXPECT_EQ(capturer_->calls(), (std::vector<std::string>{"start", "started"}));
}

TEST_F(RecordingControllerTest, ADeviceFailureLeavesNoJournalAndShowsTheDeviceTextWithDetails) {
  configure = [](FakeCapturer& c) { c.fail_start = true; };
  make_controller();
  controller_->start_capture();
  EXPECT_FALSE(controller_->recording());
  EXPECT_EQ(journal_count(), 0u);
  EXPECT_EQ(error_text(), "Couldn't reach the microphone or system audio. Check your input devices, then try again.");
  EXPECT_NE(page_.error_details()->text().indexOf("The input device is gone."), -1);
  EXPECT_THROW(capturer_->mic()->length(), core::Error);  // no buffers held
  EXPECT_TRUE(queue_text().empty());
  // The card's actions follow it: Dismiss, as nothing is kept to retry.
  EXPECT_EQ(host_.counts["reconcile"], 1);
}

TEST_F(RecordingControllerTest, AFullDiskUnderTheJournalRefusesWithTheStorageText) {
  audio::JournalManagerOptions options;
  options.minimum_free_bytes = std::int64_t{1} << 60;
  make_controller(options);
  controller_->start_capture();
  EXPECT_FALSE(controller_->recording());
  EXPECT_EQ(error_text(),
            "Couldn't start crash-safe transcription. Check free disk space and Windows Credential Manager, then try "
            "again.");
  EXPECT_EQ(journal_count(), 0u);
  // No device was opened.
  const std::vector<std::string> calls = capturer_->calls();
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "start"), 0);
}

TEST_F(RecordingControllerTest, CancelDuringStartWaitsForTheStartThenClosesTheDeviceAndDiscardsTheJournal) {
  auto gate = std::make_shared<DeviceGate>();
  configure = [gate](FakeCapturer& c) { c.start_gate = gate; };
  make_controller();
  host_.cancel_action_number = 2;  // the device start's dialog
  controller_->start_capture();
  EXPECT_FALSE(controller_->recording());
  EXPECT_TRUE(controller_->worker_busy());
  // A second start waits for the clean-up.
  controller_->start_capture();
  EXPECT_EQ(host_.counts["action"], 2);
  EXPECT_EQ(status(), "Starting transcription…");
  gate->open();
  ASSERT_TRUE(wait_until([&] { return !controller_->worker_busy(); }));
  host_.cancelled_work.join();
  EXPECT_EQ(capturer_->calls(), (std::vector<std::string>{"start", "started", "stop"}));
  EXPECT_FALSE(capturer_->running());
  EXPECT_EQ(journal_count(), 0u);
  EXPECT_TRUE(page_.error_card()->isHidden());
}

}  // namespace
}  // namespace elvarin::ui
