// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <string_view>

namespace elvarin::window_logic {

// The desktop a text names. Every build but macOS speaks of Windows's
// facilities, as the product's wording does on Linux too.
enum class DesktopPlatform { kMacOS, kOther };

#if defined(__APPLE__)
inline constexpr DesktopPlatform kBuildPlatform = DesktopPlatform::kMacOS;
#else
inline constexpr DesktopPlatform kBuildPlatform = DesktopPlatform::kOther;
#endif

// "Touch ID" or "Windows Hello".
std::string_view device_auth_label(DesktopPlatform platform = kBuildPlatform) noexcept;
// "Mac" or "Windows".
std::string_view desktop_name(DesktopPlatform platform = kBuildPlatform) noexcept;
// "macOS Keychain" or "Windows Credential Manager".
std::string_view credential_store_name(DesktopPlatform platform = kBuildPlatform) noexcept;

// The record page offers Sign In only to a signed-out user with nothing
// being recorded or processed.
bool record_sign_in_action_visible(bool authenticated, bool recording, bool processing) noexcept;

}  // namespace elvarin::window_logic
