// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
// The overlay as the recording road drives it: named after the accepted
// call or the generic name, fed the capture's levels, hidden at Stop.
#include <gtest/gtest.h>

#include "ui/record/overlay_parts.h"
#include "ui/record/recording_overlay.h"
#include "ui/record/waveform.h"
#include "ui/window/recording_fixture.h"

namespace elvarin::ui {
namespace {

class RecordingOverlayRoadTest : public RecordingControllerTest {
 protected:
  RecordingOverlayRoadTest() { host_.shown_overlay = &overlay_; }

  RecordingOverlay overlay_;
};

TEST_F(RecordingOverlayRoadTest, TheOverlayNamesTheAcceptedCallOrTheGenericRecording) {
  const struct {
    const char* name;
    std::optional<std::string> detected;
    const char* provider;
    bool caption;
  } cases[] = {
      {"record button", std::nullopt, "Transcribing meeting", false},
      {"zoom prompt", "Zoom", "Zoom", true},
      // The call's name is used once: the next start is the record button's.
      {"record button after a prompt", std::nullopt, "Transcribing meeting", false},
  };
  make_controller();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.detected) controller_->set_detected_source_name(c.detected);
    controller_->start_capture();
    ASSERT_TRUE(controller_->recording());
    EXPECT_TRUE(overlay_.active());
    EXPECT_TRUE(overlay_.isVisible());
    EXPECT_EQ(overlay_.status_label->text(), QStringLiteral("LIVE"));
    EXPECT_EQ(overlay_.provider_label->full_text(), QString::fromUtf8(c.provider));
    EXPECT_EQ(!overlay_.transcribing_caption->isHidden(), c.caption);

    capturer_->current_levels = {0.25, 0.0};
    controller_->poll_levels();
    EXPECT_DOUBLE_EQ(overlay_.waveform->history().back(), 1.0);

    stop_and_settle();
    EXPECT_FALSE(overlay_.active());
    EXPECT_FALSE(overlay_.isVisible());
    EXPECT_DOUBLE_EQ(overlay_.waveform->history().back(), 0.0);
  }
}

}  // namespace
}  // namespace elvarin::ui
