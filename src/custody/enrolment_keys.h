// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <array>
#include <cstddef>
#include <span>

namespace elvarin::custody {

// The X25519 public key of a 32-byte private key, through OpenSSL. A key of
// another length is core::ValueError "invalid_key_length"; an OpenSSL
// failure core::RuntimeError. Pure; any thread.
std::array<std::byte, 32> x25519_public_key(std::span<const std::byte> private_key);

}  // namespace elvarin::custody
