// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "core/wipe.h"

#include <cstring>

#if !defined(ELVARIN_WIPE_INSTRUMENTED)
#include <openssl/crypto.h>
#include <string.h>
#endif

namespace elvarin::core {

#if defined(ELVARIN_WIPE_INSTRUMENTED)
// OPENSSL_cleanse is not instrumented, so AddressSanitizer would let a
// wipe of freed or out-of-bounds memory pass unseen; memset is checked.
// The empty asm that may read the buffer keeps the stores alive.
void wipe_bytes(void* data, std::size_t size) noexcept {
  if (data == nullptr || size == 0) return;
  std::memset(data, 0, size);
  __asm__ __volatile__("" : : "r"(data) : "memory");
}
#elif defined(__GLIBC__)
// The C library's own wipe: its vectorised memset behind a barrier, several
// times faster than OPENSSL_cleanse's word-at-a-time loop on the buffers
// of audio the recording writer wipes every second.
void wipe_bytes(void* data, std::size_t size) noexcept {
  if (data != nullptr && size != 0) explicit_bzero(data, size);
}
#else
void wipe_bytes(void* data, std::size_t size) noexcept {
  if (data != nullptr && size != 0) OPENSSL_cleanse(data, size);
}
#endif

}  // namespace elvarin::core
