// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "security/secure_bytes.h"

namespace elvarin::audio {

// AES-256-GCM under one 32-byte key, through OpenSSL's EVP interface. The
// key is copied into a self-wiping buffer and dropped with the object.
// Thread: seal and open may run on several threads at once (each call uses
// its own cipher context).
class JournalCipher {
 public:
  // ValueError unless the key is 32 bytes.
  explicit JournalCipher(std::span<const std::byte> key);

  // Ciphertext followed by the 16-byte tag. The nonce must be 12 bytes.
  std::vector<std::byte> seal(std::span<const std::byte> nonce, std::string_view associated_data,
                              std::span<const std::byte> plaintext) const;
  // The plaintext, or none when the payload does not authenticate.
  std::optional<security::SecureBytes> open(std::span<const std::byte> nonce, std::string_view associated_data,
                                            std::span<const std::byte> sealed) const;

 private:
  security::SecureBytes key_;
};

// Fills the buffer from the operating system's random source (OpenSSL's
// CSPRNG); core::RuntimeError when it fails.
void fill_random(std::span<std::byte> out);

}  // namespace elvarin::audio
