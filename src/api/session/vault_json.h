// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/json/json.h"

// The JSON form of the client's vault entries. Entries are written in the
// standard writer's default form (", " between members, ": " after names,
// non-ASCII escaped) and read back from any JSON text. Neither function
// puts stored text into an error.
namespace elvarin::api::detail {

// None for text that is not JSON.
std::optional<core::json::Value> parse_vault_json(std::string_view text) noexcept;
std::string dump_vault_json(const core::json::Value& value);

}  // namespace elvarin::api::detail
