// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <cstddef>
#include <memory>

#include "security/zero_buffer.h"

namespace elvarin::audio {

// Allocator that overwrites its storage with zeros before giving it back, so
// no copy of audio survives a vector's growth, move or destruction.
template <class T>
class ZeroingAllocator {
 public:
  using value_type = T;

  ZeroingAllocator() noexcept = default;
  template <class U>
  ZeroingAllocator(const ZeroingAllocator<U>&) noexcept {}  // NOLINT(implicit)

  T* allocate(std::size_t n) { return std::allocator<T>().allocate(n); }
  void deallocate(T* p, std::size_t n) noexcept {
    security::detail::cleanse(p, n * sizeof(T));
    std::allocator<T>().deallocate(p, n);
  }

  template <class U>
  bool operator==(const ZeroingAllocator<U>&) const noexcept {
    return true;
  }
};

}  // namespace elvarin::audio
