// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <cstddef>
#include <string_view>
#include <unordered_set>

namespace elvarin::core::json {

// Objects up to this size are checked for duplicates pair by pair; larger
// ones through a hash set, so a huge object stays linear.
inline constexpr std::size_t kPairwiseDuplicateLimit = 16;

// Whether two of the `count` member names name_at(0) .. name_at(count - 1)
// (each convertible to std::string_view) are equal.
template <class NameAt>
bool has_duplicate_name(std::size_t count, NameAt name_at) {
  if (count <= kPairwiseDuplicateLimit) {
    for (std::size_t i = 1; i < count; ++i) {
      const std::string_view name(name_at(i));
      for (std::size_t j = 0; j < i; ++j) {
        if (name == std::string_view(name_at(j))) return true;
      }
    }
    return false;
  }
  std::unordered_set<std::string_view> seen;
  seen.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    if (!seen.insert(std::string_view(name_at(i))).second) return true;
  }
  return false;
}

}  // namespace elvarin::core::json
