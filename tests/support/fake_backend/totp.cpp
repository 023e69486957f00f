// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "support/fake_backend/totp.h"

#include <fmt/format.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include <array>
#include <stdexcept>
#include <vector>

namespace elvarin::test_support::fake_backend {
namespace {

// Turns a time into a step number, mixes the step with the decoded secret through HMAC-SHA1 and
// cuts the digest down to six digits. Matching repeats that computation for neighbouring steps,
// and secret generation writes the same alphabet that decoding reads, so a generated secret can be
// fed straight back in. A character's position in this alphabet is its 5-bit value.
constexpr std::string_view kBase32 = "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567";

// Gathers 5 bits per character and emits a byte once 8 are pending: "MY" is 12 and 24, so the
// buffer holds 408, and 408 >> 2 gives 102 ('f'). The 2 bits left over are dropped. Lower case,
// spaces and '=' throw.
std::vector<unsigned char> base32_decode(std::string_view text) {
  std::vector<unsigned char> out;
  unsigned buffer = 0;
  int bits = 0;
  for (const char c : text) {
    const auto index = kBase32.find(c);
    if (index == std::string_view::npos) throw std::invalid_argument("not base32");
    buffer = (buffer << 5) | static_cast<unsigned>(index);
    bits += 5;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<unsigned char>((buffer >> bits) & 0xFF));
    }
  }
  return out;
}

}  // namespace

std::int64_t totp_step(std::chrono::system_clock::time_point at) {
  // Integer division, so a step covers 30 whole seconds: 59 s gives step 1 and 60 s gives step 2.
  return std::chrono::duration_cast<std::chrono::seconds>(at.time_since_epoch()).count() / kTotpStep.count();
}

std::string totp_code(std::string_view base32_secret, std::int64_t step) {
  const std::vector<unsigned char> key = base32_decode(base32_secret);
  std::array<unsigned char, 8> counter{};
  // Fills from the last byte backwards, because the HMAC input is the step as a big-endian 64-bit
  // number.
  for (int i = 7; i >= 0; --i) {
    counter[static_cast<std::size_t>(i)] = static_cast<unsigned char>(step & 0xFF);
    step >>= 8;
  }
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  HMAC(EVP_sha1(), key.data(), static_cast<int>(key.size()), counter.data(), counter.size(), digest, &length);
  // The low four bits give 0 to 15, so the four bytes read below end at index 18 at most, inside
  // the 20-byte SHA-1 digest.
  const unsigned offset = digest[length - 1] & 0x0F;
  // Masking the top bit leaves a 31-bit value.
  const std::uint32_t binary = (static_cast<std::uint32_t>(digest[offset] & 0x7F) << 24) |
                               (static_cast<std::uint32_t>(digest[offset + 1]) << 16) |
                               (static_cast<std::uint32_t>(digest[offset + 2]) << 8) | digest[offset + 3];
  // Zero-padded, so 1234 becomes "001234" and still compares equal as text.
  return fmt::format("{:06d}", binary % 1'000'000);
}

std::optional<std::int64_t> matching_totp_step(std::string_view base32_secret, std::string_view code,
                                               std::chrono::system_clock::time_point at) {
  const std::int64_t now = totp_step(at);
  // The earliest matching step wins; for a time of 59 s the steps tried are 0, 1 and 2.
  for (std::int64_t step = now - 1; step <= now + 1; ++step) {
    if (totp_code(base32_secret, step) == code) return step;
  }
  return std::nullopt;
}

std::string random_totp_secret() {
  std::array<unsigned char, 20> bytes{};
  if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) throw std::runtime_error("no randomness");
  std::string out;
  unsigned buffer = 0;
  int bits = 0;
  for (const unsigned char byte : bytes) {
    buffer = (buffer << 8) | byte;
    bits += 8;
    // One byte can complete two characters. The 160 bits divide evenly into 32 characters, so
    // nothing is left over after the loop.
    while (bits >= 5) {
      bits -= 5;
      out.push_back(kBase32[(buffer >> bits) & 0x1F]);
    }
  }
  return out;
}

}  // namespace elvarin::test_support::fake_backend
