// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include <gtest/gtest.h>

#include <QAccessible>
#include <QAccessibleValueInterface>
#include <QKeyEvent>
#include <QLabel>
#include <QSignalSpy>

#include "ui_kit/widgets/level_meter.h"
#include "ui_kit/widgets/processing_steps.h"
#include "ui_kit/widgets/record_button.h"
#include "ui_test_app.h"

namespace elvarin::ui {
namespace {

class RecordingWidgetsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    install_fake_appearance();
    apply_theme(ui_app(), config_with_theme("light"));
  }
};

enum class Look { kIdle, kRecording, kInterrupted };

Look look_of(const RecordButton& button) {
  if (!button.is_recording()) return Look::kIdle;
  return button.is_interrupted() ? Look::kInterrupted : Look::kRecording;
}

void put(RecordButton& button, Look look) {
  button.set_recording(look != Look::kIdle);
  button.set_interrupted(look == Look::kInterrupted);
}

TEST_F(RecordingWidgetsTest, RecordButtonTransitions) {
  struct Case {
    Look from;
    bool recording_call;  // set_recording, else set_interrupted
    bool flag;
    Look to;
  };
  const Case cases[] = {
      {Look::kIdle, true, true, Look::kRecording},
      {Look::kRecording, true, false, Look::kIdle},
      {Look::kRecording, false, true, Look::kInterrupted},
      {Look::kInterrupted, false, false, Look::kRecording},
      {Look::kInterrupted, true, false, Look::kIdle},
      {Look::kInterrupted, true, true, Look::kInterrupted},
      {Look::kIdle, false, true, Look::kIdle},
      {Look::kRecording, true, true, Look::kRecording},
  };
  const char* names[] = {"Start transcribing", "Stop transcribing", "Resume transcribing"};
  for (const Case& c : cases) {
    RecordButton button;
    put(button, c.from);
    if (c.recording_call) {
      button.set_recording(c.flag);
    } else {
      button.set_interrupted(c.flag);
    }
    const int to = static_cast<int>(c.to);
    EXPECT_EQ(look_of(button), c.to) << static_cast<int>(c.from) << "->" << to;
    EXPECT_EQ(button.accessibleName(), QString::fromLatin1(names[to]));
    EXPECT_EQ(button.toolTip(), button.accessibleName());
    // The pulse runs only while recording; a settled button runs no animation.
    EXPECT_EQ(button.animating(), c.to == Look::kRecording);
    if (c.to != Look::kRecording) {
      EXPECT_EQ(button.pulse(), 0.0);
    }
  }
}

TEST_F(RecordingWidgetsTest, RecordButtonPaintsEachState) {
  RecordButton button;
  EXPECT_EQ(button.size(), QSize(120, 120));
  const QPoint inside(60 - 40, 60);  // in the circle, clear of the glyph
  EXPECT_EQ(pixel_at(button, inside), token_colour("light", Token::accent));
  button.set_recording(true);
  EXPECT_EQ(pixel_at(button, inside), token_colour("light", Token::recording));
  EXPECT_EQ(pixel_at(button, {60, 60}), QColor("#FFFFFF"));  // the stop square
  apply_theme(ui_app(), config_with_theme("dark"));
  EXPECT_EQ(pixel_at(button, inside), token_colour("dark", Token::recording));
  apply_theme(ui_app(), config_with_theme("light"));
}

TEST_F(RecordingWidgetsTest, RecordButtonClicksOnKeyPress) {
  RecordButton button;
  QSignalSpy clicked(&button, &QAbstractButton::clicked);
  for (int key : {Qt::Key_Space, Qt::Key_Return, Qt::Key_Enter, Qt::Key_A}) {
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
    QApplication::sendEvent(&button, &press);
  }
  EXPECT_EQ(clicked.count(), 3);
}

// Holding a key sends one press and then auto-repeated ones, each followed by
// an auto-repeated release: the hold is one click, not start, stop, start.
TEST_F(RecordingWidgetsTest, RecordButtonClicksOnceForAHeldKey) {
  for (int key : {Qt::Key_Space, Qt::Key_Return, Qt::Key_Enter}) {
    RecordButton button;
    QSignalSpy clicked(&button, &QAbstractButton::clicked);
    QObject::connect(&button, &QAbstractButton::clicked, &button,
                     [&button] { button.set_recording(!button.is_recording()); });
    QKeyEvent first(QEvent::KeyPress, key, Qt::NoModifier);
    QApplication::sendEvent(&button, &first);
    for (int repeat = 0; repeat < 5; ++repeat) {
      QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier, QString(), /*autorep=*/true);
      QApplication::sendEvent(&button, &release);
      QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, QString(), /*autorep=*/true);
      QApplication::sendEvent(&button, &press);
    }
    QKeyEvent last(QEvent::KeyRelease, key, Qt::NoModifier);
    QApplication::sendEvent(&button, &last);
    EXPECT_EQ(clicked.count(), 1) << key;
    EXPECT_TRUE(button.is_recording()) << key;
  }
}

TEST_F(RecordingWidgetsTest, MeterEasesAndStopsItsTimer) {
  LevelMeter meter(QStringLiteral("You"));
  EXPECT_EQ(meter.accessibleName(), QStringLiteral("You level"));
  meter.set_level(1.0);
  EXPECT_TRUE(meter.easing());
  int ticks = 0;
  while (meter.displayed() != 1.0 && ticks < 100) {
    meter.tick();
    ++ticks;
  }
  EXPECT_EQ(ticks, 11);
  EXPECT_TRUE(meter.easing());
  meter.tick();
  EXPECT_FALSE(meter.easing());

  meter.set_level(0.0);
  ticks = 0;
  while (meter.displayed() != 0.0 && ticks < 100) {
    meter.tick();
    ++ticks;
  }
  EXPECT_EQ(ticks, 26);
  meter.tick();
  EXPECT_FALSE(meter.easing());
}

TEST_F(RecordingWidgetsTest, MeterClampsResetsAndStopsWhenHidden) {
  LevelMeter meter(QStringLiteral("System Audio"), "warning");
  meter.set_level(-0.5);
  EXPECT_EQ(meter.target(), 0.0);
  EXPECT_FALSE(meter.easing());
  meter.set_level(3.0);
  EXPECT_EQ(meter.target(), 1.0);
  meter.tick();
  meter.reset();
  EXPECT_EQ(meter.displayed(), 0.0);
  EXPECT_FALSE(meter.easing());
  meter.show();
  EXPECT_TRUE(meter.easing());
  meter.hide();
  EXPECT_FALSE(meter.easing());
  EXPECT_EQ(LevelMeter(QStringLiteral("x"), "privacy").role(), "accent");
}

// What a screen reader reads of a meter: its name and the displayed level.
TEST_F(RecordingWidgetsTest, MeterReadsItsLevelAsAnAccessibleValue) {
  LevelMeter meter(QStringLiteral("You"));
  QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(&meter);
  ASSERT_NE(accessible, nullptr);
  EXPECT_EQ(accessible->text(QAccessible::Name), QStringLiteral("You level"));
  QAccessibleValueInterface* value = accessible->valueInterface();
  ASSERT_NE(value, nullptr);
  EXPECT_EQ(value->minimumValue().toInt(), 0);
  EXPECT_EQ(value->maximumValue().toInt(), 100);
  EXPECT_EQ(value->currentValue().toInt(), 0);

  meter.set_level(0.5);
  for (int tick = 0; tick < 100 && meter.displayed() != 0.5; ++tick) meter.tick();
  ASSERT_EQ(meter.displayed(), 0.5);
  EXPECT_EQ(value->currentValue().toInt(), 50);
  EXPECT_EQ(accessible->text(QAccessible::Value), QStringLiteral("50%"));
  meter.reset();
  EXPECT_EQ(value->currentValue().toInt(), 0);
}

TEST(MeterSegmentsTest, LitPartlyLitAndTrack) {
  auto lit_count = [](double level) {
    int count = 0;
    for (int i = 0; i < LevelMeter::kSegments; ++i) count += LevelMeter::segment(i, level).lit ? 1 : 0;
    return count;
  };
  EXPECT_EQ(lit_count(0.5), 11);
  EXPECT_EQ(LevelMeter::segment(10, 0.5).opacity, 1.0);
  EXPECT_EQ(lit_count(0.52), 12);
  EXPECT_NEAR(LevelMeter::segment(11, 0.52).opacity, 0.44, 1e-9);
  EXPECT_EQ(LevelMeter::segment(0, 0.001).opacity, 0.15);
  EXPECT_EQ(lit_count(0.0), 0);
  EXPECT_LE(LevelMeter::segment_width(63), 0.0);
  EXPECT_GT(LevelMeter::segment_width(64), 0.0);
}

TEST_F(RecordingWidgetsTest, MeterStripPaintsRoleAndTrack) {
  LevelMeter meter(QStringLiteral("System Audio"), "warning");
  meter.resize(300, 40);
  meter.show();
  meter.set_level(0.5);
  for (int i = 0; i < 20; ++i) meter.tick();
  EXPECT_EQ(pixel_at(*meter.bars, {5, 8}), token_colour("light", Token::warning));
  EXPECT_EQ(pixel_at(*meter.bars, {meter.bars->width() - 5, 8}), token_colour("light", Token::surfaceAlt));
  meter.hide();
}

std::vector<StepState> states(const ProcessingSteps& steps) {
  std::vector<StepState> result;
  for (int i = 0; i < steps.count(); ++i) result.push_back(steps.state_of(i));
  return result;
}

TEST_F(RecordingWidgetsTest, StepsAdvanceCompleteAndFail) {
  using S = StepState;
  ProcessingSteps steps;
  ASSERT_EQ(steps.count(), 4);
  EXPECT_EQ(steps.label(3)->text(), QStringLiteral("Saving (Encrypted)"));
  EXPECT_FALSE(steps.spinning());
  steps.fail();
  EXPECT_EQ(states(steps), (std::vector{S::kPending, S::kPending, S::kPending, S::kPending}));

  steps.start();
  steps.advance_to(7);
  EXPECT_EQ(states(steps), (std::vector{S::kDone, S::kDone, S::kDone, S::kActive}));
  steps.start();
  steps.advance_to(-2);
  EXPECT_EQ(states(steps), (std::vector{S::kActive, S::kPending, S::kPending, S::kPending}));
  EXPECT_TRUE(steps.spinning());

  steps.advance_to(2);
  steps.fail();
  EXPECT_EQ(states(steps), (std::vector{S::kDone, S::kDone, S::kFailed, S::kPending}));
  EXPECT_FALSE(steps.spinning());
  EXPECT_EQ(steps.label(2)->property("stepState").toString(), QStringLiteral("failed"));
  EXPECT_EQ(steps.icon(2)->state(), S::kFailed);

  steps.start();
  steps.complete();
  EXPECT_EQ(states(steps), (std::vector{S::kDone, S::kDone, S::kDone, S::kDone}));
  EXPECT_FALSE(steps.spinning());
}

QString accessible_text(QWidget* widget, QAccessible::Text text) {
  QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(widget);
  return accessible != nullptr ? accessible->text(text) : QStringLiteral("<no interface>");
}

// Only the icons draw a step's state: a screen reader must get it in words,
// so a failed step never reads like a pending one.
TEST_F(RecordingWidgetsTest, StepsTellTheirStateToScreenReaders) {
  ProcessingSteps steps;
  const auto read = [&steps] {
    std::vector<std::string> said;
    for (int i = 0; i < steps.count(); ++i) {
      said.push_back(accessible_text(steps.label(i), QAccessible::Name).toStdString() + ": " +
                     accessible_text(steps.label(i), QAccessible::Description).toStdString() + " / " +
                     accessible_text(steps.icon(i), QAccessible::Name).toStdString());
    }
    return said;
  };
  EXPECT_EQ(read(),
            (std::vector<std::string>{"Transcribing: Pending / Pending", "Identifying Speakers: Pending / Pending",
                                      "Writing Notes: Pending / Pending", "Saving (Encrypted): Pending / Pending"}));
  steps.start();
  steps.advance_to(2);
  EXPECT_EQ(read()[1], "Identifying Speakers: Done / Done");
  EXPECT_EQ(read()[2], "Writing Notes: In progress / In progress");
  steps.fail();
  EXPECT_EQ(read(),
            (std::vector<std::string>{"Transcribing: Done / Done", "Identifying Speakers: Done / Done",
                                      "Writing Notes: Failed / Failed", "Saving (Encrypted): Pending / Pending"}));
}

TEST_F(RecordingWidgetsTest, SpinnerTurnsNineDegreesATick) {
  ProcessingSteps steps({QStringLiteral("One")});
  ASSERT_EQ(steps.count(), 1);
  steps.start();
  for (int i = 0; i < 41; ++i) steps.tick();
  EXPECT_EQ(steps.spinner_angle(), 9);
  EXPECT_EQ(ProcessingSteps(QStringList{}).count(), 4);
}

TEST_F(RecordingWidgetsTest, StepIconsPaintTheirState) {
  ProcessingSteps steps;
  steps.resize(360, 220);
  steps.show();
  steps.start();
  steps.advance_to(1);
  steps.fail(2);
  EXPECT_EQ(pixel_at(*steps.icon(0), {4, 10}), token_colour("light", Token::success));
  EXPECT_EQ(pixel_at(*steps.icon(3), {10, 2}).rgb() & 0xFFFFFF, token_colour("light", Token::border).rgb() & 0xFFFFFF);
}

}  // namespace
}  // namespace elvarin::ui
