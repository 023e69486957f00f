// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "custody/custody_seal.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <algorithm>
#include <array>
#include <memory>

#include "custody/custody_error.h"

namespace elvarin::custody {
namespace {

struct CipherFree {
  void operator()(EVP_CIPHER_CTX* context) const noexcept { EVP_CIPHER_CTX_free(context); }
};
using Cipher = std::unique_ptr<EVP_CIPHER_CTX, CipherFree>;

[[noreturn]] void library_failed() { throw CustodyError(CustodyFailure::STORAGE_FAILURE); }

void require_ok(int result) {
  if (result != 1) library_failed();
}

Cipher new_cipher() {
  Cipher context(EVP_CIPHER_CTX_new());
  if (!context) library_failed();
  return context;
}

const unsigned char* uchars(std::span<const std::byte> bytes) noexcept {
  return reinterpret_cast<const unsigned char*>(bytes.data());
}
const unsigned char* uchars(std::string_view text) noexcept {
  return reinterpret_cast<const unsigned char*>(text.data());
}

void check_key_and_nonce(std::span<const std::byte> key, std::span<const std::byte> nonce) {
  if (key.size() != kSealKeyBytes || nonce.size() != kSealNonceBytes) throw CustodyError(CustodyFailure::CORRUPT);
}

std::string hex_of(std::span<const unsigned char> bytes) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(bytes.size() * 2);
  for (const unsigned char byte : bytes) {
    hex.push_back(kHex[byte >> 4]);
    hex.push_back(kHex[byte & 0x0F]);
  }
  return hex;
}

}  // namespace

std::vector<std::byte> seal_aes_gcm(std::span<const std::byte> key, std::span<const std::byte> nonce,
                                    std::string_view associated_data, std::span<const std::byte> plaintext) {
  check_key_and_nonce(key, nonce);
  const Cipher context = new_cipher();
  require_ok(EVP_EncryptInit_ex(context.get(), EVP_aes_256_gcm(), nullptr, uchars(key), uchars(nonce)));
  int written = 0;
  require_ok(EVP_EncryptUpdate(context.get(), nullptr, &written, uchars(associated_data),
                               static_cast<int>(associated_data.size())));
  std::vector<std::byte> sealed(plaintext.size() + kSealTagBytes);
  auto* out = reinterpret_cast<unsigned char*>(sealed.data());
  require_ok(EVP_EncryptUpdate(context.get(), out, &written, uchars(plaintext), static_cast<int>(plaintext.size())));
  int tail = 0;
  require_ok(EVP_EncryptFinal_ex(context.get(), out + written, &tail));
  require_ok(EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(kSealTagBytes),
                                 out + plaintext.size()));
  return sealed;
}

std::optional<security::SecureBytes> open_aes_gcm(std::span<const std::byte> key, std::span<const std::byte> nonce,
                                                  std::string_view associated_data, std::span<const std::byte> sealed) {
  check_key_and_nonce(key, nonce);
  if (sealed.size() < kSealTagBytes) return std::nullopt;
  const std::size_t body = sealed.size() - kSealTagBytes;
  const Cipher context = new_cipher();
  require_ok(EVP_DecryptInit_ex(context.get(), EVP_aes_256_gcm(), nullptr, uchars(key), uchars(nonce)));
  int written = 0;
  require_ok(EVP_DecryptUpdate(context.get(), nullptr, &written, uchars(associated_data),
                               static_cast<int>(associated_data.size())));
  security::SecureBytes plain(static_cast<std::int64_t>(body));
  auto* out = reinterpret_cast<unsigned char*>(plain.data());
  require_ok(EVP_DecryptUpdate(context.get(), out, &written, uchars(sealed), static_cast<int>(body)));
  // OpenSSL takes the expected tag through a writable pointer; hand it a copy.
  std::array<unsigned char, kSealTagBytes> tag{};
  std::copy_n(uchars(sealed) + body, kSealTagBytes, tag.begin());
  require_ok(EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(kSealTagBytes), tag.data()));
  int tail = 0;
  if (EVP_DecryptFinal_ex(context.get(), out + written, &tail) != 1) return std::nullopt;
  return plain;
}

std::string sha256_hex(std::span<const std::byte> bytes) {
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int length = 0;
  if (EVP_Digest(bytes.data(), bytes.size(), digest.data(), &length, EVP_sha256(), nullptr) != 1) library_failed();
  return hex_of(std::span<const unsigned char>(digest.data(), length));
}

std::string sha256_hex(std::string_view bytes) {
  return sha256_hex(std::span<const std::byte>(reinterpret_cast<const std::byte*>(bytes.data()), bytes.size()));
}

std::vector<std::byte> random_bytes(std::size_t count) {
  std::vector<std::byte> bytes(count);
  if (count != 0 && RAND_bytes(reinterpret_cast<unsigned char*>(bytes.data()), static_cast<int>(count)) != 1) {
    library_failed();
  }
  return bytes;
}

security::SecureBytes random_secret(std::size_t count) {
  security::SecureBytes bytes(static_cast<std::int64_t>(count));
  if (count != 0 && RAND_bytes(reinterpret_cast<unsigned char*>(bytes.data()), static_cast<int>(count)) != 1) {
    library_failed();
  }
  return bytes;
}

std::string random_hex(std::size_t count) {
  const std::vector<std::byte> bytes = random_bytes(count);
  return hex_of(std::span<const unsigned char>(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()));
}

bool same_text(std::string_view a, std::string_view b) noexcept {
  return a.size() == b.size() && (a.empty() || CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0);
}

}  // namespace elvarin::custody
