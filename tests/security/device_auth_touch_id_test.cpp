// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "security/device_auth_touch_id.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/fake_clock.h"

namespace elvarin::security {
namespace {

using namespace std::chrono_literals;

// Stands in for ElvarinDeviceAuth: `status_at(poll)` says whether the helper
// has exited by the given poll (counting from 0).
class FakeTouchIdHelper final : public TouchIdHelper {
 public:
  bool present = true;
  bool start_fails = false;
  // When false, the first wait reports that the helper is still running, which forces the verifier
  // on to kill.
  bool ends_on_terminate = true;
  // An empty answer means still running, so a test that leaves this alone runs into the deadline.
  std::function<std::optional<int>(int)> status_at = [](int) { return std::nullopt; };
  std::vector<std::string> log;
  // Counts across runs, so a test that starts several must reset it for status_at to begin at 0
  // again.
  int polls = 0;

  bool exists() override { return present; }
  std::unique_ptr<TouchIdHelperRun> start() override {
    log.push_back("start");
    if (start_fails) throw std::runtime_error("spawn failed");
    return std::make_unique<Run>(*this);
  }

 private:
  class Run final : public TouchIdHelperRun {
   public:
    explicit Run(FakeTouchIdHelper& owner) : owner_(owner) {}
    // The post-increment passes the old value, so the first poll sees 0.
    std::optional<int> exit_status() override { return owner_.status_at(owner_.polls++); }
    void terminate() override { owner_.log.push_back("terminate"); }
    void kill() override { owner_.log.push_back("kill"); }
    bool wait_for_exit(std::chrono::milliseconds timeout) override {
      // Checked inside the fake, so every stop in these tests also proves which timeout was used.
      EXPECT_EQ(timeout, TouchIdVerifier::kStopWait);
      owner_.log.push_back("wait");
      // Searches the whole log, so a kill from an earlier run would count too unless the log is
      // cleared.
      return owner_.ends_on_terminate || std::find(owner_.log.begin(), owner_.log.end(), "kill") != owner_.log.end();
    }

   private:
    FakeTouchIdHelper& owner_;
  };
};

class TouchIdVerifierTest : public testing::Test {
 protected:
  // The order matters: the sleeper takes the clock's address and the verifier is built from both.
  test_support::FakeMonotonicClock clock;
  test_support::FakeSleeper sleeper{&clock};
  std::shared_ptr<FakeTouchIdHelper> helper = std::make_shared<FakeTouchIdHelper>();
  TouchIdVerifier verifier{helper, clock, sleeper};
};

TEST_F(TouchIdVerifierTest, ExitStatusesMapToResultsAndGuidance) {
  struct Case {
    int exit;
    bool verified;
    std::optional<std::string> guidance;
  };
  // Only exit 0 verifies. Exits 2 and 3 refuse with guidance, and the rest, -9 included, refuse
  // without any.
  const std::vector<Case> cases = {
      {0, true, std::nullopt},
      {2, false, std::string(kTouchIdUnavailableGuidance)},
      {3, false, std::string(kTouchIdNotSetUpGuidance)},
      {1, false, std::nullopt},
      {-9, false, std::nullopt},
      {255, false, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.exit);
    helper->polls = 0;
    // Polls 0 and 1 report a running helper and poll 2 the exit status, so the verifier has to
    // keep polling.
    helper->status_at = [exit = c.exit](int poll) { return poll >= 2 ? std::optional<int>(exit) : std::nullopt; };
    const DeviceAuthResult result = verify_user_result(3, verifier);
    EXPECT_EQ(result.verified(), c.verified);
    EXPECT_EQ(result.guidance(), c.guidance);
    EXPECT_EQ(result.status(), c.verified ? DeviceAuthStatus::VERIFIED : DeviceAuthStatus::NOT_VERIFIED);
  }
  // A helper that exits by itself must not be stopped as well.
  EXPECT_EQ(std::count(helper->log.begin(), helper->log.end(), "terminate"), 0);
}

TEST_F(TouchIdVerifierTest, MissingHelperGivesReinstallGuidanceWithoutStarting) {
  helper->present = false;
  const DeviceAuthResult result = verify_user_result(3, verifier);
  EXPECT_FALSE(result.verified());
  EXPECT_EQ(result.status(), DeviceAuthStatus::NOT_VERIFIED);
  EXPECT_EQ(result.guidance(),
            "Touch ID verification is unavailable because the Elvarin helper could not be loaded. Reinstall "
            "Elvarin, then try again.");
  EXPECT_TRUE(helper->log.empty());
}

TEST_F(TouchIdVerifierTest, PresetCancelIsNotVerifiedWithoutStarting) {
  CancelFlag cancel;
  cancel.set();
  // The status here is NOT_VERIFIED, where the Hello verifier reports CANCELLED for a preset flag.
  EXPECT_EQ(verify_user_result(3, verifier, &cancel), DeviceAuthResult(false));
  EXPECT_TRUE(helper->log.empty());
}

TEST_F(TouchIdVerifierTest, HelperThatNeverExitsIsStoppedAtTheDeadline) {
  helper->ends_on_terminate = false;
  EXPECT_EQ(verify_user_result(3, verifier), DeviceAuthResult(false));
  // The helper is asked to end first and killed only after the first wait fails. The second wait
  // confirms that it has gone.
  EXPECT_EQ(helper->log, (std::vector<std::string>{"start", "terminate", "wait", "kill", "wait"}));
  // Polled every 50 ms until 60 s had passed.
  EXPECT_EQ(sleeper.sleeps().size(), 1200U);
  // The count follows from 60,000 ms / 50 ms = 1200 pauses. ASSERT stops at the first wrong one
  // instead of reporting hundreds.
  for (const auto& pause : sleeper.sleeps()) ASSERT_EQ(pause, 50ms);
}

TEST_F(TouchIdVerifierTest, CancelWhileTheHelperRunsStopsIt) {
  CancelFlag cancel;
  helper->status_at = [&cancel](int poll) {
    // The flag is set during the second poll, when the helper has already started, so it has to be
    // stopped and not merely skipped.
    if (poll == 1) cancel.set();
    return std::optional<int>();
  };
  EXPECT_EQ(verify_user_result(3, verifier, &cancel), DeviceAuthResult(false));
  EXPECT_EQ(helper->log, (std::vector<std::string>{"start", "terminate", "wait"}));
}

TEST_F(TouchIdVerifierTest, StartOrWatchFailuresAreNotVerified) {
  helper->start_fails = true;
  EXPECT_EQ(verify_user_result(3, verifier), DeviceAuthResult(false));

  helper->start_fails = false;
  // Even a failed start is logged, so the old entry must go before the exact comparison below.
  helper->log.clear();
  helper->status_at = [](int) -> std::optional<int> { throw std::runtime_error("waitpid failed"); };
  EXPECT_EQ(verify_user_result(3, verifier), DeviceAuthResult(false));
  // An error while polling leaves a started helper behind, so it is still terminated and waited
  // for. No kill follows, because the first wait succeeds.
  EXPECT_EQ(helper->log, (std::vector<std::string>{"start", "terminate", "wait"}));
}

}  // namespace
}  // namespace elvarin::security
