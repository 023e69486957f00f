// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "security/device_auth_verifier.h"

namespace elvarin::security {

// Turns a platform check into a result callers can use without handling exceptions. verify_user
// narrows verify_user_result to yes or no, and both refuse a bad handle before the verifier is
// reached.
OwnerVerifier::~OwnerVerifier() = default;

DeviceAuthResult NullOwnerVerifier::verify(std::int64_t, const CancelFlag*, DeviceAuthPurpose) {
  return DeviceAuthResult(false);
}

// Without the catch-all, an exception leaving this noexcept function would end the process. A
// cancel flag that is already set is not looked at here but passed on to the verifier.
DeviceAuthResult verify_user_result(std::int64_t window_handle, OwnerVerifier& verifier, const CancelFlag* cancel,
                                    DeviceAuthPurpose purpose) noexcept {
  if (window_handle <= 0) return DeviceAuthResult::refused(DeviceAuthStatus::NOT_VERIFIED);
  try {
    return verifier.verify(window_handle, cancel, purpose);
  } catch (...) {
    return DeviceAuthResult::refused(DeviceAuthStatus::HELPER_ERROR);
  }
}

bool verify_user(std::int64_t window_handle, OwnerVerifier& verifier, const CancelFlag* cancel) noexcept {
  if (window_handle <= 0) return false;
  if (cancel != nullptr && cancel->is_set()) return false;
  return verify_user_result(window_handle, verifier, cancel, DeviceAuthPurpose::APP_LOCK).verified();
}

}  // namespace elvarin::security
