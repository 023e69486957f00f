// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/quit/quit_actions.h"
#include "qt_test_app.h"
#include "ui_kit/capture_check.h"

namespace elvarin::app {
namespace {

class SilentChannel final : public ui::CaptureChannel {
 public:
  std::int64_t length() const override { return 16000; }
  int sample_rate() const override { return 16000; }
  std::chrono::duration<double> duration_seconds() const override { return std::chrono::duration<double>(1.0); }
  ui::CheckSamples copy_range(std::int64_t start, std::int64_t end) const override {
    return ui::CheckSamples(static_cast<std::size_t>(end - start), 0.0f);
  }
};

class SilentAudio final : public ui::CaptureCheckAudio {
 public:
  std::shared_ptr<const ui::CaptureChannel> mic() const override { return std::make_shared<SilentChannel>(); }
  std::shared_ptr<const ui::CaptureChannel> loopback() const override { return std::make_shared<SilentChannel>(); }
};

// Once the quit's journal step has run, a capture check never reads: it
// delivers no result at once, so nothing reads a journal being finalized.
TEST(CaptureChecksQuitTest, TheJournalStepStopsEveryCheckBeforeItReads) {
  qt_app();

  ui::CaptureCheckRegistry registry;
  const auto action = capture_checks_cancel_action(registry);
  ASSERT_TRUE(action);
  EXPECT_TRUE(action(*AcceptedQuitCoordinator::create()));

  std::atomic<bool> scanned{false};
  std::vector<ui::CaptureCheck::Result> results;
  auto* check = new ui::CaptureCheck(
      std::make_shared<SilentAudio>(),
      [&scanned](const ui::CaptureViews&) -> ui::CaptureCheck::Result {
        scanned.store(true);
        return "silent";
      },
      [&results](std::shared_ptr<ui::CaptureCheckAudio>, ui::CaptureCheck::Result result) {
        results.push_back(result);
      },
      ui::CaptureCheck::Options{.clock = nullptr, .registry = &registry});
  check->start();
  EXPECT_EQ(results, std::vector<ui::CaptureCheck::Result>{std::nullopt});
  EXPECT_FALSE(scanned.load());
  delete check;
}

}  // namespace
}  // namespace elvarin::app
