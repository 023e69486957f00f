// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "core/json/json.h"

namespace elvarin::fuzz {

inline std::string_view text_of(const std::uint8_t* data, std::size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

inline std::span<const std::byte> bytes_of(const std::uint8_t* data, std::size_t size) {
  return {reinterpret_cast<const std::byte*>(data), size};
}

// Inputs a JSON-record target hands its decoder: what the strict decoder
// accepts, as the client would. Bytes it refuses are not that target's
// subject (the json target covers them).
inline constexpr std::size_t kMaxJsonBytes = 1 << 20;

}  // namespace elvarin::fuzz
