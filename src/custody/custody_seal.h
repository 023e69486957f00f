// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "security/aes_gcm.h"
#include "security/secure_bytes.h"

namespace elvarin::custody {

// The primitives of the custody store's own files (checkpoint containers,
// promotion journal). They are security's AES-256-GCM and random source and
// core's SHA-256; these calls only put their failures in the custody
// vocabulary: a failure of the library is CustodyError "storage_failure".
// Pure, any thread.

inline constexpr std::size_t kSealKeyBytes = security::kAesGcmKeyBytes;
inline constexpr std::size_t kSealNonceBytes = security::kAesGcmNonceBytes;
inline constexpr std::size_t kSealTagBytes = security::kAesGcmTagBytes;

// The ciphertext followed by the tag. Key and nonce of other lengths are
// "corrupt".
std::vector<std::byte> seal_aes_gcm(std::span<const std::byte> key, std::span<const std::byte> nonce,
                                    std::string_view associated_data, std::span<const std::byte> plaintext);
// The plaintext, or none when the input does not authenticate (altered,
// another key, other associated data, shorter than the tag).
std::optional<security::SecureBytes> open_aes_gcm(std::span<const std::byte> key, std::span<const std::byte> nonce,
                                                  std::string_view associated_data, std::span<const std::byte> sealed);

// Lowercase hex SHA-256.
std::string sha256_hex(std::span<const std::byte> bytes);
std::string sha256_hex(std::string_view bytes);

std::vector<std::byte> random_bytes(std::size_t count);
security::SecureBytes random_secret(std::size_t count);
// `count` random bytes as 2 * count lowercase hex characters.
std::string random_hex(std::size_t count);

// Constant-time equality of two texts of the same length (digests); false
// for different lengths.
bool same_text(std::string_view a, std::string_view b) noexcept;

}  // namespace elvarin::custody
