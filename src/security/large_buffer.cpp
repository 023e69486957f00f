// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "security/large_buffer.h"

#include <cstdint>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace elvarin::security {

// Narrows a large buffer to the whole 2 MiB pages inside it and asks Linux to back those with huge
// pages; on other systems it does nothing.
void advise_large_buffer(void* data, std::size_t size) noexcept {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
  if (data == nullptr || size < kLargeBufferBytes) return;
  constexpr std::uintptr_t kHugePage = std::uintptr_t{2} << 20;
  const auto begin = reinterpret_cast<std::uintptr_t>(data);
  // Rounds the start up and the end down, so memory next to the buffer is not advised. A buffer at
  // 1 MiB of 8 MiB ends at 9 MiB and gets advice for 2 to 8 MiB.
  const std::uintptr_t first = (begin + kHugePage - 1) & ~(kHugePage - 1);
  const std::uintptr_t last = (begin + size) & ~(kHugePage - 1);
  if (last <= first) return;
  // A refusal (no huge pages on this system) leaves ordinary pages.
  (void)madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
#else
  (void)data;
  (void)size;
#endif
}

}  // namespace elvarin::security
