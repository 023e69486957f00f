// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "audio/journal/journal_cipher.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <algorithm>
#include <climits>
#include <memory>

#include "audio/journal/journal_format.h"
#include "core/error.h"

namespace elvarin::audio {
namespace {

struct ContextFree {
  void operator()(EVP_CIPHER_CTX* context) const noexcept { EVP_CIPHER_CTX_free(context); }
};
using Context = std::unique_ptr<EVP_CIPHER_CTX, ContextFree>;

Context new_context() {
  Context context(EVP_CIPHER_CTX_new());
  if (!context) throw core::RuntimeError("The cipher could not be initialised.");
  return context;
}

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

}  // namespace

JournalCipher::JournalCipher(std::span<const std::byte> key) {
  if (key.size() != kKeyBytes) throw core::ValueError("AES-256-GCM needs a 32-byte key.");
  key_ = security::SecureBytes::copy_of(key);
}

std::vector<std::byte> JournalCipher::seal(std::span<const std::byte> nonce, std::string_view associated_data,
                                           std::span<const std::byte> plaintext) const {
  if (nonce.size() != kNonceBytes) throw core::ValueError("AES-256-GCM needs a 12-byte nonce.");
  Context context = new_context();
  require_ok(EVP_EncryptInit_ex(context.get(), EVP_aes_256_gcm(), nullptr, bytes_of(key_.bytes()), bytes_of(nonce)));
  int written = 0;
  if (!associated_data.empty()) {
    require_ok(EVP_EncryptUpdate(context.get(), nullptr, &written, bytes_of(associated_data),
                                 int_size(associated_data.size())));
  }
  std::vector<std::byte> out(plaintext.size() + kTagBytes);
  auto* cursor = reinterpret_cast<unsigned char*>(out.data());
  require_ok(EVP_EncryptUpdate(context.get(), cursor, &written, bytes_of(plaintext), int_size(plaintext.size())));
  int tail = 0;
  require_ok(EVP_EncryptFinal_ex(context.get(), cursor + written, &tail));
  require_ok(
      EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(kTagBytes), cursor + plaintext.size()));
  return out;
}

std::optional<security::SecureBytes> JournalCipher::open(std::span<const std::byte> nonce,
                                                         std::string_view associated_data,
                                                         std::span<const std::byte> sealed) const {
  if (nonce.size() != kNonceBytes || sealed.size() < kTagBytes) return std::nullopt;
  const std::size_t body = sealed.size() - kTagBytes;
  Context context = new_context();
  require_ok(EVP_DecryptInit_ex(context.get(), EVP_aes_256_gcm(), nullptr, bytes_of(key_.bytes()), bytes_of(nonce)));
  int written = 0;
  if (!associated_data.empty()) {
    require_ok(EVP_DecryptUpdate(context.get(), nullptr, &written, bytes_of(associated_data),
                                 int_size(associated_data.size())));
  }
  security::SecureBytes plain(static_cast<std::int64_t>(body));
  auto* cursor = reinterpret_cast<unsigned char*>(plain.data());
  require_ok(EVP_DecryptUpdate(context.get(), cursor, &written, bytes_of(sealed), int_size(body)));
  // The tag is only read; OpenSSL's interface takes it as writable.
  unsigned char tag[kTagBytes];
  std::copy_n(bytes_of(sealed) + body, kTagBytes, tag);
  require_ok(EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(kTagBytes), tag));
  int tail = 0;
  if (EVP_DecryptFinal_ex(context.get(), cursor + written, &tail) != 1) return std::nullopt;
  return plain;
}

void fill_random(std::span<std::byte> out) {
  if (!out.empty() && RAND_bytes(reinterpret_cast<unsigned char*>(out.data()), int_size(out.size())) != 1) {
    throw core::RuntimeError("The random source failed.");
  }
}

}  // namespace elvarin::audio
