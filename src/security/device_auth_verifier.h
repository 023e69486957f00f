// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <cstdint>

#include "security/device_auth.h"
#include "security/device_auth_cancel_flag.h"

namespace elvarin::security {

// The platform's owner check (Windows Hello through its bridge, Touch ID
// through its helper, polkit on Linux), behind one port so callers and tests
// never depend on which.
//
// Thread: verify blocks for as long as the system prompt is up, so it is
// called from worker threads only; cancellation comes through the flag from
// any other thread. Implementations allow concurrent verifications.
class OwnerVerifier {
 public:
  virtual ~OwnerVerifier();

  // Runs the check for a window handle already known to be positive.
  // `cancel` may be null. May throw; verify_user_result contains it.
  virtual DeviceAuthResult verify(std::int64_t window_handle, const CancelFlag* cancel, DeviceAuthPurpose purpose) = 0;
};

// Platforms with no owner check: never verified.
class NullOwnerVerifier final : public OwnerVerifier {
 public:
  DeviceAuthResult verify(std::int64_t window_handle, const CancelFlag* cancel, DeviceAuthPurpose purpose) override;
};

// Asks `verifier` to verify the owner for the window. Never throws: a
// handle of 0 or less is NOT_VERIFIED without asking, and a verifier that
// fails unexpectedly gives HELPER_ERROR. Only a VERIFIED answer of the
// verifier yields a verified result.
DeviceAuthResult verify_user_result(std::int64_t window_handle, OwnerVerifier& verifier,
                                    const CancelFlag* cancel = nullptr,
                                    DeviceAuthPurpose purpose = DeviceAuthPurpose::APP_LOCK) noexcept;

// The fail-closed yes/no form: false for a handle of 0 or less or a cancel
// flag already set (without asking), otherwise whether verify_user_result
// with APP_LOCK verified.
bool verify_user(std::int64_t window_handle, OwnerVerifier& verifier, const CancelFlag* cancel = nullptr) noexcept;

}  // namespace elvarin::security
