// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "search_coverage/search_coverage.h"

namespace elvarin::history_logic {

// Keys the search pane sets on a local-only marker when it could not
// confirm the account's search settings.
inline constexpr std::string_view kLocalOnlyUnconfirmedTitleKey = "search.local_only_unconfirmed.title";
inline constexpr std::string_view kLocalOnlyUnconfirmedBodyKey = "search.local_only_unconfirmed.body";

// The one action a marker row may offer: the upgrade refusal's.
inline constexpr std::string_view kUpdateActionToken = "update";
inline constexpr std::string_view kUpdateActionLabelKey = "upgrade.action.update";

// The texts of the marker row.
struct SearchRowFields {
  std::string kind;  // the kind's token
  std::string title;
  std::string body;

  friend bool operator==(const SearchRowFields&, const SearchRowFields&) = default;
};

// None for a complete marker. Otherwise the title and body from the copy
// table, by the marker's own keys where it carries them and by its kind's
// defaults where not. A kind without a row is a core::KeyError; a key the
// copy table lacks is its UnknownCopyKeyError.
std::optional<SearchRowFields> search_row_fields(const search_coverage::SearchCoverage& marker);

// "update" for the upgrade refusal (a token, not a label); none otherwise.
std::optional<std::string_view> search_row_action_kind(const search_coverage::SearchCoverage& marker);
// The looked-up label of that action; none otherwise.
std::optional<std::string> search_row_action(const search_coverage::SearchCoverage& marker);

}  // namespace elvarin::history_logic
