// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "app/owner_verification/polkit_answer_status.h"

#include <algorithm>
#include <array>
#include <string_view>

namespace elvarin::app {
namespace {

using security::DeviceAuthStatus;

constexpr std::array<std::string_view, 7> kNoAuthorityErrors = {
    "org.freedesktop.DBus.Error.ServiceUnknown", "org.freedesktop.DBus.Error.NameHasNoOwner",
    "org.freedesktop.DBus.Error.NoServer",       "org.freedesktop.DBus.Error.Disconnected",
    "org.freedesktop.DBus.Error.NoReply",        "org.freedesktop.DBus.Error.TimedOut",
    "org.freedesktop.DBus.Error.UnknownObject",
};
constexpr std::string_view kSpawnErrorPrefix = "org.freedesktop.DBus.Error.Spawn.";
constexpr std::string_view kCancelledError = "org.freedesktop.PolicyKit1.Error.Cancelled";

}  // namespace

bool is_no_authority_error(const PolkitError& error) {
  return std::find(kNoAuthorityErrors.begin(), kNoAuthorityErrors.end(), error.name) != kNoAuthorityErrors.end() ||
         error.name.rfind(kSpawnErrorPrefix, 0) == 0;
}

DeviceAuthStatus status_for_check(const std::variant<PolkitAnswer, PolkitError>& outcome) {
  if (const auto* error = std::get_if<PolkitError>(&outcome)) {
    if (error->name == kCancelledError) return DeviceAuthStatus::CANCELLED;
    if (is_no_authority_error(*error)) return DeviceAuthStatus::NOT_CONFIGURED;
    return DeviceAuthStatus::HELPER_ERROR;
  }
  const auto& answer = std::get<PolkitAnswer>(outcome);
  if (answer.is_authorized) return DeviceAuthStatus::VERIFIED;
  if (const auto dismissed = answer.details.find("polkit.dismissed");
      dismissed != answer.details.end() && !dismissed->second.empty()) {
    return DeviceAuthStatus::CANCELLED;
  }
  // Asked interactively, a challenge comes back only when no agent could ask.
  if (answer.is_challenge) return DeviceAuthStatus::NOT_CONFIGURED;
  return DeviceAuthStatus::NOT_VERIFIED;
}

std::optional<DeviceAuthStatus> status_for_actions(const std::variant<std::vector<std::string>, PolkitError>& actions,
                                                   const std::string& action_id) {
  if (const auto* error = std::get_if<PolkitError>(&actions)) {
    if (is_no_authority_error(*error)) return DeviceAuthStatus::NOT_CONFIGURED;
    return std::nullopt;  // the check itself will tell
  }
  const auto& ids = std::get<std::vector<std::string>>(actions);
  if (std::find(ids.begin(), ids.end(), action_id) == ids.end()) return DeviceAuthStatus::NOT_CONFIGURED;
  return std::nullopt;
}

}  // namespace elvarin::app
