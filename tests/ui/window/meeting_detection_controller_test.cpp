// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
// Call detection over a scripted scanner and a host and prompt that record
// what they were asked: debouncing into one offer, the single scan in
// flight, the gates that hold an offer back, and the prompt's answers.
#include "ui/window/detection/meeting_detection_controller.h"

#include <gtest/gtest.h>

#include <QTest>
#include <string>
#include <vector>

#include "ui/window/meeting_detection_fixture.h"
#include "ui_kit/ui_test_app.h"

namespace elvarin::ui {
namespace {

constexpr int kWaitMs = 10'000;

class OpenHost final : public MeetingDetectionHost {
 public:
  bool protection_gate_open() override { return gate_open; }
  bool protection_read_only() override { return read_only; }
  bool shutdown_in_progress() override { return shutdown; }
  bool update_launch_in_progress() override { return update_launch; }
  bool detection_enabled() override { return enabled; }
  bool detection_allowed() override { return allowed; }
  bool capture_busy() override { return busy; }
  bool account_boundary_busy() override { return boundary_busy; }
  bool content_blocked() override { return blocked; }
  void show_main_window() override { ++shown; }
  bool recording() override { return is_recording; }
  void refresh_capture_status_caption() override { ++captions; }
  void start_capture_for_call(const std::string& name) override { starts.push_back(name); }

  bool gate_open = true;
  bool read_only = false;
  bool shutdown = false;
  bool update_launch = false;
  bool enabled = true;
  bool allowed = true;
  bool busy = false;
  bool boundary_busy = false;
  bool blocked = false;
  bool is_recording = false;
  int shown = 0;
  int captions = 0;
  std::vector<std::string> starts;
};

class FlagTimer final : public WindowTimer {
 public:
  void start() override { running = true; }
  void stop() override { running = false; }
  bool active() const override { return running; }
  std::chrono::milliseconds interval() const override { return MeetingDetectionController::kPollInterval; }
  bool running = false;
};

class MeetingDetectionControllerTest : public ::testing::Test {
 protected:
  MeetingDetectionControllerTest() { ui_app(); }

  MeetingDetectionController& controller(bool available = true) {
    if (!controller_) {
      controller_ = std::make_unique<MeetingDetectionController>(host_, scanner_, debouncer_, &timer_,
                                                                 std::make_unique<RecordedPrompt>(prompt_), available);
      QObject::connect(controller_.get(), &MeetingDetectionController::scan_handled, [this] { ++handled_; });
    }
    return *controller_;
  }

  // One tick whose scan runs to its end and whose result was taken.
  void poll_once(std::vector<pipeline::MeetingCandidate> seen = {}) {
    scanner_->push(std::move(seen));
    const int before = handled_;
    controller().poll();
    ASSERT_TRUE(controller().scan_in_flight());
    ASSERT_TRUE(QTest::qWaitFor([&] { return handled_ > before && !controller().scan_in_flight(); }, kWaitMs));
  }

  void answer(bool start) {
    ASSERT_TRUE(prompt_.answer);
    auto answered = std::move(prompt_.answer);
    prompt_.answer = nullptr;
    answered(start);
  }

  OpenHost host_;
  std::shared_ptr<ScriptedScanner> scanner_ = std::make_shared<ScriptedScanner>();
  pipeline::DetectionDebouncer debouncer_{2, 3};
  FlagTimer timer_;
  PromptLog prompt_;
  int handled_ = 0;
  std::unique_ptr<MeetingDetectionController> controller_;
};

TEST_F(MeetingDetectionControllerTest, TwoSightingsGiveOneOfferAndThreeMissesRearmIt) {
  const pipeline::MeetingCandidate zoom = candidate("zoom", 42);
  // Each step: whether the call is visible in that poll, and the offers
  // made so far. The answer "Not Now" follows every offer.
  const struct {
    bool seen;
    std::size_t offers;
  } steps[] = {
      {true, 0},  {true, 1},               // stable: offered once
      {true, 1},  {true, 1},               // still visible: not again
      {false, 1}, {false, 1}, {true, 1},   // two misses do not re-arm
      {false, 1}, {false, 1}, {false, 1},  // three misses in a row do
      {true, 1},  {true, 2},               // stable again: offered again
  };
  for (std::size_t i = 0; i < std::size(steps); ++i) {
    SCOPED_TRACE(i);
    poll_once(steps[i].seen ? std::vector{zoom} : std::vector<pipeline::MeetingCandidate>{});
    ASSERT_EQ(prompt_.opened.size(), steps[i].offers);
    if (prompt_.answer) answer(false);
    EXPECT_FALSE(controller().prompt_open());
  }
  EXPECT_EQ(prompt_.opened, (std::vector<std::string>{"Zoom", "Zoom"}));
  EXPECT_TRUE(host_.starts.empty());
  EXPECT_EQ(host_.shown, 0);
}

TEST_F(MeetingDetectionControllerTest, TwoCallsStableInOnePollOfferOnlyTheFirst) {
  const std::vector seen{candidate("teams", 7), candidate("google_meet", 8)};
  poll_once(seen);
  poll_once(seen);
  EXPECT_EQ(prompt_.opened, (std::vector<std::string>{"Microsoft Teams"}));
  answer(false);
  poll_once(seen);
  EXPECT_EQ(prompt_.opened.size(), 1u);
}

TEST_F(MeetingDetectionControllerTest, ASlowScanIsNeverJoinedByAnotherAndDelaysTheNext) {
  scanner_->hold();
  controller().poll();
  ASSERT_TRUE(QTest::qWaitFor([&] { return scanner_->calls() == 1; }, kWaitMs));
  for (int tick = 0; tick < 3; ++tick) controller().poll();
  EXPECT_TRUE(controller().scan_in_flight());
  scanner_->release();
  ASSERT_TRUE(QTest::qWaitFor([&] { return handled_ == 1 && !controller().scan_in_flight(); }, kWaitMs));
  // The ticks during the scan were dropped, not queued.
  EXPECT_EQ(scanner_->calls(), 1);
  poll_once();
  EXPECT_EQ(scanner_->calls(), 2);
}

// A poll every few seconds for as long as the program runs: the scans
// share one thread, off the GUI thread, instead of starting one each. Once
// the quit sweep ends that thread, a later poll starts another.
TEST_F(MeetingDetectionControllerTest, TheScansShareOneThreadUntilItIsEnded) {
  for (int tick = 0; tick < 3; ++tick) poll_once();
  QThread* const thread = controller().scan_thread();
  ASSERT_NE(thread, nullptr);
  EXPECT_TRUE(thread->isRunning());
  EXPECT_NE(thread, QThread::currentThread());
  EXPECT_EQ(scanner_->threads(), std::vector<QThread*>(3, thread));

  thread->requestInterruption();
  thread->quit();
  ASSERT_TRUE(QTest::qWaitFor([&] { return controller().scan_thread() == nullptr; }, kWaitMs));
  EXPECT_FALSE(controller().scan_in_flight());
  poll_once();
  ASSERT_NE(controller().scan_thread(), nullptr);
  EXPECT_TRUE(controller().scan_thread()->isRunning());
  EXPECT_EQ(scanner_->threads().back(), controller().scan_thread());
  EXPECT_EQ(scanner_->calls(), 4);
}

TEST_F(MeetingDetectionControllerTest, AFailingScannerNeverOffersAndPollingGoesOn) {
  scanner_->set_fail(true);
  for (int tick = 0; tick < 4; ++tick) poll_once({candidate("zoom", 1)});
  EXPECT_EQ(scanner_->calls(), 4);
  EXPECT_TRUE(prompt_.opened.empty());
}

TEST_F(MeetingDetectionControllerTest, AGateOrTheSettingStartsNoScan) {
  const struct {
    const char* name;
    bool OpenHost::*flag;
    bool value;
  } gates[] = {
      {"protection gate closed", &OpenHost::gate_open, false},
      {"read-only account", &OpenHost::read_only, true},
      {"shutdown", &OpenHost::shutdown, true},
      {"update launch", &OpenHost::update_launch, true},
      {"setting off", &OpenHost::enabled, false},
      {"policy forbids", &OpenHost::allowed, false},
  };
  for (const auto& gate : gates) {
    SCOPED_TRACE(gate.name);
    OpenHost open;
    host_ = open;
    host_.*gate.flag = gate.value;
    controller().poll();
    EXPECT_FALSE(controller().scan_in_flight());
  }
  EXPECT_EQ(scanner_->calls(), 0);
}

TEST_F(MeetingDetectionControllerTest, NoScanWhereDetectionIsUnavailable) {
  controller(false).set_enabled(true);
  EXPECT_FALSE(timer_.running);
  controller().poll();
  EXPECT_FALSE(controller().scan_in_flight());
  EXPECT_EQ(scanner_->calls(), 0);
}

TEST_F(MeetingDetectionControllerTest, AResultArrivingAfterDetectionWasTurnedOffIsIgnored) {
  const pipeline::MeetingCandidate zoom = candidate("zoom", 5);
  poll_once({zoom});
  scanner_->push({zoom});
  controller().poll();
  host_.enabled = false;
  controller().set_enabled(false);
  ASSERT_TRUE(QTest::qWaitFor([&] { return handled_ == 2 && !controller().scan_in_flight(); }, kWaitMs));
  EXPECT_TRUE(prompt_.opened.empty());
  // Nothing was remembered: turned on again, two new sightings are needed.
  host_.enabled = true;
  poll_once({zoom});
  EXPECT_TRUE(prompt_.opened.empty());
  poll_once({zoom});
  EXPECT_EQ(prompt_.opened.size(), 1u);
}

TEST_F(MeetingDetectionControllerTest, ACallThatBecameStableWhileBusyIsNotOfferedLater) {
  const struct {
    const char* name;
    bool OpenHost::*flag;
    bool value;
  } holds[] = {
      {"recording or processing", &OpenHost::busy, true},
      {"account boundary busy", &OpenHost::boundary_busy, true},
      {"content blocked", &OpenHost::blocked, true},
  };
  std::int64_t pid = 100;
  for (const auto& hold : holds) {
    SCOPED_TRACE(hold.name);
    const pipeline::MeetingCandidate call = candidate("webex", ++pid);
    host_.*hold.flag = hold.value;
    poll_once({call});
    poll_once({call});
    EXPECT_TRUE(prompt_.opened.empty());
    host_.*hold.flag = !hold.value;
    // Still visible after the hold ended: it already counts as offered.
    poll_once({call});
    poll_once({call});
    EXPECT_TRUE(prompt_.opened.empty());
  }
}

TEST_F(MeetingDetectionControllerTest, AnOpenPromptHoldsBackOtherCalls) {
  const pipeline::MeetingCandidate zoom = candidate("zoom", 1);
  const pipeline::MeetingCandidate teams = candidate("teams", 2);
  poll_once({zoom});
  poll_once({zoom, teams});
  ASSERT_EQ(prompt_.opened.size(), 1u);
  poll_once({zoom, teams});
  EXPECT_EQ(prompt_.opened.size(), 1u);
  EXPECT_TRUE(controller().prompt_open());
}

TEST_F(MeetingDetectionControllerTest, OnlyStartTranscribingStartsCaptureAndOnlyWhenNoneRuns) {
  const struct {
    const char* name;
    bool start;
    bool recording;
    int shown;
    int captions;
    std::vector<std::string> starts;
  } answers[] = {
      {"not now", false, false, 0, 0, {}},
      {"start", true, false, 1, 0, {"Zoom"}},
      {"start while recording", true, true, 1, 1, {}},
  };
  std::int64_t pid = 10;
  for (const auto& c : answers) {
    SCOPED_TRACE(c.name);
    host_.shown = host_.captions = 0;
    host_.starts.clear();
    host_.is_recording = c.recording;
    const pipeline::MeetingCandidate zoom = candidate("zoom", ++pid);
    poll_once({zoom});
    poll_once({zoom});
    answer(c.start);
    EXPECT_FALSE(controller().prompt_open());
    EXPECT_EQ(host_.shown, c.shown);
    EXPECT_EQ(host_.captions, c.captions);
    // Capture starts on the next turn of the event loop, never inside the answer.
    EXPECT_TRUE(host_.starts.empty());
    QCoreApplication::sendPostedEvents(controller_.get(), QEvent::MetaCall);
    EXPECT_EQ(host_.starts, c.starts);
  }
}

TEST_F(MeetingDetectionControllerTest, EnablingFollowsThePolicyAndTurningOffForgetsEverything) {
  const pipeline::MeetingCandidate zoom = candidate("zoom", 3);
  controller().set_enabled(true);
  EXPECT_TRUE(timer_.running);
  // Enabling polls once on the next turn of the event loop.
  ASSERT_TRUE(QTest::qWaitFor([&] { return handled_ == 1 && !controller().scan_in_flight(); }, kWaitMs));
  poll_once({zoom});
  poll_once({zoom});
  ASSERT_TRUE(controller().prompt_open());

  // The policy forbids it: enabling keeps the timer stopped and closes the offer.
  host_.allowed = false;
  controller().set_enabled(true);
  EXPECT_FALSE(timer_.running);
  EXPECT_FALSE(controller().prompt_open());
  EXPECT_EQ(prompt_.closed, 1);
  EXPECT_FALSE(prompt_.answer);

  // Allowed again: the forgotten call needs two new sightings.
  host_.allowed = true;
  controller().set_enabled(true);
  EXPECT_TRUE(timer_.running);
  ASSERT_TRUE(QTest::qWaitFor([&] { return handled_ == 4 && !controller().scan_in_flight(); }, kWaitMs));
  poll_once({zoom});
  EXPECT_EQ(prompt_.opened.size(), 1u);
  poll_once({zoom});
  EXPECT_EQ(prompt_.opened.size(), 2u);
}

TEST_F(MeetingDetectionControllerTest, ShutdownClosesTheOfferWithoutAnAnswer) {
  const pipeline::MeetingCandidate zoom = candidate("zoom", 9);
  poll_once({zoom});
  poll_once({zoom});
  ASSERT_TRUE(controller().prompt_open());
  controller().shutdown();
  EXPECT_FALSE(controller().prompt_open());
  EXPECT_EQ(prompt_.closed, 1);
  EXPECT_TRUE(host_.starts.empty());
}

TEST(DesktopMeetingScanner, OnlyANamedX11DisplayGivesAScanner) {
  EXPECT_EQ(desktop_meeting_scanner(nullptr), nullptr);
  EXPECT_EQ(desktop_meeting_scanner(""), nullptr);
  EXPECT_NE(desktop_meeting_scanner(":7"), nullptr);
}

TEST(CallPromptTexts, NameTheProviderOnly) {
  const struct {
    const char* display_name;
    const char* text;
    const char* accessible;
  } cases[] = {
      {"Zoom", "Zoom Call Detected", "Zoom call detected"},
      {"Microsoft Teams", "Microsoft Teams Call Detected", "Microsoft Teams call detected"},
      {"", "Meeting Call Detected", "Meeting call detected"},
  };
  for (const auto& c : cases) {
    const CallPromptTexts texts = call_prompt_texts(c.display_name);
    EXPECT_EQ(texts.window_title, QStringLiteral("Call Detected"));
    EXPECT_EQ(texts.text, QString::fromUtf8(c.text));
    EXPECT_EQ(texts.accessible_name, QString::fromUtf8(c.accessible));
    EXPECT_EQ(texts.accept, QStringLiteral("Start Transcribing"));
    EXPECT_EQ(texts.reject, QStringLiteral("Not Now"));
    EXPECT_EQ(texts.informative_text,
              QStringLiteral("Start transcribing? Elvarin records only after you choose Start. Make sure everyone "
                             "knows the call is being recorded."));
  }
}

}  // namespace
}  // namespace elvarin::ui
