// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <optional>
#include <string_view>

namespace elvarin::sync {

// What kind of trouble stopped a sync pass (the category of "sync.failed").
enum class FailureCategory {
  kCustody,
  kNetwork,
  kServerRefused,
  kLocalStorage,
  kOther,
};

std::string_view to_token(FailureCategory category) noexcept;
// The category a token names, or nullopt.
std::optional<FailureCategory> failure_category_from_token(std::string_view token) noexcept;

}  // namespace elvarin::sync
