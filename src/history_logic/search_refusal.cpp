// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "history_logic/search_refusal.h"

#include <algorithm>

#include "api_errors/client_refusals.h"
#include "api_errors/problem_errors.h"

namespace elvarin::history_logic {
namespace {

bool is_refusal_reason(std::string_view text) {
  return std::find(kSearchRefusalReasons.begin(), kSearchRefusalReasons.end(), text) != kSearchRefusalReasons.end();
}

bool names_refusal(const api::ElvarinAPIError& error) {
  if (is_refusal_reason(error.code())) return true;
  if (const auto* conflict = dynamic_cast<const api::ConflictError*>(&error)) {
    if (const auto reason = conflict->conflict_reason(); reason && is_refusal_reason(*reason)) return true;
  }
  for (const auto& member : error.extensions().items()) {
    const auto& value = member.value();
    if (value.is_string() && is_refusal_reason(value.get_ref<const std::string&>())) return true;
  }
  return false;
}

template <typename Visit>
auto with_exception(const std::exception_ptr& error, Visit visit) -> decltype(visit(std::declval<std::exception&>())) {
  if (!error) return {};
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& caught) {
    return visit(caught);
  } catch (...) {
    return {};  // not an exception type of ours: never a refusal
  }
}

}  // namespace

bool is_search_refusal(const std::exception& error) noexcept {
  if (dynamic_cast<const api::ContentSealedError*>(&error) != nullptr) return true;
  if (dynamic_cast<const api::UpgradeRequiredError*>(&error) != nullptr) return true;
  const auto* backend = dynamic_cast<const api::ElvarinAPIError*>(&error);
  return backend != nullptr && backend->status() == 409 && names_refusal(*backend);
}

bool is_search_refusal(const std::exception_ptr& error) noexcept {
  return with_exception(error, [](const std::exception& caught) { return is_search_refusal(caught); });
}

std::optional<search_coverage::SearchCoverage> classify_cloud_search_failure(const std::exception& error,
                                                                             sealing::ContentMode content_mode,
                                                                             std::optional<std::string> account_id) {
  if (!is_search_refusal(error)) return std::nullopt;
  // Every refusal is a backend error: the two client refusals derive from it.
  const auto& backend = dynamic_cast<const api::ElvarinAPIError&>(error);
  return search_coverage::SearchCoverage::for_cloud_error(backend, content_mode, std::move(account_id));
}

std::optional<search_coverage::SearchCoverage> classify_cloud_search_failure(const std::exception_ptr& error,
                                                                             sealing::ContentMode content_mode,
                                                                             std::optional<std::string> account_id) {
  return with_exception(error, [&](const std::exception& caught) -> std::optional<search_coverage::SearchCoverage> {
    return classify_cloud_search_failure(caught, content_mode, std::move(account_id));
  });
}

}  // namespace elvarin::history_logic
