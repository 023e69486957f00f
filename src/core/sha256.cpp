// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "core/sha256.h"

#include <openssl/evp.h>

#include "core/error.h"

namespace elvarin::core {

void Sha256::Free::operator()(EVP_MD_CTX* context) const noexcept { EVP_MD_CTX_free(context); }

Sha256::Sha256() : context_(EVP_MD_CTX_new()) {
  if (!context_ || EVP_DigestInit_ex(context_.get(), EVP_sha256(), nullptr) != 1) {
    throw RuntimeError("The digest could not be initialised.");
  }
}

Sha256::~Sha256() = default;

void Sha256::update(std::string_view bytes) {
  update(std::span<const std::byte>(reinterpret_cast<const std::byte*>(bytes.data()), bytes.size()));
}

void Sha256::update(std::span<const std::byte> bytes) {
  if (EVP_DigestUpdate(context_.get(), bytes.data(), bytes.size()) != 1) {
    throw RuntimeError("The digest failed.");
  }
}

std::string Sha256::hex_digest() {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  if (EVP_DigestFinal_ex(context_.get(), digest, &size) != 1) throw RuntimeError("The digest failed.");
  return lowercase_hex(std::as_bytes(std::span<const unsigned char>(digest, size)));
}

std::string sha256_hex(std::string_view bytes) {
  Sha256 hash;
  hash.update(bytes);
  return hash.hex_digest();
}

std::string sha256_hex(std::span<const std::byte> bytes) {
  Sha256 hash;
  hash.update(bytes);
  return hash.hex_digest();
}

std::string lowercase_hex(std::span<const std::byte> bytes) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(bytes.size() * 2);
  for (const std::byte byte : bytes) {
    const auto value = std::to_integer<unsigned>(byte);
    hex.push_back(kHex[value >> 4]);
    hex.push_back(kHex[value & 0x0F]);
  }
  return hex;
}

}  // namespace elvarin::core
