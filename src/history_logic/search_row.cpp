// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "history_logic/search_row.h"

#include "core/copy/copy.h"
#include "core/error.h"

namespace elvarin::history_logic {
namespace {

using search_coverage::SearchCoverage;
using search_coverage::SearchCoverageKind;

struct RowDefaults {
  std::string_view title_key;
  std::string_view body_key;
};

constexpr std::string_view kUpgradeTitleKey = "upgrade.banner.title";

RowDefaults defaults_for(SearchCoverageKind kind) {
  switch (kind) {
    case SearchCoverageKind::LOCAL_ONLY:
      return {search_coverage::kLocalOnlyTitleKey, search_coverage::kLocalOnlyBodyKey};
    case SearchCoverageKind::CONTENT_SEALED:
      return {search_coverage::kLocalOnlyTitleKey, search_coverage::kContentSealedBodyKey};
    case SearchCoverageKind::CLIENT_UPGRADE_REQUIRED:
      return {kUpgradeTitleKey, search_coverage::kUpgradeBodyKey};
    case SearchCoverageKind::SEALED_V2_NOT_READY:
      return {search_coverage::kLocalOnlyTitleKey, search_coverage::kSealedV2NotReadyBodyKey};
    case SearchCoverageKind::COMPLETE:
      break;
  }
  throw core::KeyError("no search row for this coverage kind");
}

}  // namespace

std::optional<SearchRowFields> search_row_fields(const SearchCoverage& marker) {
  if (marker.is_complete()) return std::nullopt;
  const RowDefaults defaults = defaults_for(marker.kind());
  const std::string_view title_key = marker.title_key() ? std::string_view(*marker.title_key()) : defaults.title_key;
  const std::string_view body_key = marker.body_key() ? std::string_view(*marker.body_key()) : defaults.body_key;
  return SearchRowFields{std::string(search_coverage::to_token(marker.kind())), std::string(core::copy_for(title_key)),
                         std::string(core::copy_for(body_key))};
}

std::optional<std::string_view> search_row_action_kind(const SearchCoverage& marker) {
  if (marker.kind() == SearchCoverageKind::CLIENT_UPGRADE_REQUIRED) return kUpdateActionToken;
  return std::nullopt;
}

std::optional<std::string> search_row_action(const SearchCoverage& marker) {
  if (!search_row_action_kind(marker)) return std::nullopt;
  return std::string(core::copy_for(kUpdateActionLabelKey));
}

}  // namespace elvarin::history_logic
