// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "crypto/base64url.h"

#include <openssl/evp.h>

#include <climits>
#include <cstdint>

namespace elvarin::crypto {
namespace {

bool in_alphabet(char c) noexcept {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

// Padded standard base64 of `in`, written by OpenSSL into `scratch` (which
// must hold 4 * ceil(n / 3) + 1 bytes), turned into unpadded base64url in
// place; answers the length of the result.
std::size_t encode_into(std::span<const std::byte> in, char* scratch) noexcept {
  const int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(scratch),
                                      reinterpret_cast<const unsigned char*>(in.data()), static_cast<int>(in.size()));
  std::size_t length = static_cast<std::size_t>(written);
  while (length > 0 && scratch[length - 1] == '=') --length;
  for (std::size_t i = 0; i < length; ++i) {
    if (scratch[i] == '+') scratch[i] = '-';
    if (scratch[i] == '/') scratch[i] = '_';
  }
  return length;
}

std::size_t padded_length(std::size_t bytes) noexcept { return 4 * ((bytes + 2) / 3); }

}  // namespace

std::string encode_base64url(std::span<const std::byte> bytes) {
  std::string out(padded_length(bytes.size()) + 1, '\0');
  out.resize(encode_into(bytes, out.data()));
  return out;
}

std::string encode_base64url(std::string_view bytes) {
  return encode_base64url(std::as_bytes(std::span(bytes.data(), bytes.size())));
}

security::SecureBytes encode_base64url_secret(std::span<const std::byte> bytes) {
  security::SecureBytes scratch(static_cast<std::int64_t>(padded_length(bytes.size()) + 1));
  const std::size_t length = encode_into(bytes, reinterpret_cast<char*>(scratch.data()));
  return security::SecureBytes::copy_of(scratch.bytes().first(length));
}

std::optional<security::SecureBytes> decode_base64url(std::string_view text) {
  if (text.size() % 4 == 1 || text.size() > static_cast<std::size_t>(INT_MAX / 2)) return std::nullopt;
  for (const char c : text) {
    if (!in_alphabet(c)) return std::nullopt;
  }
  if (text.empty()) return security::SecureBytes(0);
  const std::size_t padding = (4 - text.size() % 4) % 4;
  // The text itself may be a secret's encoding: translate it in a wiping buffer.
  security::SecureBytes standard(static_cast<std::int64_t>(text.size() + padding));
  char* out = reinterpret_cast<char*>(standard.data());
  for (std::size_t i = 0; i < text.size(); ++i) out[i] = text[i] == '-' ? '+' : text[i] == '_' ? '/' : text[i];
  for (std::size_t i = 0; i < padding; ++i) out[text.size() + i] = '=';
  security::SecureBytes decoded(static_cast<std::int64_t>(standard.size() / 4 * 3));
  const int length =
      EVP_DecodeBlock(reinterpret_cast<unsigned char*>(decoded.data()),
                      reinterpret_cast<const unsigned char*>(standard.data()), static_cast<int>(standard.size()));
  if (length < 0 || static_cast<std::size_t>(length) != decoded.size()) return std::nullopt;
  security::SecureBytes result = security::SecureBytes::copy_of(decoded.bytes().first(decoded.size() - padding));
  // Canonical only: the last character may carry no bits beyond the bytes.
  const std::size_t rest = text.size() % 4;
  if (rest != 0) {
    const char last = text.back();
    const int value = last >= 'A' && last <= 'Z'   ? last - 'A'
                      : last >= 'a' && last <= 'z' ? last - 'a' + 26
                      : last >= '0' && last <= '9' ? last - '0' + 52
                      : last == '-'                ? 62
                                                   : 63;
    const int unused_mask = rest == 2 ? 0x0f : 0x03;
    if ((value & unused_mask) != 0) return std::nullopt;
  }
  return result;
}

}  // namespace elvarin::crypto
