// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <vector>

#include "security/secure_bytes.h"

namespace elvarin::security {

// Bytes from OpenSSL's CSPRNG, seeded by the operating system. A failure of
// the generator is RuntimeError "The random source failed.": there is no
// weaker fallback. Any thread.

void fill_random(std::span<std::byte> out);
std::vector<std::byte> random_bytes(std::size_t count);
// For keys: the bytes never sit in an ordinary buffer.
SecureBytes random_secret(std::size_t count);
// `count` random bytes as 2 * count lowercase hex characters.
std::string random_hex(std::size_t count);

}  // namespace elvarin::security
