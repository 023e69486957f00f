// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <cstddef>
#include <string_view>

#include "core/json/json.h"

namespace elvarin::core::json {

// Bytes past the end of a text that parse_strict_padded may read.
inline constexpr std::size_t kParsePadding = 64;

// parse_strict for a text inside a larger buffer: `readable` bytes from
// bytes.data() may be read, never written (a std::string passes its
// capacity()). With kParsePadding of them past the text, it is read in place;
// otherwise it is copied first, as parse_strict does. Same rules, results and
// errors as parse_strict.
Value parse_strict_padded(std::string_view bytes, std::size_t readable, std::size_t max_bytes);

}  // namespace elvarin::core::json
