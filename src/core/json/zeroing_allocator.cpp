// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "core/json/zeroing_allocator.h"

#include <openssl/crypto.h>

namespace elvarin::core::json::detail {

void wipe_block(void* block, std::size_t size) noexcept {
  if (block != nullptr && size != 0) OPENSSL_cleanse(block, size);
}

}  // namespace elvarin::core::json::detail
