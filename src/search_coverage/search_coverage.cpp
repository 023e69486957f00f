// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "search_coverage/search_coverage.h"

#include <utility>

#include "api_errors/client_refusals.h"
#include "api_errors/problem_errors.h"
#include "search_coverage/argument_checks.h"

namespace elvarin::search_coverage {
namespace {

bool names_readiness_refusal(const api::ElvarinAPIError& error) {
  if (error.code() == kSealedV2ReadyReason) return true;
  for (const auto& member : error.extensions().items()) {
    const auto& value = member.value();
    if (value.is_string() && value.get_ref<const std::string&>() == kSealedV2ReadyReason) return true;
  }
  return false;
}

}  // namespace

SearchCoverage::SearchCoverage(SearchCoverageKind kind, sealing::ContentMode content_mode,
                               std::optional<std::string> account_id, std::optional<std::string> title_key,
                               std::optional<std::string> body_key)
    : kind_(kind),
      content_mode_(content_mode),
      account_id_(std::move(account_id)),
      title_key_(std::move(title_key)),
      body_key_(std::move(body_key)) {
  require_content_mode(content_mode);
}

SearchCoverage SearchCoverage::for_local_pass(sealing::ContentMode content_mode,
                                              std::optional<std::string> account_id) {
  require_content_mode(content_mode);
  if (content_mode == sealing::ContentMode::PLAINTEXT) {
    return SearchCoverage(SearchCoverageKind::COMPLETE, content_mode, std::move(account_id));
  }
  return SearchCoverage(SearchCoverageKind::LOCAL_ONLY, content_mode, std::move(account_id),
                        std::string(kLocalOnlyTitleKey), std::string(kLocalOnlyBodyKey));
}

SearchCoverage SearchCoverage::for_cloud_refusal(std::optional<std::string_view> reason,
                                                 sealing::ContentMode content_mode,
                                                 std::optional<std::string> account_id) {
  require_content_mode(content_mode);
  if (reason == kSealedV2ReadyReason) {
    return SearchCoverage(SearchCoverageKind::SEALED_V2_NOT_READY, content_mode, std::move(account_id), std::nullopt,
                          std::string(kSealedV2NotReadyBodyKey));
  }
  if (reason == kUpgradeReason) {
    return SearchCoverage(SearchCoverageKind::CLIENT_UPGRADE_REQUIRED, content_mode, std::move(account_id),
                          std::nullopt, std::string(kUpgradeBodyKey));
  }
  return SearchCoverage(SearchCoverageKind::CONTENT_SEALED, content_mode, std::move(account_id), std::nullopt,
                        std::string(kContentSealedBodyKey));
}

SearchCoverage SearchCoverage::for_cloud_error(const api::ElvarinAPIError& error, sealing::ContentMode content_mode,
                                               std::optional<std::string> account_id) {
  require_content_mode(content_mode);
  if (names_readiness_refusal(error)) {
    return for_cloud_refusal(kSealedV2ReadyReason, content_mode, std::move(account_id));
  }
  if (dynamic_cast<const api::UpgradeRequiredError*>(&error) != nullptr) {
    return for_cloud_refusal(kUpgradeReason, content_mode, std::move(account_id));
  }
  std::optional<std::string> reason;
  if (const auto* conflict = dynamic_cast<const api::ConflictError*>(&error)) reason = conflict->conflict_reason();
  return for_cloud_refusal(reason, content_mode, std::move(account_id));
}

SearchCoverage SearchCoverage::combine(const SearchCoverage& local, const std::optional<SearchCoverage>& cloud) {
  return cloud ? *cloud : local;
}

}  // namespace elvarin::search_coverage
