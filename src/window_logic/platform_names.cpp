// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "window_logic/platform_names.h"

namespace elvarin::window_logic {

std::string_view device_auth_label(DesktopPlatform platform) noexcept {
  return platform == DesktopPlatform::kMacOS ? "Touch ID" : "Windows Hello";
}

std::string_view desktop_name(DesktopPlatform platform) noexcept {
  return platform == DesktopPlatform::kMacOS ? "Mac" : "Windows";
}

std::string_view credential_store_name(DesktopPlatform platform) noexcept {
  return platform == DesktopPlatform::kMacOS ? "macOS Keychain" : "Windows Credential Manager";
}

bool record_sign_in_action_visible(bool authenticated, bool recording, bool processing) noexcept {
  return !authenticated && !recording && !processing;
}

}  // namespace elvarin::window_logic
