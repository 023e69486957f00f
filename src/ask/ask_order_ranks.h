// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "core/meeting.h"

namespace elvarin::ask {

// Rank of each meeting's start time: newer first, unreadable last and all
// equal. Ranking compares these instead of the times.
std::vector<std::uint32_t> time_ranks(const std::vector<const core::Meeting*>& meetings);

// Rank of each lower-cased meeting id in byte order; equal ids rank alike.
std::vector<std::uint32_t> id_ranks(const std::vector<std::string_view>& ids);

}  // namespace elvarin::ask
