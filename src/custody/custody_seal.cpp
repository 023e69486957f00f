// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "custody/custody_seal.h"

#include <openssl/crypto.h>

#include <utility>

#include "core/error.h"
#include "core/sha256.h"
#include "custody/custody_error.h"
#include "security/secure_random.h"

namespace elvarin::custody {
namespace {

// The shared primitives raise RuntimeError when OpenSSL fails; the custody
// store reports that as its own storage failure.
template <class Step>
auto storage_step(Step&& step) -> decltype(std::forward<Step>(step)()) {
  // Only core::RuntimeError is translated. Any other exception, std::bad_alloc for instance,
  // passes through with its own type, so callers cannot assume that every failure here is a
  // CustodyError.
  try {
    return std::forward<Step>(step)();
  } catch (const core::RuntimeError&) {
    throw CustodyError(CustodyFailure::STORAGE_FAILURE);
  }
}

// Both callers run this outside storage_step and before the primitive, so a wrong length is
// reported as CORRUPT and never reaches the AES code.
void check_key_and_nonce(std::span<const std::byte> key, std::span<const std::byte> nonce) {
  if (key.size() != kSealKeyBytes || nonce.size() != kSealNonceBytes) throw CustodyError(CustodyFailure::CORRUPT);
}

}  // namespace

std::vector<std::byte> seal_aes_gcm(std::span<const std::byte> key, std::span<const std::byte> nonce,
                                    std::string_view associated_data, std::span<const std::byte> plaintext) {
  check_key_and_nonce(key, nonce);
  return storage_step([&] { return security::aes_gcm_seal(key, nonce, associated_data, plaintext); });
}

std::optional<security::SecureBytes> open_aes_gcm(std::span<const std::byte> key, std::span<const std::byte> nonce,
                                                  std::string_view associated_data, std::span<const std::byte> sealed) {
  check_key_and_nonce(key, nonce);
  // Input that does not authenticate comes back as an empty optional, an ordinary return value
  // that storage_step passes on. Only a thrown RuntimeError becomes STORAGE_FAILURE, so callers
  // can tell the two apart.
  return storage_step([&] { return security::aes_gcm_open(key, nonce, associated_data, sealed); });
}

std::string sha256_hex(std::span<const std::byte> bytes) {
  return storage_step([&] { return core::sha256_hex(bytes); });
}

std::string sha256_hex(std::string_view bytes) {
  return storage_step([&] { return core::sha256_hex(bytes); });
}

std::vector<std::byte> random_bytes(std::size_t count) {
  return storage_step([&] { return security::random_bytes(count); });
}

security::SecureBytes random_secret(std::size_t count) {
  return storage_step([&] { return security::random_secret(count); });
}

std::string random_hex(std::size_t count) {
  return storage_step([&] { return security::random_hex(count); });
}

// The length test comes first because CRYPTO_memcmp reads a.size() bytes from both sides. Two
// empty texts are equal without the call, since an empty view may hold a null pointer. The length
// itself is not hidden by the timing.
bool same_text(std::string_view a, std::string_view b) noexcept {
  return a.size() == b.size() && (a.empty() || CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0);
}

}  // namespace elvarin::custody
