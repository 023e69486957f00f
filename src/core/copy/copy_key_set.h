// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <algorithm>
#include <cstddef>
#include <span>
#include <string_view>

namespace elvarin::core {

// A read-only set of copy keys over static storage, kept in byte order so
// membership is a binary search. Constant-initialised: safe to read from any
// thread, including during static initialisation of other files.
class CopyKeySet {
 public:
  constexpr CopyKeySet() = default;
  // `sorted_keys` must be strictly ascending and outlive the set.
  constexpr explicit CopyKeySet(std::span<const std::string_view> sorted_keys) : keys_(sorted_keys) {}

  constexpr bool contains(std::string_view key) const { return std::binary_search(keys_.begin(), keys_.end(), key); }
  constexpr std::size_t size() const { return keys_.size(); }
  constexpr bool empty() const { return keys_.empty(); }
  constexpr auto begin() const { return keys_.begin(); }
  constexpr auto end() const { return keys_.end(); }

 private:
  std::span<const std::string_view> keys_;
};

}  // namespace elvarin::core
