// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string_view>

#include "core/clock.h"
#include "security/device_auth_verifier.h"

namespace elvarin::security {

// One run of the maker's macOS helper ElvarinDeviceAuth, started without
// arguments and with its standard streams discarded. It exits 0 when the
// owner was verified, 2 when Touch ID is not available on this Mac, 3 when
// Touch ID is not set up, anything else otherwise. Failures throw.
class TouchIdHelperRun {
 public:
  virtual ~TouchIdHelperRun();
  // The exit status once the helper has ended, else none.
  virtual std::optional<int> exit_status() = 0;
  virtual void terminate() = 0;
  virtual void kill() = 0;
  // Blocks at most `timeout`; true once the helper has ended.
  virtual bool wait_for_exit(std::chrono::milliseconds timeout) = 0;
};

// Finds and starts the helper. Failures throw.
class TouchIdHelper {
 public:
  virtual ~TouchIdHelper();
  virtual bool exists() = 0;
  virtual std::unique_ptr<TouchIdHelperRun> start() = 0;
};

inline constexpr std::string_view kTouchIdHelperMissingGuidance =
    "Touch ID verification is unavailable because the Elvarin helper could not be loaded. Reinstall "
    "Elvarin, then try again.";
inline constexpr std::string_view kTouchIdUnavailableGuidance =
    "Touch ID is not available on this Mac. Sign out and erase the local cache, or use a Mac with Touch ID.";
inline constexpr std::string_view kTouchIdNotSetUpGuidance =
    "Touch ID is not set up. Enroll a fingerprint in System Settings, then try again.";

// The Touch ID check through the helper. The helper is polled every kPoll
// (sooner when a cancel flag is set); a cancel or the kDeadline passing
// stops it. Stopping asks it to terminate, waits kStopWait, then kills it
// and waits kStopWait more. Every not-verified result is NOT_VERIFIED.
//
// `clock` and `sleeper` must outlive the verifier; the sleeper paces polls
// that have no cancel flag to wait on.
class TouchIdVerifier final : public OwnerVerifier {
 public:
  static constexpr std::chrono::seconds kDeadline{60};
  static constexpr std::chrono::milliseconds kPoll{50};
  static constexpr std::chrono::milliseconds kStopWait{2000};

  TouchIdVerifier(std::shared_ptr<TouchIdHelper> helper, const core::MonotonicClock& clock, core::Sleeper& sleeper);

  DeviceAuthResult verify(std::int64_t window_handle, const CancelFlag* cancel, DeviceAuthPurpose purpose) override;

 private:
  std::shared_ptr<TouchIdHelper> helper_;
  const core::MonotonicClock& clock_;
  core::Sleeper& sleeper_;
};

}  // namespace elvarin::security
