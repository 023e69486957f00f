// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
// Call detection and the recording overlay as the window holds them: the
// detection timer's scans, the offer's answer reaching the normal recording
// start, the real prompt box, the overlay's Stop and its deletion at quit.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QTest>

#include "ui/record/recording_overlay.h"
#include "ui/window/detection/meeting_detection_controller.h"
#include "ui/window/meeting_detection_fixture.h"
#include "ui/window/sign_in/sign_in_dialog.h"
#include "ui/window/sign_in_fixture.h"
#include "ui/window/window_fixture.h"
#include "ui_kit/widgets/icon_widgets.h"

namespace elvarin::ui {
namespace {

constexpr int kWaitMs = 10'000;

class MainWindowMeetingDetectionTest : public WindowFixture {
 protected:
  MainWindow& build_detecting() {
    MainWindowOptions window_options = options();
    window_options.meeting_scanner = scanner_;
    window_options.call_prompt = [this] { return std::make_unique<RecordedPrompt>(prompt_); };
    window_options.sign_in_prompts = [this] {
      auto prompts = std::make_unique<ScriptedPrompts>();
      // The dialog is rejected: nobody signs in.
      prompts->dialog_script = [this](SignInDialog&) { ++sign_in_dialogs_; };
      return std::unique_ptr<SignInPrompts>(std::move(prompts));
    };
    MainWindow& window = build(std::move(window_options));
    QObject::connect(&window.meeting_detection(), &MeetingDetectionController::scan_handled, [this] { ++handled_; });
    return window;
  }

  // One tick of the window's detection timer, its scan run to its end.
  void tick(std::vector<pipeline::MeetingCandidate> seen) {
    scanner_->push(std::move(seen));
    const int before = handled_;
    timers_.timers.at("meeting_detection")->fire();
    MeetingDetectionController& detection = window_->meeting_detection();
    ASSERT_TRUE(QTest::qWaitFor([&] { return handled_ > before && !detection.scan_in_flight(); }, kWaitMs));
  }

  std::shared_ptr<ScriptedScanner> scanner_ = std::make_shared<ScriptedScanner>();
  PromptLog prompt_;
  int handled_ = 0;
  int sign_in_dialogs_ = 0;
};

TEST_F(MainWindowMeetingDetectionTest, StartTranscribingGoesThroughTheNormalRecordingStart) {
  MainWindow& window = build_detecting();
  ASSERT_TRUE(timers_.timers.at("meeting_detection")->active());
  const pipeline::MeetingCandidate zoom = candidate("zoom", 77);
  tick({zoom});
  EXPECT_TRUE(prompt_.opened.empty());
  tick({zoom});
  ASSERT_EQ(prompt_.opened, std::vector<std::string>{"Zoom"});
  EXPECT_EQ(sign_in_dialogs_, 0);

  prompt_.answer(true);
  EXPECT_TRUE(window.isVisible());
  // The start runs on the next turn with every gate of the record button:
  // signed out, it asks for a sign-in and records nothing.
  ASSERT_TRUE(QTest::qWaitFor([&] { return sign_in_dialogs_ == 1; }, kWaitMs));
  EXPECT_FALSE(window.recording());
}

TEST_F(MainWindowMeetingDetectionTest, TurningDetectionOffStopsTheTimerAndClosesTheOffer) {
  MainWindow& window = build_detecting();
  const pipeline::MeetingCandidate teams = candidate("teams", 5);
  tick({teams});
  tick({teams});
  ASSERT_TRUE(window.meeting_detection().prompt_open());
  config_.meeting_detection_enabled = false;
  window.set_meeting_detection_enabled(false);
  EXPECT_FALSE(timers_.timers.at("meeting_detection")->active());
  EXPECT_FALSE(window.meeting_detection().prompt_open());
  EXPECT_EQ(prompt_.closed, 1);
}

TEST_F(MainWindowMeetingDetectionTest, TheAcceptedQuitClosesTheOfferAndDeletesTheOverlay) {
  MainWindow& window = build_detecting();
  QPointer<RecordingOverlay> overlay = window.recording_overlay();
  ASSERT_TRUE(overlay);
  EXPECT_TRUE(overlay->isWindow());
  EXPECT_FALSE(overlay->isVisible());
  const pipeline::MeetingCandidate webex = candidate("webex", 6);
  tick({webex});
  tick({webex});
  ASSERT_TRUE(window.meeting_detection().prompt_open());

  window.quit_controller().begin_accepted_quit();
  EXPECT_FALSE(window.meeting_detection().prompt_open());
  EXPECT_EQ(prompt_.closed, 1);
  ASSERT_TRUE(QTest::qWaitFor(
      [&] {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        return overlay.isNull();
      },
      kWaitMs));
  // A tick after the quit began scans nothing.
  const int calls = scanner_->calls();
  timers_.timers.at("meeting_detection")->fire();
  EXPECT_FALSE(window.meeting_detection().scan_in_flight());
  EXPECT_EQ(scanner_->calls(), calls);
}

TEST_F(MainWindowMeetingDetectionTest, TheOverlaysStopWithoutARecordingOnlyBringsTheWindowForward) {
  MainWindow& window = build_detecting();
  ASSERT_FALSE(window.isVisible());
  window.recording_overlay()->stop_button->click();
  EXPECT_TRUE(window.isVisible());
  EXPECT_FALSE(window.recording());
  EXPECT_EQ(sign_in_dialogs_, 0);
}

TEST(MessageBoxCallPrompt, AnAlwaysOnTopBoxThatAnswersOnceAndClosesQuietly) {
  ui_app();
  const auto open_box = [] {
    QMessageBox* found = nullptr;
    for (QWidget* widget : QApplication::topLevelWidgets()) {
      auto* box = qobject_cast<QMessageBox*>(widget);
      if (box && box->isVisible()) found = box;
    }
    return found;
  };
  const auto button = [](QMessageBox& box, const QString& text) -> QAbstractButton* {
    for (QAbstractButton* b : box.buttons()) {
      if (b->text() == text) return b;
    }
    return nullptr;
  };
  const struct {
    const char* name;
    const char* click;  // null: the box is closed
    std::vector<bool> answers;
  } cases[] = {
      {"start", "Start Transcribing", {true}},
      {"not now", "Not Now", {false}},
      {"closed", nullptr, {false}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<CallPrompt> prompt = make_message_box_call_prompt();
    std::vector<bool> answers;
    prompt->open("Zoom", [&](bool start) { answers.push_back(start); });
    QMessageBox* box = open_box();
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->parent(), nullptr);
    EXPECT_EQ(box->windowTitle(), QStringLiteral("Call Detected"));
    EXPECT_EQ(box->text(), QStringLiteral("Zoom Call Detected"));
    EXPECT_EQ(box->textFormat(), Qt::PlainText);
    EXPECT_NE(box->findChild<QLabel*>(QStringLiteral("DialogTitle")), nullptr);
    EXPECT_EQ(box->accessibleName(), QStringLiteral("Zoom call detected"));
    EXPECT_TRUE(box->windowFlags() & Qt::WindowStaysOnTopHint);
    EXPECT_FALSE(box->isModal());
    ASSERT_NE(box->defaultButton(), nullptr);
    EXPECT_EQ(box->defaultButton()->text(), QStringLiteral("Start Transcribing"));
    if (c.click) {
      QAbstractButton* b = button(*box, QString::fromUtf8(c.click));
      ASSERT_NE(b, nullptr);
      b->click();
    } else {
      box->close();
    }
    EXPECT_EQ(answers, c.answers);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }

  // Closed by the window: gone, and no answer.
  std::unique_ptr<CallPrompt> prompt = make_message_box_call_prompt();
  int answered = 0;
  prompt->open("Webex", [&](bool) { ++answered; });
  ASSERT_NE(open_box(), nullptr);
  prompt->close();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_EQ(open_box(), nullptr);
  EXPECT_EQ(answered, 0);
}

}  // namespace
}  // namespace elvarin::ui
