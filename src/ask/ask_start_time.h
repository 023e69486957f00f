// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace elvarin::ask {

// A meeting's `started_at` as whole seconds since 1970-01-01T00:00:00Z,
// floored: "Z" or an offset is applied, a time without one is taken as UTC,
// a bare date is its midnight. None when the text is empty or unreadable.
std::optional<std::int64_t> start_seconds(std::string_view started_at);

}  // namespace elvarin::ask
