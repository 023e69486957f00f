// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "crypto/ed25519.h"

#include <openssl/evp.h>

#include <memory>

#include "core/error.h"
#include "security/secure_bytes.h"

namespace elvarin::crypto {
namespace {

// Signs, verifies and derives public keys with Ed25519 through OpenSSL's EVP interface. Signing
// and derivation turn the seed into a key object through private_key, which checks its length,
// while verification builds one from the public bytes. Owning pointers free the key and the digest
// context on every way out. Signing and derivation report failure by exception; verification folds
// it into false.
struct KeyFree {
  void operator()(EVP_PKEY* key) const noexcept { EVP_PKEY_free(key); }
};
struct DigestContextFree {
  void operator()(EVP_MD_CTX* context) const noexcept { EVP_MD_CTX_free(context); }
};
using Key = std::unique_ptr<EVP_PKEY, KeyFree>;
using DigestContext = std::unique_ptr<EVP_MD_CTX, DigestContextFree>;

const unsigned char* bytes_of(std::span<const std::byte> bytes) noexcept {
  return reinterpret_cast<const unsigned char*>(bytes.data());
}

// OpenSSL keeps its own copy of the private key and clears it when the key
// is freed; ours lives in a wiping buffer for the length of the call.
Key private_key(std::span<const std::byte> seed) {
  if (seed.size() != kEd25519SeedBytes) throw core::ValueError("invalid_key_length");
  const security::SecureBytes copy = security::SecureBytes::copy_of(seed);
  Key key(EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, bytes_of(copy.bytes()), copy.size()));
  if (!key) throw core::RuntimeError("Ed25519 is unavailable.");
  return key;
}

}  // namespace

Ed25519Signature ed25519_sign(std::span<const std::byte> seed, std::span<const std::byte> message) {
  const Key key = private_key(seed);
  const DigestContext context(EVP_MD_CTX_new());
  Ed25519Signature signature{};
  std::size_t length = signature.size();
  // The digest type stays null because Ed25519 fixes its own hash, and the message goes in whole
  // because EVP offers no update step for it. length enters as the room available, 64, and comes
  // back as the bytes written.
  if (!context || EVP_DigestSignInit(context.get(), nullptr, nullptr, nullptr, key.get()) != 1 ||
      EVP_DigestSign(context.get(), reinterpret_cast<unsigned char*>(signature.data()), &length, bytes_of(message),
                     message.size()) != 1 ||
      length != signature.size()) {
    throw core::RuntimeError("Ed25519 signing failed.");
  }
  return signature;
}

Ed25519PublicKey ed25519_public_key(std::span<const std::byte> seed) {
  const Key key = private_key(seed);
  Ed25519PublicKey public_key{};
  std::size_t length = public_key.size();
  if (EVP_PKEY_get_raw_public_key(key.get(), reinterpret_cast<unsigned char*>(public_key.data()), &length) != 1 ||
      length != public_key.size()) {
    throw core::RuntimeError("Ed25519 is unavailable.");
  }
  return public_key;
}

bool ed25519_verify(std::span<const std::byte> public_key, std::span<const std::byte> message,
                    std::span<const std::byte> signature) noexcept {
  if (public_key.size() != kEd25519PublicKeyBytes || signature.size() != kEd25519SignatureBytes) return false;
  const Key key(EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, bytes_of(public_key), public_key.size()));
  const DigestContext context(EVP_MD_CTX_new());
  if (!key || !context || EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, key.get()) != 1) return false;
  // The result is 1 for a match, 0 for a mismatch and possibly negative for other errors, so it is
  // compared with 1: a plain truth test would take a negative value as success.
  return EVP_DigestVerify(context.get(), bytes_of(signature), signature.size(), bytes_of(message), message.size()) == 1;
}

}  // namespace elvarin::crypto
