// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "core/error.h"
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

// A record decoder of the client's answers.
using RecordDecoder = void (*)(const core::json::Value&);

// First byte: which decoder; the rest: the answer as the strict decoder
// reads it. A record refused with its fixed message (ValueError) is an
// answer; anything else reaches libFuzzer.
template <std::size_t N>
int decode_selected_record(const std::array<RecordDecoder, N>& decoders, const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  core::json::Value value;
  try {
    value = core::json::parse_strict(text_of(data + 1, size - 1), kMaxJsonBytes);
  } catch (const core::ValueError&) {
    return 0;  // never reaches a record decoder
  }
  try {
    decoders[data[0] % N](value);
  } catch (const core::ValueError&) {
    // A record refused with its fixed message.
  }
  return 0;
}

}  // namespace elvarin::fuzz
