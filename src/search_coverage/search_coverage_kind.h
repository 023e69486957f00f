// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <optional>
#include <string_view>

namespace elvarin::search_coverage {

// How much of the account a search answer covers.
enum class SearchCoverageKind {
  COMPLETE,                 // "complete": local and server passes cover the account
  LOCAL_ONLY,               // "local_only": only meetings cached on this device
  CONTENT_SEALED,           // "content_sealed": the server refused, the content is sealed
  CLIENT_UPGRADE_REQUIRED,  // "client_upgrade_required": the server refused this build
  SEALED_V2_NOT_READY,      // "sealed_v2_not_ready": passing readiness refusal, not an upgrade
};

std::string_view to_token(SearchCoverageKind kind) noexcept;
// The member for a token; none for anything else (exact, case-sensitive).
std::optional<SearchCoverageKind> search_coverage_kind_from_token(std::string_view token) noexcept;

}  // namespace elvarin::search_coverage
