// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "sync/failure_category.h"

#include <array>
#include <utility>

namespace elvarin::sync {
namespace {

constexpr std::array<std::pair<FailureCategory, std::string_view>, 5> kTokens = {{
    {FailureCategory::kCustody, "custody"},
    {FailureCategory::kNetwork, "network"},
    {FailureCategory::kServerRefused, "server_refused"},
    {FailureCategory::kLocalStorage, "local_storage"},
    {FailureCategory::kOther, "other"},
}};

}  // namespace

std::string_view to_token(FailureCategory category) noexcept {
  for (const auto& [value, token] : kTokens) {
    if (value == category) return token;
  }
  return "other";
}

std::optional<FailureCategory> failure_category_from_token(std::string_view token) noexcept {
  for (const auto& [value, name] : kTokens) {
    if (name == token) return value;
  }
  return std::nullopt;
}

}  // namespace elvarin::sync
