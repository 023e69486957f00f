// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <array>
#include <cstddef>
#include <span>

namespace elvarin::crypto {

// Ed25519 (RFC 8032, pure: the message itself is signed, no pre-hash)
// through OpenSSL. Pure functions; any thread.

inline constexpr std::size_t kEd25519SeedBytes = 32;
inline constexpr std::size_t kEd25519PublicKeyBytes = 32;
inline constexpr std::size_t kEd25519SignatureBytes = 64;

using Ed25519PublicKey = std::array<std::byte, kEd25519PublicKeyBytes>;
using Ed25519Signature = std::array<std::byte, kEd25519SignatureBytes>;

// The signature of `message` under the 32-byte seed. The seed is copied
// into a wiping buffer for the call. A seed of another length is
// core::ValueError "invalid_key_length"; an OpenSSL failure core::RuntimeError.
Ed25519Signature ed25519_sign(std::span<const std::byte> seed, std::span<const std::byte> message);

// The public key of a 32-byte seed (errors as ed25519_sign).
Ed25519PublicKey ed25519_public_key(std::span<const std::byte> seed);

// True exactly when `signature` is a valid signature of `message` under
// `public_key`; false for wrong lengths, a key that is not a curve point or
// any OpenSSL failure.
bool ed25519_verify(std::span<const std::byte> public_key, std::span<const std::byte> message,
                    std::span<const std::byte> signature) noexcept;

}  // namespace elvarin::crypto
