// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/tray/registry.h"

namespace elvarin::app {

inline constexpr std::string_view kNotifyIconSettingsKey = "Control Panel\\NotifyIconSettings";

enum class PromotionStatus { kPromoted, kAlreadyPromoted, kNotFound, kUnsupported, kFailed };
std::string_view to_token(PromotionStatus status) noexcept;

struct PromotionResult {
  PromotionStatus status;
  std::string detail;  // a sentence for the developer log
};

// Environment lookup used when expanding paths; null: the process's.
using EnvironmentLookup = std::function<std::optional<std::string>(std::string_view name)>;

// A Windows path as the shell compares them: environment variables
// ("%NAME%", "$NAME", "${NAME}") expanded, separators and "." / ".." parts
// normalised, case folded.
std::string normalize_windows_path(std::string_view path, const EnvironmentLookup& environment = nullptr);

// Subkeys of the notification settings whose "ExecutablePath" text names
// `executable`. Without a registry the result is empty. Registry failures
// propagate.
std::vector<std::string> find_notify_icon_keys(std::string_view executable, Registry* registry,
                                               const EnvironmentLookup& environment = nullptr);

// Marks every matching entry "IsPromoted" = 1. Never raises. `on_windows`
// is whether this is Windows (false on this system: "unsupported").
PromotionResult promote_tray_icon(std::string_view executable, Registry* registry, bool on_windows,
                                  const EnvironmentLookup& environment = nullptr);

}  // namespace elvarin::app
