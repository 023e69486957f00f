// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "sync/access_sentence.h"

namespace elvarin::sync {

std::optional<std::string_view> access_sentence(std::optional<FailureCategory> category) noexcept {
  if (!category) return std::nullopt;
  switch (*category) {
    case FailureCategory::kCustody:
      return "The last attempt stopped because this PC could not use its secure account key.";
    case FailureCategory::kNetwork:
      return "The last attempt stopped because Elvarin could not reach the service.";
    case FailureCategory::kServerRefused:
      return "The last attempt stopped because the service refused a request or sent a response Elvarin could not "
             "verify.";
    case FailureCategory::kLocalStorage:
      return "The last attempt stopped because Elvarin could not save to this PC.";
    case FailureCategory::kOther:
      return std::nullopt;
  }
  return std::nullopt;
}

std::optional<std::string_view> access_sentence(std::string_view category) noexcept {
  return access_sentence(failure_category_from_token(category));
}

}  // namespace elvarin::sync
