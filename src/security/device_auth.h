// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace elvarin::security {

// The closed outcome of asking the operating system to verify the owner.
enum class DeviceAuthStatus {
  VERIFIED,            // "verified"
  NOT_VERIFIED,        // "not_verified"
  CANCELLED,           // "cancelled"
  TIMEOUT,             // "timeout"
  NOT_CONFIGURED,      // "not_configured": no verification set up for this user
  DEVICE_ABSENT,       // "device_absent": no sign-in method on this device
  DISABLED_BY_POLICY,  // "disabled_by_policy"
  HELPER_ERROR,        // "helper_error": the bridge or helper was not usable
};

// Why the owner is asked; the bridge receives the integer value.
enum class DeviceAuthPurpose : std::int32_t {
  APP_LOCK = 0,
  RECOVERY_WORDS = 1,
};

// Whether a secret that already exists may be shown again.
enum class RevealAuthDecision {
  PROCEED,                // "proceed"
  PROCEED_WITH_ADVISORY,  // "proceed_with_advisory"
  RETRY,                  // "retry"
  MANAGED_GATE,           // "managed_gate"
};

std::string_view to_token(DeviceAuthStatus status) noexcept;
std::string_view to_token(RevealAuthDecision decision) noexcept;
std::optional<DeviceAuthStatus> device_auth_status_from_token(std::string_view token) noexcept;
std::optional<RevealAuthDecision> reveal_auth_decision_from_token(std::string_view token) noexcept;

// The status a bridge result code stands for; a code outside the bridge's
// table is HELPER_ERROR.
DeviceAuthStatus status_for_bridge_code(std::int32_t code) noexcept;

// One verification's answer. Immutable. `guidance` is a user-facing sentence
// (set only by the Touch ID check).
class DeviceAuthResult {
 public:
  // Without a status, VERIFIED when `verified` and NOT_VERIFIED otherwise.
  // With one, `verified` must be true exactly when it is VERIFIED, else
  // ValueError "Verification must agree with the authentication status".
  explicit DeviceAuthResult(bool verified, std::optional<std::string> guidance = std::nullopt,
                            std::optional<DeviceAuthStatus> status = std::nullopt);

  // A not-verified result with the given status; VERIFIED is refused as above.
  static DeviceAuthResult refused(DeviceAuthStatus status);

  bool verified() const noexcept { return verified_; }
  const std::optional<std::string>& guidance() const noexcept { return guidance_; }
  DeviceAuthStatus status() const noexcept { return status_; }

  friend bool operator==(const DeviceAuthResult&, const DeviceAuthResult&) = default;

 private:
  bool verified_;
  std::optional<std::string> guidance_;
  DeviceAuthStatus status_;
};

// Decides only whether an existing secret may be shown again; it never
// authorises creating or replacing one. No status (a verification that never
// ran or failed unexpectedly) asks for a retry.
RevealAuthDecision reveal_auth_decision(std::optional<DeviceAuthStatus> status, bool app_lock_forced) noexcept;

}  // namespace elvarin::security
