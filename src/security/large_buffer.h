// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <cstddef>

namespace elvarin::security {

// Buffers at least this large are worth backing with huge pages.
inline constexpr std::size_t kLargeBufferBytes = std::size_t{4} << 20;

// Asks the system to back the whole 2 MiB pages inside a freshly allocated,
// not yet touched buffer with huge pages. First touch of a large buffer
// otherwise costs one page fault per 4 KiB, which for a buffer of tens of
// megabytes takes longer than encrypting it. Advice only: the contents and
// the ownership of the buffer do not change, a buffer below
// kLargeBufferBytes is left alone, and a system without the advice ignores
// it. Any thread.
void advise_large_buffer(void* data, std::size_t size) noexcept;

}  // namespace elvarin::security
