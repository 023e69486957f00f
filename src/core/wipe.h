// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <cstddef>
#include <memory>

// Defined when AddressSanitizer instruments this build: wipes then go
// through checked code (see wipe_bytes).
#if defined(__SANITIZE_ADDRESS__)
#define ELVARIN_WIPE_INSTRUMENTED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ELVARIN_WIPE_INSTRUMENTED 1
#endif
#endif

namespace elvarin::core {

// Overwrites `size` bytes with zeros in a way the compiler cannot drop:
// glibc's explicit_bzero (OPENSSL_cleanse elsewhere), or in builds with
// AddressSanitizer an instrumented memset, so a wipe of memory the caller
// no longer owns is reported there.
// A null block or a zero size does nothing. Any thread.
void wipe_bytes(void* data, std::size_t size) noexcept;

// A standard allocator that zeroes every block before it goes back to the
// heap, so containers of secrets or audio leave nothing behind when they
// grow, move or die. Stateless: all instances are interchangeable.
template <class T>
class ZeroingAllocator {
 public:
  using value_type = T;

  ZeroingAllocator() noexcept = default;
  template <class U>
  ZeroingAllocator(const ZeroingAllocator<U>& /*other*/) noexcept {}  // NOLINT(implicit)

  [[nodiscard]] T* allocate(std::size_t count) { return std::allocator<T>().allocate(count); }

  void deallocate(T* block, std::size_t count) noexcept {
    wipe_bytes(block, count * sizeof(T));
    std::allocator<T>().deallocate(block, count);
  }
};

template <class T, class U>
bool operator==(const ZeroingAllocator<T>& /*a*/, const ZeroingAllocator<U>& /*b*/) noexcept {
  return true;
}

}  // namespace elvarin::core
