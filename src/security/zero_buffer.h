// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <cstddef>
#include <ranges>
#include <type_traits>

#include "core/wipe.h"

namespace elvarin::security {

// An element a buffer wipe may overwrite: a writable number or byte. Const
// elements (read-only views, immutable strings) are refused at compile time,
// so a caller can never believe a secret was wiped when it was not.
template <class T>
concept ZeroableElement =
    !std::is_const_v<T> && !std::is_volatile_v<T> && (std::is_arithmetic_v<T> || std::is_same_v<T, std::byte>);

template <class R>
concept ZeroableBuffer = std::ranges::contiguous_range<R> && std::ranges::sized_range<R> &&
    ZeroableElement<std::remove_reference_t<std::ranges::range_reference_t<R>>>;

namespace detail {
// A write the compiler cannot remove (core::wipe_bytes).
inline void cleanse(void* data, std::size_t size) noexcept { core::wipe_bytes(data, size); }
}  // namespace detail

// Overwrites every element of the buffer in place with zero (all bits clear,
// which is 0 for integers and +0.0 for IEEE floats), so every other
// reference to the same memory sees zeros. Any shape: pass the flat
// contiguous view. No locking; the caller owns the buffer.
template <ZeroableBuffer R>
void zero_buffer(R&& buffer) noexcept {
  using Element = std::remove_reference_t<std::ranges::range_reference_t<R>>;
  const auto count = static_cast<std::size_t>(std::ranges::size(buffer));
  if (count != 0) {
    detail::cleanse(std::ranges::data(buffer), count * sizeof(Element));
  }
}

}  // namespace elvarin::security
