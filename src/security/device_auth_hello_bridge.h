// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "security/device_auth.h"
#include "security/device_auth_verifier.h"

namespace elvarin::security {

// The call contract of the maker's Windows bridge ElvarinHello.dll, one
// method per export. Results are bridge codes (status_for_bridge_code);
// handles are pointer-sized unsigned integers. The verify calls show the
// Windows Hello prompt for the window, return once it is answered, fails or
// is cancelled, and give up with a cancellation code when the event becomes
// signalled. Nothing but the two handles crosses this boundary.
class HelloBridge {
 public:
  virtual ~HelloBridge();
  // ElvarinCheckAvailability: whether Windows Hello can be used now, without prompting.
  virtual std::int32_t check_availability() = 0;
  // ElvarinVerifyOwnerCancelable: the app-lock check.
  virtual std::int32_t verify_owner_cancelable(std::uintptr_t window, std::uintptr_t cancel_event) = 0;
  // ElvarinVerifyOwnerForPurpose: the check for a DeviceAuthPurpose value.
  virtual std::int32_t verify_owner_for_purpose(std::uintptr_t window, std::uintptr_t cancel_event,
                                                std::int32_t purpose) = 0;
};

// The operating-system calls around the bridge: finding and loading the
// library, and the unnamed manual-reset event that mirrors a cancellation.
// Failures throw. Thread: any; set_event comes from the mirror's watcher.
class HelloPlatform {
 public:
  virtual ~HelloPlatform();
  virtual bool bridge_exists() = 0;
  virtual std::unique_ptr<HelloBridge> load_bridge() = 0;
  // A new event, not signalled.
  virtual std::uintptr_t create_event() = 0;
  virtual void set_event(std::uintptr_t event) = 0;
  virtual void close_event(std::uintptr_t event) noexcept = 0;
};

// Whether Windows Hello rules out prompting now: NOT_CONFIGURED,
// DEVICE_ABSENT or DISABLED_BY_POLICY; none means go ahead and prompt (also
// when the bridge is missing or fails).
std::optional<DeviceAuthStatus> check_availability(HelloPlatform& platform) noexcept;

// Windows Hello through the bridge. A missing bridge or any failure while
// loading or calling it is HELPER_ERROR; a cancel flag set before the
// prompt is CANCELLED without prompting.
class HelloBridgeVerifier final : public OwnerVerifier {
 public:
  explicit HelloBridgeVerifier(std::shared_ptr<HelloPlatform> platform);

  DeviceAuthResult verify(std::int64_t window_handle, const CancelFlag* cancel, DeviceAuthPurpose purpose) override;

 private:
  std::shared_ptr<HelloPlatform> platform_;
};

}  // namespace elvarin::security
