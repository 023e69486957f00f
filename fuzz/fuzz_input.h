// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "core/json/json.h"

namespace elvarin::fuzz {

inline std::string_view text_of(const std::uint8_t* data, std::size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

// At most `most` fields separated by line feeds, padded with empty fields
// to `least`.
inline std::vector<std::string> line_fields(std::string_view text, std::size_t most, std::size_t least = 0) {
  std::vector<std::string> fields;
  std::size_t from = 0;
  while (fields.size() < most) {
    const std::size_t to = text.find('\n', from);
    fields.emplace_back(text.substr(from, to == std::string_view::npos ? std::string_view::npos : to - from));
    if (to == std::string_view::npos) break;
    from = to + 1;
  }
  while (fields.size() < least) fields.emplace_back();
  return fields;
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
