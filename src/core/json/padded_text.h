// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <cstddef>
#include <string_view>

#include "core/json/json.h"

namespace elvarin::core::json {

// Spare bytes a caller may keep past a text it hands to parse_strict_padded.
// The decoder reads none of them.
inline constexpr std::size_t kParsePadding = 64;

// parse_strict for a text inside a larger buffer: `readable` bytes from
// bytes.data() may be read, never written (a std::string passes its
// capacity()). The decoder reads only the text itself and never copies it,
// so this is parse_strict under another name, kept for callers that hold
// such buffers: same rules, results and errors.
Value parse_strict_padded(std::string_view bytes, std::size_t readable, std::size_t max_bytes);

}  // namespace elvarin::core::json
