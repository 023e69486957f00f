// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "storage/encoding.h"

#include <openssl/evp.h>

#include <climits>

#include "core/error.h"

namespace elvarin::storage {
namespace {

// Converts between bytes and base64 text on top of OpenSSL's block functions. Both encoders size
// their buffer first and share one bounded call, differing in whether the text ends in a plain
// string or in SecureBytes. The decoder checks the text itself before OpenSSL sees it, then cuts
// off the bytes that padding stands for.
bool in_alphabet(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
}

// Rounds up to whole groups of three: 4 bytes make 2 groups, so 8 characters.
std::size_t encoded_size(std::size_t bytes) { return 4 * ((bytes + 2) / 3); }

void encode_into(std::span<const std::byte> bytes, char* out) {
  // OpenSSL takes and returns lengths as int; half the range leaves room for text a third longer
  // than its input.
  if (bytes.size() > static_cast<std::size_t>(INT_MAX / 2)) throw core::ValueError("The value is too large.");
  EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out), reinterpret_cast<const unsigned char*>(bytes.data()),
                  static_cast<int>(bytes.size()));
}

}  // namespace

std::string base64_encode(std::span<const std::byte> bytes) {
  // EVP_EncodeBlock writes a terminating zero after the text.
  std::string out(encoded_size(bytes.size()) + 1, '\0');
  encode_into(bytes, out.data());
  out.pop_back();
  return out;
}

security::SecureBytes base64_encode_secret(std::span<const std::byte> bytes) {
  security::SecureBytes scratch(static_cast<std::int64_t>(encoded_size(bytes.size()) + 1));
  encode_into(bytes, reinterpret_cast<char*>(scratch.data()));
  // Leaves out the terminating zero, which the scratch buffer had one extra byte for.
  return security::SecureBytes::copy_of(scratch.bytes().first(scratch.size() - 1));
}

std::optional<security::SecureBytes> base64_decode_strict(std::string_view text) {
  if (text.size() % 4 != 0 || text.size() > static_cast<std::size_t>(INT_MAX / 2)) return std::nullopt;
  std::size_t padding = 0;
  if (!text.empty() && text.back() == '=') ++padding;
  // In "QQ=A" this counts one, so the loop below still meets the "=" and refuses the text.
  if (text.size() >= 2 && text[text.size() - 2] == '=') ++padding;
  for (std::size_t i = 0; i < text.size() - padding; ++i) {
    if (!in_alphabet(text[i])) return std::nullopt;
  }
  if (text.empty()) return security::SecureBytes(0);
  security::SecureBytes scratch(static_cast<std::int64_t>(text.size() / 4 * 3));
  const int decoded =
      EVP_DecodeBlock(reinterpret_cast<unsigned char*>(scratch.data()),
                      reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
  if (decoded < 0 || static_cast<std::size_t>(decoded) != scratch.size()) return std::nullopt;
  // OpenSSL decodes padding as zero bytes: "QQ==" gives 3 bytes, of which 3 - 2 = 1 is kept.
  return security::SecureBytes::copy_of(scratch.bytes().first(scratch.size() - padding));
}

}  // namespace elvarin::storage
