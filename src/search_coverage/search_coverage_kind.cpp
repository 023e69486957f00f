// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "search_coverage/search_coverage_kind.h"

namespace elvarin::search_coverage {

std::string_view to_token(SearchCoverageKind kind) noexcept {
  switch (kind) {
    case SearchCoverageKind::COMPLETE:
      return "complete";
    case SearchCoverageKind::LOCAL_ONLY:
      return "local_only";
    case SearchCoverageKind::CONTENT_SEALED:
      return "content_sealed";
    case SearchCoverageKind::CLIENT_UPGRADE_REQUIRED:
      return "client_upgrade_required";
    case SearchCoverageKind::SEALED_V2_NOT_READY:
      return "sealed_v2_not_ready";
  }
  return "invalid";
}

std::optional<SearchCoverageKind> search_coverage_kind_from_token(std::string_view token) noexcept {
  for (SearchCoverageKind kind :
       {SearchCoverageKind::COMPLETE, SearchCoverageKind::LOCAL_ONLY, SearchCoverageKind::CONTENT_SEALED,
        SearchCoverageKind::CLIENT_UPGRADE_REQUIRED, SearchCoverageKind::SEALED_V2_NOT_READY}) {
    if (to_token(kind) == token) return kind;
  }
  return std::nullopt;
}

}  // namespace elvarin::search_coverage
