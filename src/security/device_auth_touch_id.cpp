// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "security/device_auth_touch_id.h"

#include <string>

namespace elvarin::security {
namespace {

// Runs the Touch ID helper once and turns its exit status into a result. verify() starts it, then
// polls until it exits, the caller cancels or the deadline passes; an exit goes through
// result_for_exit(), any other end through stop_helper(). Refusals carry no explicit status, so
// even a cancellation or a time-out reads NOT_VERIFIED, and only the guidance tells some of them
// apart.
DeviceAuthResult not_verified(std::string_view guidance = {}) {
  if (guidance.empty()) return DeviceAuthResult(false);
  return DeviceAuthResult(false, std::string(guidance));
}

DeviceAuthResult result_for_exit(int status) {
  switch (status) {
    case 0:
      return DeviceAuthResult(true);
    case 2:
      return not_verified(kTouchIdUnavailableGuidance);
    case 3:
      return not_verified(kTouchIdNotSetUpGuidance);
    default:
      return not_verified();
  }
}

void stop_helper(TouchIdHelperRun& run) noexcept {
  try {
    run.terminate();
    // A helper that ignores terminate() is killed, so stopping waits for at most two kStopWait
    // periods.
    if (run.wait_for_exit(TouchIdVerifier::kStopWait)) return;
    run.kill();
    run.wait_for_exit(TouchIdVerifier::kStopWait);
  } catch (...) {
    // Best effort: the helper holds nothing of ours.
  }
}

}  // namespace

TouchIdHelperRun::~TouchIdHelperRun() = default;
TouchIdHelper::~TouchIdHelper() = default;

TouchIdVerifier::TouchIdVerifier(std::shared_ptr<TouchIdHelper> helper, const core::MonotonicClock& clock,
                                 core::Sleeper& sleeper)
    : helper_(std::move(helper)), clock_(clock), sleeper_(sleeper) {}

DeviceAuthResult TouchIdVerifier::verify(std::int64_t, const CancelFlag* cancel, DeviceAuthPurpose) {
  if (cancel != nullptr && cancel->is_set()) return not_verified();
  try {
    if (!helper_->exists()) return not_verified(kTouchIdHelperMissingGuidance);
  } catch (...) {
    return not_verified(kTouchIdHelperMissingGuidance);
  }

  std::unique_ptr<TouchIdHelperRun> run;
  try {
    run = helper_->start();
  } catch (...) {
    return not_verified();
  }
  const auto deadline = clock_.now() + kDeadline;
  try {
    while (true) {
      // Exit is tested before cancellation and deadline, so an answer that is already there wins
      // over both.
      if (const std::optional<int> status = run->exit_status()) return result_for_exit(*status);
      if ((cancel != nullptr && cancel->is_set()) || clock_.now() >= deadline) break;
      if (cancel != nullptr) {
        // Waiting on the flag itself ends the pause as soon as it is set, instead of after a full
        // kPoll.
        cancel->wait_for(kPoll);
      } else {
        sleeper_.sleep_for(kPoll);
      }
    }
  } catch (...) {
    // A helper we can no longer watch is stopped like a cancelled one.
  }
  stop_helper(*run);
  return not_verified();
}

}  // namespace elvarin::security
