// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include <gtest/gtest.h>

#include <QLabel>
#include <QPushButton>
#include <algorithm>

#include "audio/capture/null_capturer.h"
#include "audio/ring_buffer.h"
#include "ui/record/record_page.h"
#include "ui/window/main_window.h"
#include "ui/window/processing/processing_controller.h"
#include "ui/window/window_fixture.h"
#include "ui_kit/widgets/processing_steps.h"

namespace elvarin::ui {
namespace {

class MainWindowProcessingTest : public WindowFixture {};

// A signed-out window has no binding and no recording meeting: a stop it is
// handed starts nothing, shows no card, and audio held only in memory is
// zeroed rather than left behind.
TEST_F(MainWindowProcessingTest, AStopWithoutABindingStartsNothingAndZeroesMemoryOnlyAudio) {
  MainWindow& window = build();
  auto mic = std::make_shared<audio::RingBuffer>(16000);
  mic->append(std::vector<float>(16000, 0.25f));
  audio::NullCapturer capturer;
  capturer.replace_buffers(mic, std::make_shared<audio::RingBuffer>(16000));

  EXPECT_EQ(window.processing().begin_processing(audio::CapturedAudio::take_from(capturer)), nullptr);

  EXPECT_FALSE(window.processing().processing());
  EXPECT_FALSE(window.record_page()->steps()->isVisibleTo(window.record_page()));
  EXPECT_FALSE(window.account_boundary_busy(true));
  const auto samples = mic->read_all();
  EXPECT_TRUE(std::all_of(samples.begin(), samples.end(), [](float s) { return s == 0.0f; }));
}

}  // namespace
}  // namespace elvarin::ui
