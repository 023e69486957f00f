// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "ui/record/recording_overlay.h"

#include <gtest/gtest.h>

#include <QAccessible>
#include <QCloseEvent>
#include <QGuiApplication>
#include <QImage>
#include <QLabel>
#include <QMouseEvent>
#include <QScreen>
#include <QSignalSpy>
#include <algorithm>
#include <cmath>
#include <limits>

#include "ui/record/overlay_parts.h"
#include "ui/record/waveform.h"
#include "ui_kit/ui_test_app.h"
#include "ui_kit/widgets/icon_widgets.h"

namespace elvarin::ui {
namespace {

TEST(WaveformAmplitudeTest, LouderChannelTimesFourCappedThenRooted) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    double mic;
    double system;
    double amplitude;
  };
  const Case cases[] = {
      {0.25, 0.0, 1.0},  {0.9, 0.0, 1.0}, {0.01, 0.0, 0.2}, {0.0, 0.01, 0.2}, {0.0625, 0.01, 0.5},
      {-1.0, -0.5, 0.0}, {0.0, 0.0, 0.0}, {nan, 0.01, 0.2}, {nan, nan, 0.0},  {inf, 0.0, 1.0},
  };
  for (const Case& c : cases) {
    EXPECT_NEAR(waveform_amplitude(c.mic, c.system), c.amplitude, 1e-12) << c.mic << " " << c.system;
  }
}

class RecordingOverlayTest : public ::testing::Test {
 protected:
  void SetUp() override {
    install_fake_appearance();
    apply_theme(ui_app(), config_with_theme("light"));
  }

  QRect area() const { return QGuiApplication::primaryScreen()->availableGeometry(); }

  static void mouse(QWidget* target, QEvent::Type type, QPoint global, Qt::MouseButton button, Qt::MouseButtons held) {
    QMouseEvent event(type, QPointF(target->mapFromGlobal(global)), QPointF(global), button, held, Qt::NoModifier);
    QCoreApplication::sendEvent(target, &event);
  }

  static void drag(QWidget* handle, QPoint from, QPoint to) {
    mouse(handle, QEvent::MouseButtonPress, from, Qt::LeftButton, Qt::LeftButton);
    mouse(handle, QEvent::MouseMove, to, Qt::NoButton, Qt::LeftButton);
    mouse(handle, QEvent::MouseButtonRelease, to, Qt::LeftButton, Qt::NoButton);
  }

  bool app_ready_ = (ui_app(), true);
};

TEST_F(RecordingOverlayTest, AFloatingToolWindowHiddenUntilARecording) {
  QWidget window;
  RecordingOverlay overlay(&window);
  EXPECT_EQ(overlay.parentWidget(), nullptr);
  EXPECT_TRUE(overlay.isWindow());
  EXPECT_TRUE(overlay.windowFlags().testFlag(Qt::WindowStaysOnTopHint));
  EXPECT_TRUE(overlay.windowFlags().testFlag(Qt::FramelessWindowHint));
  EXPECT_EQ(overlay.windowType(), Qt::Tool);
  EXPECT_EQ(overlay.objectName(), QStringLiteral("RecordingOverlay"));
  EXPECT_EQ(overlay.windowTitle(), QStringLiteral("Elvarin Live Transcript"));
  EXPECT_EQ(overlay.accessibleName(), QStringLiteral("Elvarin live transcription control"));
  EXPECT_GE(overlay.minimumWidth(), RecordingOverlay::kMinWidth);
  EXPECT_TRUE(overlay.isHidden());
  EXPECT_FALSE(overlay.active());
  EXPECT_EQ(overlay.waveform->history().size(), 52u);
  EXPECT_EQ(overlay.stop_button->accessibleName(), QStringLiteral("Stop transcribing"));
  EXPECT_EQ(overlay.open_button->accessibleName(), QStringLiteral("Open the complete live transcript"));
  EXPECT_EQ(overlay.resume_button->accessibleName(), QStringLiteral("Resume transcribing"));
}

TEST_F(RecordingOverlayTest, ButtonsOnlyRequest) {
  RecordingOverlay overlay;
  overlay.start_recording();
  QSignalSpy stop(&overlay, &RecordingOverlay::stopRequested);
  QSignalSpy open(&overlay, &RecordingOverlay::openRequested);
  QSignalSpy resume(&overlay, &RecordingOverlay::resumeRequested);
  overlay.stop_button->click();
  overlay.open_button->click();
  overlay.set_interrupted();
  overlay.resume_button->click();
  EXPECT_EQ(stop.count(), 1);
  EXPECT_EQ(open.count(), 1);
  EXPECT_EQ(resume.count(), 1);
  EXPECT_TRUE(overlay.active());  // the window decides what a request does
}

TEST_F(RecordingOverlayTest, StartShowsTheCallAndItsAudio) {
  struct Case {
    QString source;
    bool system_audio;
    bool caption;
    QString provider;
    QString audio;
    QString audio_name;
  };
  const Case cases[] = {
      {QStringLiteral("Transcribing meeting"), true, false, QStringLiteral("Transcribing meeting"),
       QStringLiteral("Mic + Call Audio"), QStringLiteral("Mic + call audio")},
      {QStringLiteral("TRANSCRIBING MEETING "), true, false, QStringLiteral("TRANSCRIBING MEETING"),
       QStringLiteral("Mic + Call Audio"), QStringLiteral("Mic + call audio")},
      {QStringLiteral("Zoom"), true, true, QStringLiteral("Zoom"), QStringLiteral("Mic + Call Audio"),
       QStringLiteral("Mic + call audio")},
      {QStringLiteral("  "), false, true, QStringLiteral("Meeting"), QStringLiteral("Microphone Audio"),
       QStringLiteral("Microphone audio")},
  };
  RecordingOverlay overlay;
  for (const Case& c : cases) {
    overlay.set_elapsed(QStringLiteral("00:10:00"));
    overlay.start_recording(c.source, c.system_audio);
    EXPECT_TRUE(overlay.isVisible());
    EXPECT_EQ(overlay.status_label->text(), QStringLiteral("LIVE"));
    EXPECT_EQ(overlay.status_label->accessibleName(), QStringLiteral("Live transcription"));
    EXPECT_EQ(overlay.transcribing_caption->isVisible(), c.caption) << c.source.toStdString();
    EXPECT_EQ(overlay.transcribing_caption->text(), QStringLiteral("Transcribing \u00b7"));
    EXPECT_EQ(overlay.provider_label->full_text(), c.provider);
    EXPECT_EQ(overlay.source_label->text(), c.audio);
    EXPECT_EQ(overlay.source_label->accessibleName(), c.audio_name);
    EXPECT_EQ(overlay.source_label->toolTip(), c.audio_name);
    EXPECT_EQ(overlay.timer_label->text(), QStringLiteral("00:00:00"));
    EXPECT_TRUE(overlay.open_button->isVisible());
    EXPECT_TRUE(overlay.resume_button->isHidden());
    overlay.stop_recording();
    EXPECT_TRUE(overlay.isHidden());
  }
}

TEST_F(RecordingOverlayTest, InterruptionSwapsOpenForResumeAndBack) {
  RecordingOverlay overlay;
  overlay.set_interrupted();  // not recording: ignored
  EXPECT_FALSE(overlay.interrupted());
  EXPECT_TRUE(overlay.isHidden());

  overlay.start_recording(QStringLiteral("Zoom"), false);
  overlay.set_levels(0.2, 0.0);
  overlay.set_interrupted();
  EXPECT_TRUE(overlay.interrupted());
  EXPECT_EQ(overlay.status_label->text(), QStringLiteral("MIC PAUSED"));
  EXPECT_EQ(overlay.status_label->accessibleName(), QStringLiteral("Microphone capture interrupted"));
  EXPECT_EQ(overlay.source_label->text(), QStringLiteral("Microphone access interrupted"));
  EXPECT_EQ(overlay.source_label->accessibleName(), QStringLiteral("Microphone access interrupted"));
  EXPECT_FALSE(overlay.transcribing_caption->isVisible());
  EXPECT_TRUE(overlay.open_button->isHidden());
  EXPECT_TRUE(overlay.resume_button->isVisible());
  EXPECT_EQ(overlay.waveform->history().back(), 0.0);
  // The resume row sits under the full-width source caption.
  EXPECT_GT(overlay.resume_button->y(), overlay.source_label->y());
  EXPECT_EQ(overlay.stop_button->y(), overlay.resume_button->y());

  overlay.set_recording_resumed();
  EXPECT_FALSE(overlay.interrupted());
  EXPECT_EQ(overlay.status_label->text(), QStringLiteral("LIVE"));
  EXPECT_EQ(overlay.source_label->text(), QStringLiteral("Microphone Audio"));
  EXPECT_TRUE(overlay.transcribing_caption->isVisible());
  EXPECT_TRUE(overlay.open_button->isVisible());
  EXPECT_TRUE(overlay.resume_button->isHidden());
  EXPECT_EQ(overlay.stop_button->y(), overlay.open_button->y());

  overlay.stop_recording();
  overlay.set_recording_resumed();
  EXPECT_TRUE(overlay.isHidden());
}

TEST_F(RecordingOverlayTest, LevelsRollOnlyWhileRecording) {
  RecordingOverlay overlay;
  overlay.set_levels(0.25, 0.0);
  EXPECT_EQ(overlay.waveform->history().back(), 0.0);
  overlay.start_recording();
  overlay.set_levels(0.25, 0.0);
  overlay.set_levels(0.01, 0.0);
  const auto& history = overlay.waveform->history();
  EXPECT_DOUBLE_EQ(history[50], 1.0);
  EXPECT_DOUBLE_EQ(history[51], 0.2);
  for (int i = 0; i < 60; ++i) overlay.set_levels(0.25, 0.0);
  EXPECT_EQ(history.size(), 52u);
  EXPECT_DOUBLE_EQ(history.front(), 1.0);
  overlay.stop_recording();
  EXPECT_DOUBLE_EQ(history.back(), 0.0);
}

TEST_F(RecordingOverlayTest, ALongCallNameIsElidedOnScreenOnly) {
  RecordingOverlay overlay;
  const QString name = QStringLiteral("Quarterly planning with the whole team!");
  ASSERT_EQ(name.size(), 39);
  overlay.start_recording(name);
  ElidedLabel* label = overlay.provider_label;
  EXPECT_LE(label->width(), ElidedLabel::kMaxWidth);
  EXPECT_NE(label->text(), name);
  EXPECT_TRUE(label->text().endsWith(QChar(0x2026)));
  EXPECT_EQ(label->accessibleName(), name);
  EXPECT_EQ(label->toolTip(), name);
  EXPECT_EQ(label->full_text(), name);

  overlay.start_recording(QStringLiteral("Zoom"));
  EXPECT_EQ(label->text(), QStringLiteral("Zoom"));
  EXPECT_GE(label->minimumWidth(), label->fontMetrics().horizontalAdvance(QStringLiteral("Microsoft Teams")) + 2);
}

TEST_F(RecordingOverlayTest, MarkupInACallNameStaysText) {
  RecordingOverlay overlay;
  const QString name = QStringLiteral("<b>Zoom</b>");
  overlay.start_recording(name);
  EXPECT_EQ(overlay.provider_label->textFormat(), Qt::PlainText);
  EXPECT_EQ(overlay.provider_label->accessibleName(), name);
  EXPECT_FALSE(overlay.provider_label->toolTip().contains(QStringLiteral("<b>")));
  EXPECT_TRUE(overlay.provider_label->toolTip().contains(QStringLiteral("&lt;b&gt;Zoom&lt;/b&gt;")));
}

TEST_F(RecordingOverlayTest, FirstRecordingGoesToTheBottomRightCornerAndDragsStayOnScreen) {
  RecordingOverlay overlay;
  overlay.start_recording();
  const QRect screen = area();
  EXPECT_EQ(overlay.x(), screen.right() - overlay.width() - 24);
  EXPECT_EQ(overlay.y(), screen.bottom() - overlay.height() - 24);

  QPoint grab = overlay.mapToGlobal(QPoint(30, 20));
  drag(overlay.timer_label, grab, grab - QPoint(100, 50));
  const QPoint dragged = overlay.pos();
  EXPECT_EQ(dragged, QPoint(screen.right() - overlay.width() - 24 - 100, screen.bottom() - overlay.height() - 24 - 50));

  struct Case {
    QPoint delta;
    QPoint expected;
  };
  const Case cases[] = {
      {{-5000, -5000}, screen.topLeft()},
      {{5000, 5000}, {screen.right() - overlay.width() + 1, screen.bottom() - overlay.height() + 1}},
      {{5000, -5000}, {screen.right() - overlay.width() + 1, screen.top()}},
  };
  for (const Case& c : cases) {
    grab = overlay.mapToGlobal(QPoint(30, 20));
    drag(overlay.waveform, grab, grab + c.delta);
    EXPECT_EQ(overlay.pos(), c.expected);
  }

  // The place the user chose holds for the next recording.
  drag(overlay.card, overlay.mapToGlobal(QPoint(30, 20)), overlay.mapToGlobal(QPoint(30, 20)) + QPoint(-40, -40));
  const QPoint chosen = overlay.pos();
  overlay.stop_recording();
  overlay.start_recording(QStringLiteral("Zoom"));
  EXPECT_EQ(overlay.pos(), chosen);
}

TEST_F(RecordingOverlayTest, OnlyTheLeftButtonDragsAndButtonsAreNoHandles) {
  RecordingOverlay overlay;
  overlay.start_recording();
  const QPoint start = overlay.pos();
  const QPoint grab = overlay.mapToGlobal(QPoint(30, 20));
  mouse(overlay.timer_label, QEvent::MouseButtonPress, grab, Qt::RightButton, Qt::RightButton);
  mouse(overlay.timer_label, QEvent::MouseMove, grab - QPoint(50, 50), Qt::NoButton, Qt::RightButton);
  EXPECT_EQ(overlay.pos(), start);
  const QPoint on_stop = overlay.stop_button->mapToGlobal(overlay.stop_button->rect().center());
  drag(overlay.stop_button, on_stop, on_stop - QPoint(50, 50));
  EXPECT_EQ(overlay.pos(), start);
}

TEST_F(RecordingOverlayTest, ClosingDuringARecordingOpensTheTranscriptInstead) {
  RecordingOverlay overlay;
  QSignalSpy open(&overlay, &RecordingOverlay::openRequested);
  overlay.start_recording();
  EXPECT_FALSE(overlay.close());
  EXPECT_TRUE(overlay.isVisible());
  EXPECT_EQ(open.count(), 1);
  overlay.stop_recording();
  overlay.show();
  EXPECT_TRUE(overlay.close());
  EXPECT_TRUE(overlay.isHidden());
  EXPECT_EQ(open.count(), 1);
}

TEST_F(RecordingOverlayTest, ThemeSwitchRecoloursTheCard) {
  RecordingOverlay overlay;
  overlay.start_recording();
  const auto sheet_has = [&](std::string_view scheme, Token token) {
    const std::string_view hex = palette(scheme)[token];
    return overlay.styleSheet().contains(QString::fromLatin1(hex.data(), static_cast<int>(hex.size())));
  };
  EXPECT_TRUE(sheet_has("light", Token::surface));
  EXPECT_TRUE(sheet_has("light", Token::recording));
  apply_theme(ui_app(), config_with_theme("dark"));
  EXPECT_TRUE(sheet_has("dark", Token::surface));
  EXPECT_TRUE(sheet_has("dark", Token::textSecondary));
  EXPECT_FALSE(sheet_has("light", Token::surface));
}

// WCAG's relative luminance and contrast ratio.
double luminance(QColor colour) {
  const auto channel = [](double value) {
    return value <= 0.04045 ? value / 12.92 : std::pow((value + 0.055) / 1.055, 2.4);
  };
  return 0.2126 * channel(colour.redF()) + 0.7152 * channel(colour.greenF()) + 0.0722 * channel(colour.blueF());
}
double contrast(QColor a, QColor b) {
  const double la = luminance(a);
  const double lb = luminance(b);
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// What the overlay really draws, in both schemes: the card's surface behind
// every text, and the texts readable on it (the timer and Open at least
// 4.5:1, as body text must be; the small captions at least 3:1).
TEST_F(RecordingOverlayTest, EveryTextIsDrawnReadablyOnTheCardsSurface) {
  for (const char* scheme : {"light", "dark"}) {
    SCOPED_TRACE(scheme);
    apply_theme(ui_app(), config_with_theme(scheme));
    RecordingOverlay overlay;
    overlay.start_recording(QStringLiteral("Zoom"));
    overlay.set_elapsed(QStringLiteral("01:23:45"));
    const QImage shot = overlay.grab().toImage();
    const std::string_view surface_hex = palette(scheme)[Token::surface];
    const QColor surface(QString::fromLatin1(surface_hex.data(), static_cast<int>(surface_hex.size())));
    for (QWidget* text : std::initializer_list<QWidget*>{overlay.timer_label, overlay.open_button, overlay.source_label,
                                                         overlay.provider_label}) {
      SCOPED_TRACE((text->objectName().isEmpty() ? text->accessibleName() : text->objectName()).toStdString());
      const QRect rect(text->mapTo(&overlay, QPoint(0, 0)), text->size());
      ASSERT_TRUE(shot.rect().contains(rect));
      // The corner of the label's box shows what lies behind its text.
      const QColor behind = shot.pixelColor(rect.topLeft() + QPoint(1, 1));
      EXPECT_EQ(behind.alpha(), 255);
      EXPECT_EQ(behind.rgb(), surface.rgb()) << behind.name().toStdString();
      double best = 1.0;
      for (int y = rect.top(); y <= rect.bottom(); ++y) {
        for (int x = rect.left(); x <= rect.right(); ++x)
          best = std::max(best, contrast(shot.pixelColor(x, y), behind));
      }
      const double needed = text == overlay.source_label || text == overlay.provider_label ? 3.0 : 4.5;
      EXPECT_GE(best, needed);
    }
  }
  apply_theme(ui_app(), config_with_theme("light"));
}

// The elapsed time reaches assistive technology, not only the screen.
TEST_F(RecordingOverlayTest, TheTimerTellsAssistiveTechnologyTheTime) {
  RecordingOverlay overlay;
  overlay.start_recording();
  EXPECT_EQ(overlay.timer_label->accessibleName(), QStringLiteral("Transcription elapsed time"));
  EXPECT_EQ(overlay.timer_label->accessibleDescription(), QStringLiteral("00:00:00"));
  overlay.set_elapsed(QStringLiteral("00:01:05"));
  EXPECT_EQ(overlay.timer_label->accessibleDescription(), QStringLiteral("00:01:05"));
  QAccessibleInterface* timer = QAccessible::queryAccessibleInterface(overlay.timer_label);
  ASSERT_NE(timer, nullptr);
  EXPECT_EQ(timer->text(QAccessible::Description), QStringLiteral("00:01:05"));
  // A new recording starts from zero for the listener too.
  overlay.stop_recording();
  overlay.start_recording();
  EXPECT_EQ(overlay.timer_label->accessibleDescription(), QStringLiteral("00:00:00"));
}

}  // namespace
}  // namespace elvarin::ui
