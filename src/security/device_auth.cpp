// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "security/device_auth.h"

#include <array>
#include <utility>

#include "core/error.h"

namespace elvarin::security {
namespace {

// Translates owner-verification outcomes between enum values, text tokens and bridge codes, and
// turns an outcome into a decision about showing a secret again. Both directions of the token
// conversion read the same two tables, so a token and its enumerator cannot drift apart. Bridge
// codes go one way only, through status_for_bridge_code(). DeviceAuthResult pairs the status with
// a flag and refuses a contradictory pair; reveal_auth_decision() then works from the status
// alone. The functions keep no state between calls.
constexpr std::array<std::pair<DeviceAuthStatus, std::string_view>, 8> kStatusTokens{{
    {DeviceAuthStatus::VERIFIED, "verified"},
    {DeviceAuthStatus::NOT_VERIFIED, "not_verified"},
    {DeviceAuthStatus::CANCELLED, "cancelled"},
    {DeviceAuthStatus::TIMEOUT, "timeout"},
    {DeviceAuthStatus::NOT_CONFIGURED, "not_configured"},
    {DeviceAuthStatus::DEVICE_ABSENT, "device_absent"},
    {DeviceAuthStatus::DISABLED_BY_POLICY, "disabled_by_policy"},
    {DeviceAuthStatus::HELPER_ERROR, "helper_error"},
}};

constexpr std::array<std::pair<RevealAuthDecision, std::string_view>, 4> kDecisionTokens{{
    {RevealAuthDecision::PROCEED, "proceed"},
    {RevealAuthDecision::PROCEED_WITH_ADVISORY, "proceed_with_advisory"},
    {RevealAuthDecision::RETRY, "retry"},
    {RevealAuthDecision::MANAGED_GATE, "managed_gate"},
}};

template <typename Enum, std::size_t N>
std::string_view token_of(const std::array<std::pair<Enum, std::string_view>, N>& table, Enum value) {
  for (const auto& [member, token] : table) {
    if (member == value) return token;
  }
  // A value without a table row gives an empty view, so a new enumerator needs its row here as
  // well.
  return {};
}

template <typename Enum, std::size_t N>
std::optional<Enum> member_of(const std::array<std::pair<Enum, std::string_view>, N>& table, std::string_view token) {
  for (const auto& [member, text] : table) {
    if (text == token) return member;
  }
  // The match is exact and case-sensitive: "timeout" is found, "Timeout" is not.
  return std::nullopt;
}

}  // namespace

std::string_view to_token(DeviceAuthStatus status) noexcept { return token_of(kStatusTokens, status); }

std::string_view to_token(RevealAuthDecision decision) noexcept { return token_of(kDecisionTokens, decision); }

std::optional<DeviceAuthStatus> device_auth_status_from_token(std::string_view token) noexcept {
  return member_of(kStatusTokens, token);
}

std::optional<RevealAuthDecision> reveal_auth_decision_from_token(std::string_view token) noexcept {
  return member_of(kDecisionTokens, token);
}

DeviceAuthStatus status_for_bridge_code(std::int32_t code) noexcept {
  switch (code) {
    case 0:
      return DeviceAuthStatus::VERIFIED;
    case 1:
      return DeviceAuthStatus::NOT_VERIFIED;
    case 2:
      return DeviceAuthStatus::CANCELLED;
    case 3:
      return DeviceAuthStatus::TIMEOUT;
    // Codes 2 and 4 both become CANCELLED, and 1 and 8 both NOT_VERIFIED, so the original code
    // cannot be recovered from the status.
    case 4:
      return DeviceAuthStatus::CANCELLED;
    case 5:
      return DeviceAuthStatus::DEVICE_ABSENT;
    case 6:
      return DeviceAuthStatus::NOT_CONFIGURED;
    case 7:
      return DeviceAuthStatus::DISABLED_BY_POLICY;
    case 8:
      return DeviceAuthStatus::NOT_VERIFIED;
    default:
      return DeviceAuthStatus::HELPER_ERROR;  // 90-93, 100 and anything unlisted
  }
}

DeviceAuthResult::DeviceAuthResult(bool verified, std::optional<std::string> guidance,
                                   std::optional<DeviceAuthStatus> status)
    : verified_(verified),
      guidance_(std::move(guidance)),
      status_(status.value_or(verified ? DeviceAuthStatus::VERIFIED : DeviceAuthStatus::NOT_VERIFIED)) {
  // Both sides must be equal: (true, TIMEOUT) compares true with false and throws, and so does
  // (false, VERIFIED). A status derived from the flag passes by construction.
  if (verified_ != (status_ == DeviceAuthStatus::VERIFIED)) {
    throw core::ValueError("Verification must agree with the authentication status");
  }
}

DeviceAuthResult DeviceAuthResult::refused(DeviceAuthStatus status) {
  return DeviceAuthResult(false, std::nullopt, status);
}

RevealAuthDecision reveal_auth_decision(std::optional<DeviceAuthStatus> status, bool app_lock_forced) noexcept {
  if (!status) return RevealAuthDecision::RETRY;
  switch (*status) {
    case DeviceAuthStatus::VERIFIED:
      return RevealAuthDecision::PROCEED;
    case DeviceAuthStatus::DISABLED_BY_POLICY:
      // The only case where app_lock_forced matters: a forced app lock turns the advisory into the
      // managed gate.
      return app_lock_forced ? RevealAuthDecision::MANAGED_GATE : RevealAuthDecision::PROCEED_WITH_ADVISORY;
    case DeviceAuthStatus::NOT_CONFIGURED:
    case DeviceAuthStatus::DEVICE_ABSENT:
      return RevealAuthDecision::PROCEED_WITH_ADVISORY;
    case DeviceAuthStatus::NOT_VERIFIED:
    case DeviceAuthStatus::CANCELLED:
    case DeviceAuthStatus::TIMEOUT:
    case DeviceAuthStatus::HELPER_ERROR:
      return RevealAuthDecision::RETRY;
  }
  // Reached only by a value outside the enumerators, since each case above returns; it falls back
  // to asking again rather than proceeding.
  return RevealAuthDecision::RETRY;
}

}  // namespace elvarin::security
