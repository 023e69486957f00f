// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "custody/enrolment_keys.h"

#include <openssl/evp.h>

#include <memory>

#include "core/error.h"

namespace elvarin::custody {
namespace {

// Derives an X25519 public key by loading the raw private bytes into an OpenSSL key object, which
// FreeKey releases on every path, the throwing ones included.
struct FreeKey {
  void operator()(EVP_PKEY* key) const noexcept { EVP_PKEY_free(key); }
};

}  // namespace

std::array<std::byte, 32> x25519_public_key(std::span<const std::byte> private_key) {
  std::array<std::byte, 32> public_key{};
  if (private_key.size() != public_key.size()) throw core::ValueError("invalid_key_length");
  const std::unique_ptr<EVP_PKEY, FreeKey> key(EVP_PKEY_new_raw_private_key(
      EVP_PKEY_X25519, nullptr, reinterpret_cast<const unsigned char*>(private_key.data()), private_key.size()));
  // Read by OpenSSL as the buffer's capacity, then overwritten with the count of bytes written, so
  // the comparison below rejects a result shorter than 32.
  std::size_t length = public_key.size();
  if (!key ||
      EVP_PKEY_get_raw_public_key(key.get(), reinterpret_cast<unsigned char*>(public_key.data()), &length) != 1 ||
      length != public_key.size()) {
    throw core::RuntimeError("The X25519 public key could not be derived.");
  }
  return public_key;
}

}  // namespace elvarin::custody
