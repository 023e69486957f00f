// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "update/update_flow.h"

#include <gtest/gtest.h>

#include <deque>
#include <vector>

namespace elvarin::update {
namespace {

using std::chrono::milliseconds;

struct Shown {
  std::string title;
  std::string text;
  bool operator==(const Shown&) const = default;
};

// The window as the flow sees it: conditions to set, effects recorded,
// timers queued and run by hand.
class FakeWindow final : public UpdateWindowHooks {
 public:
  bool gate_open = true;
  bool quitting_accepted = false;
  bool recording = false;
  bool account_busy = false;
  bool modal_open = false;
  bool answer_yes = true;
  bool close_begins_quit = true;

  int checks_started = 0;
  std::vector<UpdateManifest> installs_started;
  std::vector<std::pair<UpdateManifest, std::filesystem::path>> launches_started;
  std::vector<std::string> toasts;
  std::vector<Shown> warnings;
  std::vector<Shown> questions;
  std::vector<bool> enabled_changes;
  std::vector<bool> quitting_changes;
  int close_requests = 0;
  std::deque<std::pair<milliseconds, std::function<void()>>> timers;

  bool protection_gate_open() const override { return gate_open; }
  bool accepted_quit_running() const override { return quitting_accepted; }
  bool recording_or_processing() const override { return recording; }
  bool account_boundary_busy() const override { return account_busy; }
  bool modal_dialog_open() const override { return modal_open; }
  void start_check_worker() override { ++checks_started; }
  void start_install_worker(const UpdateManifest& manifest) override { installs_started.push_back(manifest); }
  void start_launch_worker(const UpdateManifest& manifest, const std::filesystem::path& installer) override {
    launches_started.emplace_back(manifest, installer);
  }
  void run_later(milliseconds delay, std::function<void()> call) override {
    timers.emplace_back(delay, std::move(call));
  }
  void show_toast(std::string_view text) override { toasts.emplace_back(text); }
  void show_warning(std::string_view title, const std::string& text) override {
    warnings.push_back({std::string(title), text});
  }
  bool ask_yes_cancel(std::string_view title, const std::string& text) override {
    questions.push_back({std::string(title), text});
    return answer_yes;
  }
  void set_window_enabled(bool enabled) override { enabled_changes.push_back(enabled); }
  void set_quitting(bool quitting) override { quitting_changes.push_back(quitting); }
  bool close_window() override {
    ++close_requests;
    if (close_begins_quit) quitting_accepted = true;
    return close_begins_quit;
  }

  // Runs the oldest timer and returns its delay.
  milliseconds run_next_timer() {
    EXPECT_FALSE(timers.empty());
    if (timers.empty()) return milliseconds{-1};
    auto [delay, call] = std::move(timers.front());
    timers.pop_front();
    call();
    return delay;
  }
};

const UpdateManifest kOffer{"2.1.0", "https://downloads.example.com/a.exe", std::string(64, 'a'), 10};
const std::filesystem::path kInstaller = "/data/updates/Elvarin-2.1.0-Setup.exe";

class UpdateFlowTest : public ::testing::Test {
 protected:
  // A finished check that found the offer, its thread gone.
  void check_found_offer(bool manual = false) {
    flow_.start_update_check(manual);
    flow_.on_check_finished(kOffer);
    flow_.clear_update_check_refs();
  }
  // Through the prompt to a staged installer whose thread has finished.
  void staged() {
    check_found_offer();
    window_.run_next_timer();  // the prompt
    flow_.on_install_finished(kInstaller);
    flow_.clear_update_install_refs();
  }

  FakeWindow window_;
  UpdateFlow flow_{window_, true};
};

TEST(UpdateFlowElsewhereTest, OnlyAManualCheckSaysWhereUpdatesRun) {
  FakeWindow window;
  UpdateFlow flow(window, false);
  flow.window_constructed();
  EXPECT_TRUE(window.timers.empty());
  flow.start_update_check();
  EXPECT_TRUE(window.toasts.empty());
  flow.start_update_check(true);
  EXPECT_EQ(window.toasts, std::vector<std::string>{std::string(kUnsupportedToast)});
  EXPECT_EQ(window.checks_started, 0);
}

TEST_F(UpdateFlowTest, TheFirstCheckFollowsConstruction) {
  flow_.window_constructed();
  EXPECT_EQ(window_.run_next_timer(), kFirstCheckDelay);
  EXPECT_EQ(window_.checks_started, 1);
  EXPECT_TRUE(flow_.check_running());
}

TEST_F(UpdateFlowTest, ACheckWaitsForTheGateTheQuitAndTheRunningCheck) {
  window_.gate_open = false;
  flow_.start_update_check(true);
  window_.gate_open = true;
  window_.quitting_accepted = true;
  flow_.start_update_check(true);
  window_.quitting_accepted = false;
  EXPECT_EQ(window_.checks_started, 0);
  flow_.start_update_check();
  flow_.start_update_check(true);
  EXPECT_EQ(window_.checks_started, 1);
  flow_.clear_update_check_refs();
  flow_.start_update_check();
  EXPECT_EQ(window_.checks_started, 2);
}

TEST_F(UpdateFlowTest, OnlyAManualCheckReportsNoUpdateOrAFailure) {
  flow_.start_update_check();
  flow_.on_check_finished(std::nullopt);
  flow_.clear_update_check_refs();
  flow_.start_update_check();
  flow_.on_check_failed("This Elvarin build is not signed; update is disabled.");
  flow_.clear_update_check_refs();
  EXPECT_TRUE(window_.toasts.empty());
  EXPECT_TRUE(window_.warnings.empty());

  flow_.start_update_check(true);
  flow_.on_check_finished(std::nullopt);
  flow_.clear_update_check_refs();
  flow_.start_update_check(true);
  flow_.on_check_failed("This Elvarin build is not signed; update is disabled.");
  EXPECT_EQ(window_.toasts, std::vector<std::string>{"Elvarin is up to date"});
  EXPECT_EQ(
      window_.warnings,
      (std::vector<Shown>{{"Couldn't Check for Updates", "This Elvarin build is not signed; update is disabled."}}));
}

TEST_F(UpdateFlowTest, AnOfferPromptsOnTheNextTurnAndYesInstalls) {
  check_found_offer();
  EXPECT_TRUE(window_.questions.empty());
  EXPECT_EQ(window_.run_next_timer(), milliseconds{0});
  EXPECT_EQ(window_.questions,
            (std::vector<Shown>{{"Elvarin Update Available",
                                 "Elvarin 2.1.0 is ready. Install the signed current-user update now? No administrator "
                                 "access is required."}}));
  ASSERT_EQ(window_.installs_started.size(), 1u);
  EXPECT_EQ(window_.installs_started[0], kOffer);

  window_.answer_yes = false;
  flow_.on_install_failed("The update SHA-256 did not match its release metadata.");
  flow_.clear_update_install_refs();
  check_found_offer();
  window_.run_next_timer();
  EXPECT_EQ(window_.installs_started.size(), 1u);  // cancelled
  EXPECT_EQ(window_.warnings, (std::vector<Shown>{{"Update Was Not Installed",
                                                   "Elvarin rejected the update before launch. The update SHA-256 did "
                                                   "not match its release metadata."}}));
}

TEST_F(UpdateFlowTest, AnOfferDuringARecordingChecksAgainTenMinutesLater) {
  window_.recording = true;
  check_found_offer();
  EXPECT_EQ(window_.run_next_timer(), kBusyCheckDelay);
  EXPECT_TRUE(window_.questions.empty());
  EXPECT_EQ(window_.checks_started, 2);
}

TEST_F(UpdateFlowTest, AStagedInstallerWaitsForAClosedDialogThenLaunches) {
  window_.modal_open = true;
  staged();
  EXPECT_EQ(flow_.pending_installer(), kInstaller);
  // Success and the thread's end both asked for a launch: one attempt is queued.
  ASSERT_EQ(window_.timers.size(), 1u);
  for (int attempt = 0; attempt < 3; ++attempt) {
    const auto delay = window_.run_next_timer();
    EXPECT_EQ(delay, attempt == 0 ? milliseconds{0} : kLaunchRetryDelay);
    EXPECT_TRUE(window_.launches_started.empty());
  }
  window_.modal_open = false;
  EXPECT_EQ(window_.run_next_timer(), kLaunchRetryDelay);
  ASSERT_EQ(window_.launches_started.size(), 1u);
  EXPECT_EQ(window_.launches_started[0].first, kOffer);
  EXPECT_EQ(window_.launches_started[0].second, kInstaller);
  EXPECT_EQ(window_.enabled_changes, std::vector<bool>{false});
  EXPECT_FALSE(flow_.pending_installer());
  EXPECT_TRUE(flow_.launch_in_progress());
  EXPECT_TRUE(window_.timers.empty());

  // Nothing else may install meanwhile.
  flow_.start_update_install(kOffer);
  EXPECT_EQ(window_.installs_started.size(), 1u);
}

TEST_F(UpdateFlowTest, AFailedLaunchEnablesTheWindowAndIsNotOfferedAgain) {
  staged();
  window_.run_next_timer();
  flow_.on_launch_failed("The verified Windows installer is unavailable.");
  flow_.clear_update_launch_refs();
  EXPECT_EQ(window_.enabled_changes, (std::vector<bool>{false, true}));
  EXPECT_FALSE(flow_.launch_in_progress());
  EXPECT_TRUE(window_.warnings.empty());
  EXPECT_EQ(window_.run_next_timer(), milliseconds{0});
  EXPECT_EQ(window_.warnings, (std::vector<Shown>{{"Update Was Not Installed",
                                                   "Elvarin rejected the update before launch. The verified Windows "
                                                   "installer is unavailable."}}));
  flow_.schedule_pending_update_launch();
  window_.run_next_timer();
  EXPECT_EQ(window_.launches_started.size(), 1u);
}

TEST_F(UpdateFlowTest, ALaunchedInstallerClosesTheWindowOnceIdle) {
  staged();
  window_.run_next_timer();
  window_.account_busy = true;
  flow_.on_launch_finished();
  EXPECT_EQ(window_.run_next_timer(), kCloseRetryDelay);  // still busy: again
  window_.account_busy = false;
  window_.close_begins_quit = false;
  EXPECT_EQ(window_.run_next_timer(), kCloseRetryDelay);  // the close was refused
  EXPECT_EQ(window_.quitting_changes, (std::vector<bool>{true, false}));
  window_.close_begins_quit = true;
  EXPECT_EQ(window_.run_next_timer(), kCloseRetryDelay);
  EXPECT_EQ(window_.close_requests, 2);
  EXPECT_EQ(window_.quitting_changes, (std::vector<bool>{true, false, true}));
  EXPECT_TRUE(window_.timers.empty());
  EXPECT_EQ(window_.enabled_changes, std::vector<bool>{false});  // stays disabled
}

TEST_F(UpdateFlowTest, AnAcceptedQuitIgnoresEveryResult) {
  flow_.start_update_check(true);
  window_.quitting_accepted = true;
  flow_.on_check_finished(std::nullopt);
  flow_.on_check_finished(kOffer);
  flow_.on_check_failed("x");
  flow_.on_install_finished(kInstaller);
  flow_.on_install_failed("x");
  flow_.schedule_pending_update_launch();
  EXPECT_TRUE(window_.toasts.empty());
  EXPECT_TRUE(window_.warnings.empty());
  EXPECT_TRUE(window_.timers.empty());
  EXPECT_FALSE(flow_.pending_installer());
}

}  // namespace
}  // namespace elvarin::update
