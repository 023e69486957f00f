// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

#include "pairing/store/pairing_records.h"
#include "security/secure_bytes.h"

namespace elvarin::pairing {

// The encrypted container both pairing stores write: 4 bytes of magic, a
// 12-byte AES-GCM nonce, then the AES-256-GCM ciphertext with its tag. The
// associated data is the container's vault entry name. Every refusal is
// PairingSecretsError CORRUPT.

inline constexpr std::string_view kSessionMagic = "ELS1";
inline constexpr std::string_view kAckMagic = "ELA1";
inline constexpr std::size_t kContainerHeader = 16;

struct SealedContainer {
  std::string bytes;
  PairingContainerReference reference;
};

// Seals under a fresh nonce; a container over kMaxContainer is refused
// before anything is written.
SealedContainer seal_container(std::string_view magic, std::span<const std::byte> key, std::string_view associated_data,
                               std::span<const std::byte> plaintext);
// Checks the length, the digest (constant time) and the magic, then opens.
security::SecureBytes open_container(std::string_view bytes, std::string_view magic,
                                     const PairingContainerReference& reference, std::span<const std::byte> key,
                                     std::string_view associated_data);

// A vault manifest: {"key": standard base64 of the 32-byte key,
// "reference": {"digest", "length"}} as canonical JSON.
struct ContainerManifest {
  security::SecureBytes key;
  PairingContainerReference reference;
};
security::SecureBytes encode_manifest(std::span<const std::byte> key, const PairingContainerReference& reference);
ContainerManifest decode_manifest(std::string_view text);

}  // namespace elvarin::pairing
