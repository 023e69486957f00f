// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <cstddef>
#include <memory>

namespace elvarin::core::json {

namespace detail {
// Overwrites a block with zeros in a way the compiler cannot drop.
void wipe_block(void* block, std::size_t size) noexcept;
}  // namespace detail

// A standard allocator that zeroes every block before it goes back to the
// heap, so containers of secret text leave nothing behind when they grow or
// die. Stateless: all instances are interchangeable.
template <class T>
class ZeroingAllocator {
 public:
  using value_type = T;

  ZeroingAllocator() noexcept = default;
  template <class U>
  ZeroingAllocator(const ZeroingAllocator<U>& /*other*/) noexcept {}

  [[nodiscard]] T* allocate(std::size_t count) { return std::allocator<T>().allocate(count); }

  void deallocate(T* block, std::size_t count) noexcept {
    detail::wipe_block(block, count * sizeof(T));
    std::allocator<T>().deallocate(block, count);
  }
};

template <class T, class U>
bool operator==(const ZeroingAllocator<T>& /*a*/, const ZeroingAllocator<U>& /*b*/) noexcept {
  return true;
}

}  // namespace elvarin::core::json
