// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "crypto/pairing/custody_unit.h"

#include <openssl/crypto.h>

#include <algorithm>
#include <ostream>

#include "crypto/ed25519.h"
#include "crypto/hpke.h"
#include "crypto/pairing/pairing_error.h"

namespace elvarin::crypto::pairing {
namespace {

// Packs two 32-byte secrets and a checkpoint list into one versioned buffer and seals it to a
// recipient, then opens and unpacks it on the other side. Both directions tie the sealed data to
// the transcript hash through transfer_info, so sealing and opening need the same hash. Opening
// checks the layout only; key_equality and checkpoint_equality are separate calls that compare the
// result with expected values. The closed flag travels with the secrets when a unit is moved.
constexpr std::byte kVersion{0x01};
constexpr std::size_t kSecretBytes = 32;
// One version byte and two 32-byte secrets come before the list.
constexpr std::size_t kListAt = 65;

// CRYPTO_memcmp takes one length for both sides, so the sizes must match first. Its running time
// does not depend on where the bytes differ.
bool same_bytes(std::span<const std::byte> a, std::span<const std::byte> b) noexcept {
  return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace

CustodyUnit::CustodyUnit(security::SecureBytes uk_private, security::SecureBytes uak_seed,
                         std::vector<Checkpoint> checkpoints)
    : uk_private_(std::move(uk_private)), uak_seed_(std::move(uak_seed)), checkpoints_(std::move(checkpoints)) {}

CustodyUnit::CustodyUnit(CustodyUnit&& other) noexcept
    : uk_private_(std::move(other.uk_private_)),
      uak_seed_(std::move(other.uak_seed_)),
      checkpoints_(std::move(other.checkpoints_)),
      closed_(other.closed_) {
  // The flag was copied above, so moving from a closed unit gives a closed one; the source is
  // marked closed because its secrets have gone.
  other.closed_ = true;
}

CustodyUnit& CustodyUnit::operator=(CustodyUnit&& other) noexcept {
  if (this != &other) {
    // Wipes the secrets held so far before they are replaced. Without the self-assignment test
    // this would wipe the very secrets to be kept.
    close();
    uk_private_ = std::move(other.uk_private_);
    uak_seed_ = std::move(other.uak_seed_);
    checkpoints_ = std::move(other.checkpoints_);
    closed_ = other.closed_;
    other.closed_ = true;
  }
  return *this;
}

// The checkpoints stay readable afterwards, so checkpoint_equality still works on a closed unit
// while key_equality refuses it.
void CustodyUnit::close() noexcept {
  uk_private_.wipe();
  uak_seed_.wipe();
  closed_ = true;
}

// Keeps a reference, so the unit must outlive the scope.
CustodyUnit::Scope::Scope(CustodyUnit& unit) : unit_(unit) {
  if (unit.closed()) fail(PairingFailure::MALFORMED);
}

std::ostream& operator<<(std::ostream& out, const CustodyUnit&) { return out << "CustodyUnit(redacted)"; }

security::SecureBytes custody_unit(std::span<const std::byte> uk_private, std::span<const std::byte> uak_seed,
                                   std::span<const Checkpoint> ckpt_m) {
  if (uk_private.size() != kSecretBytes || uak_seed.size() != kSecretBytes) fail(PairingFailure::BAD_LENGTH);
  // Encoded before the buffer exists, so an invalid list is refused before any secret is copied.
  const Bytes list = encode_checkpoint(ckpt_m);
  // An empty list gives 67 bytes, one checkpoint 132.
  security::SecureBytes unit(static_cast<std::int64_t>(kListAt + list.size()));
  std::byte* at = unit.data();
  *at++ = kVersion;
  at = std::copy(uk_private.begin(), uk_private.end(), at);
  at = std::copy(uak_seed.begin(), uak_seed.end(), at);
  std::copy(list.begin(), list.end(), at);
  return unit;
}

CustodyUnit decode_custody_unit(std::span<const std::byte> bytes) {
  if (bytes.size() < kListAt + 2) fail(PairingFailure::BAD_LENGTH);
  // Tested before the exact length, so a unit of another version and size is reported by its
  // version.
  if (bytes[0] != kVersion) fail(PairingFailure::UNSUPPORTED_VERSION);
  if (!is_custody_unit_length(bytes.size())) fail(PairingFailure::BAD_LENGTH);
  std::vector<Checkpoint> checkpoints = decode_checkpoint(bytes.subspan(kListAt));
  return CustodyUnit(security::SecureBytes::copy_of(bytes.subspan(1, kSecretBytes)),
                     security::SecureBytes::copy_of(bytes.subspan(1 + kSecretBytes, kSecretBytes)),
                     std::move(checkpoints));
}

void checkpoint_equality(const CustodyUnit& unit, std::span<const Checkpoint> expected) {
  // Encoding validates both lists, so an unsorted expected list fails as malformed and not as
  // digest_mismatch.
  if (encode_checkpoint(unit.checkpoints()) != encode_checkpoint(expected)) fail(PairingFailure::DIGEST_MISMATCH);
}

void key_equality(const CustodyUnit& unit, std::span<const std::byte> uk_pub, std::span<const std::byte> uak_pub) {
  if (unit.closed()) fail(PairingFailure::MALFORMED);
  // The constructor takes buffers of any size, so the lengths are tested before the derivations.
  if (unit.uk_private().size() != kSecretBytes || unit.uak_seed().size() != kSecretBytes) {
    fail(PairingFailure::BAD_LENGTH);
  }
  // Both derivations copy the secret into a wiping buffer for the call.
  const security::SecureBytes uk = security::SecureBytes::copy_of(unit.uk_private());
  const security::SecureBytes seed = security::SecureBytes::copy_of(unit.uak_seed());
  const X25519PublicKey derived_uk = x25519_public_key(uk.bytes());
  const Ed25519PublicKey derived_uak = ed25519_public_key(seed.bytes());
  if (!same_bytes(derived_uk, uk_pub) || !same_bytes(derived_uak, uak_pub)) fail(PairingFailure::IDENTITY_MISMATCH);
}

SealedCustody seal_custody_unit(std::span<const std::byte> uk_private, std::span<const std::byte> uak_seed,
                                std::span<const Checkpoint> ckpt_m, std::span<const std::byte> recipient_public,
                                std::span<const std::byte> transcript_hash) {
  const Bytes info = transfer_info(transcript_hash);
  // A SecureBytes wipes itself on every way out of this scope.
  const security::SecureBytes unit = custody_unit(uk_private, uak_seed, ckpt_m);
  return seal(unit.bytes(), recipient_public, info);
}

CustodyUnit open_custody_unit(std::span<const std::byte> enc, std::span<const std::byte> ct,
                              std::span<const std::byte> recipient_private,
                              std::span<const std::byte> transcript_hash) {
  const Bytes info = transfer_info(transcript_hash);
  // decode_custody_unit copies the secrets out, so wiping this buffer on return leaves the
  // returned unit intact.
  const security::SecureBytes plain = open(enc, ct, recipient_private, info);
  return decode_custody_unit(plain.bytes());
}

}  // namespace elvarin::crypto::pairing
