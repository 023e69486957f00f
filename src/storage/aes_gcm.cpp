// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "storage/aes_gcm.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <algorithm>
#include <climits>
#include <memory>

namespace elvarin::storage {
namespace {

struct ContextFree {
  void operator()(EVP_CIPHER_CTX* context) const noexcept { EVP_CIPHER_CTX_free(context); }
};

// One cipher context; every fallible call is checked and turned into our
// failure types here, and the object is dropped after a failure.
class GcmContext {
 public:
  GcmContext() : context_(EVP_CIPHER_CTX_new()) {
    if (!context_) throw core::RuntimeError("The cipher could not be initialised.");
  }
  EVP_CIPHER_CTX* get() const noexcept { return context_.get(); }

 private:
  std::unique_ptr<EVP_CIPHER_CTX, ContextFree> context_;
};

void require_ok(int result) {
  if (result != 1) throw core::RuntimeError("The cipher failed.");
}

int int_size(std::size_t size) {
  if (size > static_cast<std::size_t>(INT_MAX)) throw core::ValueError("The payload is too large to encrypt.");
  return static_cast<int>(size);
}

const unsigned char* bytes_of(std::string_view text) { return reinterpret_cast<const unsigned char*>(text.data()); }
const unsigned char* bytes_of(std::span<const std::byte> bytes) {
  return reinterpret_cast<const unsigned char*>(bytes.data());
}

void check_key(std::span<const std::byte> key) {
  if (key.size() != kAesKeyBytes) throw core::ValueError("AES-256-GCM needs a 32-byte key.");
}

}  // namespace

std::vector<std::byte> gcm_seal(std::span<const std::byte> key, std::span<const std::byte> nonce,
                                std::string_view associated_data, std::string_view plaintext) {
  check_key(key);
  if (nonce.size() != kGcmNonceBytes) throw core::ValueError("AES-256-GCM needs a 12-byte nonce.");
  GcmContext context;
  require_ok(EVP_EncryptInit_ex(context.get(), EVP_aes_256_gcm(), nullptr, bytes_of(key), bytes_of(nonce)));
  int written = 0;
  if (!associated_data.empty()) {
    require_ok(EVP_EncryptUpdate(context.get(), nullptr, &written, bytes_of(associated_data),
                                 int_size(associated_data.size())));
  }
  std::vector<std::byte> out(plaintext.size() + kGcmTagBytes);
  auto* cursor = reinterpret_cast<unsigned char*>(out.data());
  require_ok(EVP_EncryptUpdate(context.get(), cursor, &written, bytes_of(plaintext), int_size(plaintext.size())));
  int tail = 0;
  require_ok(EVP_EncryptFinal_ex(context.get(), cursor + written, &tail));
  require_ok(EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(kGcmTagBytes),
                                 cursor + plaintext.size()));
  return out;
}

security::SecureBytes gcm_open(std::span<const std::byte> key, std::span<const std::byte> nonce,
                               std::string_view associated_data, std::span<const std::byte> sealed) {
  check_key(key);
  if (nonce.size() != kGcmNonceBytes || sealed.size() < kGcmTagBytes) throw AuthenticationError();
  const std::size_t body = sealed.size() - kGcmTagBytes;
  GcmContext context;
  require_ok(EVP_DecryptInit_ex(context.get(), EVP_aes_256_gcm(), nullptr, bytes_of(key), bytes_of(nonce)));
  int written = 0;
  if (!associated_data.empty()) {
    require_ok(EVP_DecryptUpdate(context.get(), nullptr, &written, bytes_of(associated_data),
                                 int_size(associated_data.size())));
  }
  security::SecureBytes plain(static_cast<std::int64_t>(body));
  auto* cursor = reinterpret_cast<unsigned char*>(plain.data());
  require_ok(EVP_DecryptUpdate(context.get(), cursor, &written, bytes_of(sealed), int_size(body)));
  // The tag is only read here; OpenSSL's interface takes it as writable.
  unsigned char tag[kGcmTagBytes];
  std::copy_n(bytes_of(sealed) + body, kGcmTagBytes, tag);
  require_ok(EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(kGcmTagBytes), tag));
  int tail = 0;
  if (EVP_DecryptFinal_ex(context.get(), cursor + written, &tail) != 1) {
    plain.wipe();
    throw AuthenticationError();
  }
  return plain;
}

std::vector<std::byte> random_bytes(std::size_t count) {
  std::vector<std::byte> out(count);
  if (count != 0 && RAND_bytes(reinterpret_cast<unsigned char*>(out.data()), int_size(count)) != 1) {
    throw core::RuntimeError("The random source failed.");
  }
  return out;
}

security::SecureBytes random_secret(std::size_t count) {
  security::SecureBytes out(static_cast<std::int64_t>(count));
  if (count != 0 && RAND_bytes(reinterpret_cast<unsigned char*>(out.data()), int_size(count)) != 1) {
    throw core::RuntimeError("The random source failed.");
  }
  return out;
}

}  // namespace elvarin::storage
