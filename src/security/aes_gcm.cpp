// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "security/aes_gcm.h"

#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <climits>
#include <memory>

#include "core/error.h"
#include "security/zero_buffer.h"

namespace elvarin::security {
namespace {

struct CipherTypeFree {
  void operator()(EVP_CIPHER* cipher) const noexcept { EVP_CIPHER_free(cipher); }
};
struct ContextFree {
  void operator()(EVP_CIPHER_CTX* context) const noexcept { EVP_CIPHER_CTX_free(context); }
};
using Context = std::unique_ptr<EVP_CIPHER_CTX, ContextFree>;

// An explicit fetch, once: the implicit EVP_aes_256_gcm() looks the
// algorithm up again on every init.
const EVP_CIPHER* aes_256_gcm() {
  static const std::unique_ptr<EVP_CIPHER, CipherTypeFree> cipher = [] {
    std::unique_ptr<EVP_CIPHER, CipherTypeFree> fetched(EVP_CIPHER_fetch(nullptr, "AES-256-GCM", nullptr));
    if (!fetched) throw core::RuntimeError("The cipher could not be initialised.");
    return fetched;
  }();
  return cipher.get();
}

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

const unsigned char* uchars(std::span<const std::byte> bytes) noexcept {
  return reinterpret_cast<const unsigned char*>(bytes.data());
}
const unsigned char* uchars(std::string_view text) noexcept {
  return reinterpret_cast<const unsigned char*>(text.data());
}
unsigned char* uchars(std::span<std::byte> bytes) noexcept { return reinterpret_cast<unsigned char*>(bytes.data()); }

std::span<const std::byte> bytes_of(std::string_view text) noexcept {
  return {reinterpret_cast<const std::byte*>(text.data()), text.size()};
}

void check_key(std::span<const std::byte> key) {
  if (key.size() != kAesGcmKeyBytes) throw core::ValueError("AES-256-GCM needs a 32-byte key.");
}

void add_associated_data(EVP_CIPHER_CTX* context, std::string_view associated_data, bool encrypting) {
  if (associated_data.empty()) return;
  int written = 0;
  const auto update = encrypting ? EVP_EncryptUpdate : EVP_DecryptUpdate;
  require_ok(update(context, nullptr, &written, uchars(associated_data), int_size(associated_data.size())));
}

}  // namespace

void aes_gcm_seal_into(std::span<const std::byte> key, std::span<const std::byte> nonce,
                       std::string_view associated_data, std::span<const std::byte> plaintext,
                       std::span<std::byte> sealed) {
  check_key(key);
  if (nonce.size() != kAesGcmNonceBytes) throw core::ValueError("AES-256-GCM needs a 12-byte nonce.");
  if (sealed.size() != plaintext.size() + kAesGcmTagBytes) {
    throw core::ValueError("The sealed buffer must hold the plaintext and the tag.");
  }
  const Context context = new_context();
  require_ok(EVP_EncryptInit_ex2(context.get(), aes_256_gcm(), uchars(key), uchars(nonce), nullptr));
  add_associated_data(context.get(), associated_data, true);
  unsigned char* out = uchars(sealed);
  int written = 0;
  require_ok(EVP_EncryptUpdate(context.get(), out, &written, uchars(plaintext), int_size(plaintext.size())));
  int tail = 0;
  require_ok(EVP_EncryptFinal_ex(context.get(), out + written, &tail));
  require_ok(EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(kAesGcmTagBytes),
                                 out + plaintext.size()));
}

std::vector<std::byte> aes_gcm_seal(std::span<const std::byte> key, std::span<const std::byte> nonce,
                                    std::string_view associated_data, std::span<const std::byte> plaintext) {
  std::vector<std::byte> sealed(plaintext.size() + kAesGcmTagBytes);
  aes_gcm_seal_into(key, nonce, associated_data, plaintext, sealed);
  return sealed;
}

std::vector<std::byte> aes_gcm_seal(std::span<const std::byte> key, std::span<const std::byte> nonce,
                                    std::string_view associated_data, std::string_view plaintext) {
  return aes_gcm_seal(key, nonce, associated_data, bytes_of(plaintext));
}

bool aes_gcm_open_into(std::span<const std::byte> key, std::span<const std::byte> nonce,
                       std::string_view associated_data, std::span<const std::byte> sealed,
                       std::span<std::byte> plain) {
  check_key(key);
  if (sealed.size() < kAesGcmTagBytes) return false;
  const std::size_t body = sealed.size() - kAesGcmTagBytes;
  if (plain.size() != body) throw core::ValueError("The plaintext buffer must match the sealed value.");
  if (nonce.size() != kAesGcmNonceBytes) return false;
  const Context context = new_context();
  require_ok(EVP_DecryptInit_ex2(context.get(), aes_256_gcm(), uchars(key), uchars(nonce), nullptr));
  add_associated_data(context.get(), associated_data, false);
  unsigned char* out = uchars(plain);
  int written = 0;
  try {
    require_ok(EVP_DecryptUpdate(context.get(), out, &written, uchars(sealed), int_size(body)));
    // OpenSSL takes the expected tag through a writable pointer; hand it a copy.
    std::array<unsigned char, kAesGcmTagBytes> tag{};
    std::copy_n(uchars(sealed) + body, kAesGcmTagBytes, tag.begin());
    require_ok(EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(kAesGcmTagBytes), tag.data()));
  } catch (...) {
    // Unauthenticated plaintext never outlives the call.
    zero_buffer(plain);
    throw;
  }
  int tail = 0;
  if (EVP_DecryptFinal_ex(context.get(), out + written, &tail) != 1) {
    zero_buffer(plain);
    return false;
  }
  return true;
}

std::optional<SecureBytes> aes_gcm_open(std::span<const std::byte> key, std::span<const std::byte> nonce,
                                        std::string_view associated_data, std::span<const std::byte> sealed) {
  check_key(key);
  if (sealed.size() < kAesGcmTagBytes) return std::nullopt;
  SecureBytes plain(static_cast<std::int64_t>(sealed.size() - kAesGcmTagBytes));
  if (!aes_gcm_open_into(key, nonce, associated_data, sealed, plain.bytes())) return std::nullopt;
  return plain;
}

void AesGcmPieces::ContextFree::operator()(void* context) const noexcept {
  EVP_CIPHER_CTX_free(static_cast<EVP_CIPHER_CTX*>(context));
}

AesGcmPieces::AesGcmPieces(Direction direction, std::span<const std::byte> key, std::span<const std::byte> nonce,
                           std::string_view associated_data)
    : direction_(direction) {
  check_key(key);
  if (nonce.size() != kAesGcmNonceBytes) throw core::ValueError("AES-256-GCM needs a 12-byte nonce.");
  Context context = new_context();
  const bool encrypting = direction == Direction::kSeal;
  const auto init = encrypting ? EVP_EncryptInit_ex2 : EVP_DecryptInit_ex2;
  require_ok(init(context.get(), aes_256_gcm(), uchars(key), uchars(nonce), nullptr));
  add_associated_data(context.get(), associated_data, encrypting);
  context_.reset(context.release());
}

AesGcmPieces::~AesGcmPieces() = default;

void AesGcmPieces::update(std::span<const std::byte> in, std::span<std::byte> out) {
  if (out.size() != in.size()) throw core::ValueError("A piece's output must match its input.");
  if (in.empty()) return;
  auto* context = static_cast<EVP_CIPHER_CTX*>(context_.get());
  const auto update = direction_ == Direction::kSeal ? EVP_EncryptUpdate : EVP_DecryptUpdate;
  int written = 0;
  require_ok(update(context, uchars(out), &written, uchars(in), int_size(in.size())));
  // GCM is a stream mode: every piece comes out whole.
  if (static_cast<std::size_t>(written) != in.size()) throw core::RuntimeError("The cipher failed.");
}

void AesGcmPieces::seal_tag(std::span<std::byte, kAesGcmTagBytes> tag) {
  if (direction_ != Direction::kSeal) throw core::ValueError("Only a seal has a tag to give.");
  auto* context = static_cast<EVP_CIPHER_CTX*>(context_.get());
  std::array<unsigned char, kAesGcmTagBytes> tail{};
  int written = 0;
  require_ok(EVP_EncryptFinal_ex(context, tail.data(), &written));
  require_ok(EVP_CIPHER_CTX_ctrl(context, EVP_CTRL_GCM_GET_TAG, static_cast<int>(kAesGcmTagBytes),
                                 reinterpret_cast<unsigned char*>(tag.data())));
}

bool AesGcmPieces::open_tag(std::span<const std::byte, kAesGcmTagBytes> tag) {
  if (direction_ != Direction::kOpen) throw core::ValueError("Only an open checks a tag.");
  auto* context = static_cast<EVP_CIPHER_CTX*>(context_.get());
  // OpenSSL takes the expected tag through a writable pointer; hand it a copy.
  std::array<unsigned char, kAesGcmTagBytes> expected{};
  std::copy_n(uchars(tag), kAesGcmTagBytes, expected.begin());
  require_ok(EVP_CIPHER_CTX_ctrl(context, EVP_CTRL_GCM_SET_TAG, static_cast<int>(kAesGcmTagBytes), expected.data()));
  std::array<unsigned char, kAesGcmTagBytes> tail{};
  int written = 0;
  return EVP_DecryptFinal_ex(context, tail.data(), &written) == 1;
}

}  // namespace elvarin::security
