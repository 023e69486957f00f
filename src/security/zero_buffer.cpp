// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "security/zero_buffer.h"

#include <openssl/crypto.h>

namespace elvarin::security::detail {

void cleanse(void* data, std::size_t size) noexcept { OPENSSL_cleanse(data, size); }

}  // namespace elvarin::security::detail
