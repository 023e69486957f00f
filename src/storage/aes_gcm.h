// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "security/secure_bytes.h"

namespace elvarin::storage {

// A ciphertext that does not authenticate under the key, nonce and
// associated data given: tampered, moved to another row, or another key.
class AuthenticationError : public core::Error {
 public:
  AuthenticationError() : core::Error("The stored payload failed authentication.") {}
  std::string_view type_token() const noexcept override { return "InvalidTag"; }
};

inline constexpr std::size_t kAesKeyBytes = 32;
inline constexpr std::size_t kGcmNonceBytes = 12;
inline constexpr std::size_t kGcmTagBytes = 16;

// AES-256-GCM through OpenSSL's EVP interface. The result of seal is the
// ciphertext followed by the 16-byte tag. The key must be 32 bytes and the
// nonce 12 (ValueError otherwise). Pure functions; any thread.
std::vector<std::byte> gcm_seal(std::span<const std::byte> key, std::span<const std::byte> nonce,
                                std::string_view associated_data, std::string_view plaintext);
// Plaintext in a self-wiping buffer; AuthenticationError for anything that
// does not authenticate (including a payload shorter than the tag or a nonce
// of another length).
security::SecureBytes gcm_open(std::span<const std::byte> key, std::span<const std::byte> nonce,
                               std::string_view associated_data, std::span<const std::byte> sealed);

// Bytes from the operating system's random source (OpenSSL's CSPRNG);
// RuntimeError when it fails.
std::vector<std::byte> random_bytes(std::size_t count);
security::SecureBytes random_secret(std::size_t count);

}  // namespace elvarin::storage
