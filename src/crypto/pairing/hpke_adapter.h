// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <array>
#include <cstddef>
#include <iosfwd>
#include <span>
#include <vector>

#include "crypto/pairing/encoding.h"
#include "security/secure_bytes.h"

namespace elvarin::crypto::pairing {

// The one public-key encryption of pairing: the approving device seals the
// custody unit to the new device's one-time X25519 key with the program's
// HPKE suite (base mode, DHKEM(X25519, HKDF-SHA256), HKDF-SHA256,
// AES-256-GCM), single shot, empty associated data. The ephemeral key is
// always drawn inside the suite: nothing here lets a caller fix it. Pure;
// any thread; every refusal is a PairingError.

// A raw sealing result: the encapsulated key and the ciphertext with its
// tag. Not a relay message and not an authorisation.
class SealedCustody {
 public:
  SealedCustody(std::array<std::byte, 32> enc, Bytes ct) : enc_(enc), ct_(std::move(ct)) {}

  const std::array<std::byte, 32>& enc() const noexcept { return enc_; }
  const Bytes& ct() const noexcept { return ct_; }

 private:
  std::array<std::byte, 32> enc_;
  Bytes ct_;
};

// "SealedCustody(redacted)".
std::ostream& operator<<(std::ostream& out, const SealedCustody& value);

// "elvarin/pairing-transfer/v1", a zero byte and the raw 32-byte transcript
// hash: 60 bytes. Another hash length is bad_length.
Bytes transfer_info(std::span<const std::byte> transcript_hash);

// Plaintext lengths of a custody unit: 67 + 65 n for n from 0 to 64;
// anything else, or a public key other than 32 bytes, is bad_length. A key
// the suite cannot use (a small-order point) is malformed. The plaintext is
// worked on in a copy that is wiped whatever happens.
SealedCustody seal(std::span<const std::byte> plaintext, std::span<const std::byte> public_key,
                   std::span<const std::byte> info);

// Ciphertext lengths 83 + 65 n (checked before any decryption), `enc` and
// the private key 32 bytes, else bad_length. Non-empty `aad` is refused with
// decrypt_failed rather than ignored, as is anything that does not
// authenticate. The plaintext is the caller's to keep and wipe.
security::SecureBytes open(std::span<const std::byte> enc, std::span<const std::byte> ct,
                           std::span<const std::byte> private_key, std::span<const std::byte> info,
                           std::span<const std::byte> aad = {});

// Whether `length` is 67 + 65 n (a custody unit) for n from 0 to 64.
bool is_custody_unit_length(std::size_t length) noexcept;

}  // namespace elvarin::crypto::pairing
