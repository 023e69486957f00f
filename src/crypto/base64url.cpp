// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "crypto/base64url.h"

#include <openssl/evp.h>

#include <array>
#include <cstdint>

namespace elvarin::crypto {
namespace {

// The value of each base64url character; -1 for every other byte.
constexpr std::array<std::int8_t, 256> make_digit_table() {
  std::array<std::int8_t, 256> table{};
  for (auto& entry : table) entry = -1;
  constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  for (std::size_t i = 0; i < kAlphabet.size(); ++i) {
    table[static_cast<unsigned char>(kAlphabet[i])] = static_cast<std::int8_t>(i);
  }
  return table;
}
constexpr std::array<std::int8_t, 256> kDigitOf = make_digit_table();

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
  // Decoded here rather than through OpenSSL: its decoder wants the standard
  // alphabet with padding, which costs two translated copies of what may be
  // a secret's text, and it cannot tell a canonical text from another.
  if (text.size() % 4 == 1) return std::nullopt;
  const std::size_t rest = text.size() % 4;
  security::SecureBytes out(static_cast<std::int64_t>(text.size() / 4 * 3 + (rest == 0 ? 0 : rest - 1)));
  std::byte* write = out.data();
  const auto* in = reinterpret_cast<const unsigned char*>(text.data());
  std::uint32_t bad = 0;
  auto digit = [&bad](unsigned char c) {
    const std::int8_t value = kDigitOf[c];
    bad |= static_cast<std::uint32_t>(value < 0);
    return static_cast<std::uint32_t>(value) & 63u;
  };
  std::size_t i = 0;
  for (; i + 4 <= text.size(); i += 4) {
    const std::uint32_t group = digit(in[i]) << 18 | digit(in[i + 1]) << 12 | digit(in[i + 2]) << 6 | digit(in[i + 3]);
    *write++ = static_cast<std::byte>(group >> 16);
    *write++ = static_cast<std::byte>(group >> 8 & 0xff);
    *write++ = static_cast<std::byte>(group & 0xff);
  }
  if (rest != 0) {
    std::uint32_t group = digit(in[i]) << 18 | digit(in[i + 1]) << 12;
    if (rest == 3) group |= digit(in[i + 2]) << 6;
    // Canonical only: the last character may carry no bits beyond the bytes.
    if ((group & (rest == 2 ? 0xffffu : 0xffu)) != 0) return std::nullopt;
    *write++ = static_cast<std::byte>(group >> 16);
    if (rest == 3) *write++ = static_cast<std::byte>(group >> 8 & 0xff);
  }
  if (bad != 0) return std::nullopt;
  return out;
}

}  // namespace elvarin::crypto
