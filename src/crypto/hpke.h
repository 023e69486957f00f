// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "security/secure_bytes.h"

namespace elvarin::crypto {

// HPKE (RFC 9180) in base mode with one suite: DHKEM(X25519, HKDF-SHA256),
// HKDF-SHA256 and AES-256-GCM, built over OpenSSL's X25519, HKDF and the
// program's AES-GCM. The sealed envelope wraps its data keys with it and the
// pairing codecs share it. Pure; every object belongs to one thread at a
// time, the free functions are safe on any thread.
//
// Failures: a key, encapsulation or export length outside the suite's is
// core::ValueError with a fixed message; a public key whose shared secret
// would be all zeros (a small-order point) is core::ValueError too; an
// OpenSSL failure is core::RuntimeError. No message carries key material.

inline constexpr std::uint16_t kHpkeKemId = 0x0020;   // DHKEM(X25519, HKDF-SHA256)
inline constexpr std::uint16_t kHpkeKdfId = 0x0001;   // HKDF-SHA256
inline constexpr std::uint16_t kHpkeAeadId = 0x0002;  // AES-256-GCM
inline constexpr std::size_t kX25519KeyBytes = 32;
inline constexpr std::size_t kHpkeEncBytes = 32;
inline constexpr std::size_t kHpkeTagBytes = 16;

using X25519PublicKey = std::array<std::byte, kX25519KeyBytes>;

// The public key of a 32-byte X25519 private key.
X25519PublicKey x25519_public_key(std::span<const std::byte> private_key);

// One HPKE encryption context (RFC 9180 section 5.2): the key, base nonce
// and exporter secret of one setup, and the sequence number. A sender
// context seals, a recipient context opens; each seal or successful open
// moves to the next sequence number. Move-only; the secrets are wiped when
// it goes.
class HpkeContext {
 public:
  enum class Role { sender, recipient };

  HpkeContext(HpkeContext&&) noexcept = default;
  HpkeContext& operator=(HpkeContext&&) noexcept = default;

  // Ciphertext followed by the 16-byte tag. A recipient context refuses
  // (core::ValueError), as does a context whose sequence numbers are spent.
  std::vector<std::byte> seal(std::span<const std::byte> aad, std::span<const std::byte> plaintext);
  // The plaintext, or none when the ciphertext does not authenticate under
  // this context's next sequence number (which then does not advance).
  std::optional<security::SecureBytes> open(std::span<const std::byte> aad, std::span<const std::byte> ciphertext);

  // The secret exporter (RFC 9180 section 5.3, the `export` of the RFC):
  // `length` bytes bound to this context and `exporter_context`; at most
  // 255 * 32 bytes.
  security::SecureBytes export_secret(std::span<const std::byte> exporter_context, std::size_t length) const;

  Role role() const noexcept { return role_; }
  std::uint64_t sequence() const noexcept { return sequence_; }

 private:
  friend struct HpkeSchedule;
  HpkeContext(Role role, security::SecureBytes key, security::SecureBytes base_nonce,
              security::SecureBytes exporter_secret) noexcept;

  std::array<std::byte, 12> next_nonce() const;

  Role role_;
  security::SecureBytes key_;
  security::SecureBytes base_nonce_;
  security::SecureBytes exporter_secret_;
  std::uint64_t sequence_ = 0;
};

// SetupBaseS: a fresh ephemeral key, the encapsulated key to send and the
// sender context.
struct HpkeSender {
  std::array<std::byte, kHpkeEncBytes> enc{};
  HpkeContext context;
};

// The suite as one object (the envelope's and the pairing codecs' `_suite`).
// info and aad have no length limit beyond memory.
class HpkeSuite {
 public:
  HpkeSender setup_base_sender(std::span<const std::byte> recipient_public_key, std::span<const std::byte> info) const;
  // SetupBaseR: `enc` must be 32 bytes, the private key 32 bytes.
  HpkeContext setup_base_recipient(std::span<const std::byte> enc, std::span<const std::byte> recipient_private_key,
                                   std::span<const std::byte> info) const;

  // Single-shot: the encapsulated key followed by the sealed plaintext.
  std::vector<std::byte> seal(std::span<const std::byte> recipient_public_key, std::span<const std::byte> info,
                              std::span<const std::byte> aad, std::span<const std::byte> plaintext) const;
  // Single-shot open of seal's output; none when it does not authenticate
  // (including an encapsulated key the private key cannot use). Shorter
  // than the encapsulated key and the tag is none as well.
  std::optional<security::SecureBytes> open(std::span<const std::byte> sealed,
                                            std::span<const std::byte> recipient_private_key,
                                            std::span<const std::byte> info, std::span<const std::byte> aad) const;
};

const HpkeSuite& hpke_suite() noexcept;

}  // namespace elvarin::crypto
