// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "api_errors/api_error.h"
#include "sealing_vocabulary/content_mode.h"
#include "search_coverage/search_coverage_kind.h"

namespace elvarin::search_coverage {

// Copy keys a marker may carry; the copy table holds their wording.
inline constexpr std::string_view kLocalOnlyTitleKey = "search.local_only.title";
inline constexpr std::string_view kLocalOnlyBodyKey = "search.local_only.body";
inline constexpr std::string_view kContentSealedBodyKey = "refusal.content_sealed";
inline constexpr std::string_view kUpgradeBodyKey = "upgrade.refusal.body";
inline constexpr std::string_view kSealedV2NotReadyBodyKey = "refusal.sealed_v2_ready_refused";

// Refusal reasons the server gives for a refused search.
inline constexpr std::string_view kUpgradeReason = "client_upgrade_required";
inline constexpr std::string_view kSealedV2ReadyReason = "sealed_v2_ready_refused";

// What a search answer covers, so that a device-only answer on a protected
// account is never shown as account-wide and a refused server pass is shown
// as the refusal it is. Holds copy keys only: never wording, a title, a
// snippet, the query or error text.
//
// Immutable value; safe to copy between threads.
class SearchCoverage {
 public:
  // `content_mode` is the account mode the marker was computed under; the
  // renderer reads it from here. `account_id` names the cache searched, so a
  // marker is dropped once the account changes. A mode outside ContentMode
  // is a core::TypeError.
  SearchCoverage(SearchCoverageKind kind, sealing::ContentMode content_mode, std::optional<std::string> account_id,
                 std::optional<std::string> title_key = std::nullopt,
                 std::optional<std::string> body_key = std::nullopt);

  // A finished local pass: complete without keys for plaintext; local-only
  // with the local-only title and body keys for sealing and sealed.
  static SearchCoverage for_local_pass(sealing::ContentMode content_mode, std::optional<std::string> account_id);

  // A server pass refused with a conflict of this reason: the readiness
  // refusal and the upgrade refusal by their reasons; anything else,
  // unknown or absent reasons included, fails closed as sealed content.
  // Refusal markers carry a body key and no title key.
  static SearchCoverage for_cloud_refusal(std::optional<std::string_view> reason, sealing::ContentMode content_mode,
                                          std::optional<std::string> account_id);

  // A server pass that failed with `error`, which the caller has already
  // recognised as a search refusal. The reason is, first match wins: the
  // readiness refusal when the error's code or any extension value is
  // "sealed_v2_ready_refused" (the server sends it under the upgrade
  // reason); the upgrade reason for an UpgradeRequiredError; else a
  // conflict's text reason; else none. Nothing of the error's text is kept.
  static SearchCoverage for_cloud_error(const api::ElvarinAPIError& error, sealing::ContentMode content_mode,
                                        std::optional<std::string> account_id);

  // The cloud marker when given, else the local one: a refusal tells the
  // user what to do next, so it outranks the local marker.
  static SearchCoverage combine(const SearchCoverage& local, const std::optional<SearchCoverage>& cloud);

  SearchCoverageKind kind() const noexcept { return kind_; }
  sealing::ContentMode content_mode() const noexcept { return content_mode_; }
  const std::optional<std::string>& account_id() const noexcept { return account_id_; }
  const std::optional<std::string>& title_key() const noexcept { return title_key_; }
  // Absent when the coverage is complete and nothing is rendered.
  const std::optional<std::string>& body_key() const noexcept { return body_key_; }
  bool is_complete() const noexcept { return kind_ == SearchCoverageKind::COMPLETE; }

  bool operator==(const SearchCoverage&) const = default;

 private:
  SearchCoverageKind kind_;
  sealing::ContentMode content_mode_;
  std::optional<std::string> account_id_;
  std::optional<std::string> title_key_;
  std::optional<std::string> body_key_;
};

}  // namespace elvarin::search_coverage
