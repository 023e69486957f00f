// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "security/secure_bytes.h"

namespace elvarin::crypto {

// Unpadded base64url (RFC 4648 section 5 alphabet, no "="), the byte form of
// every custody, recovery and key-archive format. Pure; any thread.
std::string encode_base64url(std::span<const std::byte> bytes);
std::string encode_base64url(std::string_view bytes);
// The same text in a self-wiping buffer, for encodings of secrets.
security::SecureBytes encode_base64url_secret(std::span<const std::byte> bytes);

// Strict decoding: only the URL-safe alphabet, no padding, a length that is
// not 1 modulo 4, and canonical (the unused low bits of the last character are
// zero, so re-encoding gives back the same text). The empty text decodes to no
// bytes; formats that forbid it check that themselves. Nothing for anything
// else: each format raises its own closed error.
std::optional<security::SecureBytes> decode_base64url(std::string_view text);

// Length of the unpadded encoding of `bytes` bytes.
constexpr std::size_t base64url_length(std::size_t bytes) noexcept { return (bytes * 4 + 2) / 3; }

}  // namespace elvarin::crypto
