// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "security/secure_bytes.h"

namespace elvarin::storage {

// Standard base64 (RFC 4648 alphabet, padded), as the vault entry and the
// older-cache digest write it. Any thread.
std::string base64_encode(std::span<const std::byte> bytes);
security::SecureBytes base64_encode_secret(std::span<const std::byte> bytes);
// Strict decoding: length a multiple of four, only alphabet characters, and
// "=" only as one or two final padding characters. None for anything else.
std::optional<security::SecureBytes> base64_decode_strict(std::string_view text);

}  // namespace elvarin::storage
