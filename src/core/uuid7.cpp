// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "core/uuid7.h"

#include <openssl/rand.h>

#include <array>
#include <chrono>

#include "core/error.h"

namespace elvarin::core {
namespace {

// Makes and checks version-7 UUID text. uuid7 fills 16 bytes in order, six of time and then ten
// random ones, stamps the version and variant over some random bits, and prints hex last. is_uuid7
// looks at the form alone, so a text with any timestamp passes.
constexpr std::int64_t kTimestampLimit = std::int64_t{1} << 48;
constexpr std::string_view kHexDigits = "0123456789abcdef";

std::int64_t now_ms() {
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  return std::chrono::floor<std::chrono::milliseconds>(since_epoch).count();
}

bool is_hyphen_position(std::size_t i) noexcept { return i == 8 || i == 13 || i == 18 || i == 23; }

}  // namespace

std::string uuid7(std::optional<std::int64_t> timestamp_ms) {
  const std::int64_t ms = timestamp_ms ? *timestamp_ms : now_ms();
  if (ms < 0 || ms >= kTimestampLimit) {
    throw ValueError("UUIDv7 timestamp must fit in 48 bits.");
  }
  std::array<unsigned char, 16> bytes{};
  // Most significant byte first, so ids of different milliseconds sort by time as text: ms = 258
  // gives 00 00 00 00 01 02.
  for (int k = 0; k < 6; ++k) {
    bytes[static_cast<std::size_t>(k)] = static_cast<unsigned char>(ms >> (8 * (5 - k)));
  }
  // 10 random bytes give the 74 random bits; the version and variant bits
  // overwrite the rest.
  if (RAND_bytes(bytes.data() + 6, 10) != 1) {
    throw RuntimeError("The system random source failed.");
  }
  bytes[6] = static_cast<unsigned char>(0x70 | (bytes[6] & 0x0F));
  bytes[8] = static_cast<unsigned char>(0x80 | (bytes[8] & 0x3F));

  std::string out;
  out.reserve(36);
  for (std::size_t k = 0; k < bytes.size(); ++k) {
    // These byte indexes put the hyphens at text positions 8, 13, 18 and 23, where is_uuid7
    // expects them.
    if (k == 4 || k == 6 || k == 8 || k == 10) out.push_back('-');
    out.push_back(kHexDigits[bytes[k] >> 4]);
    out.push_back(kHexDigits[bytes[k] & 0x0F]);
  }
  return out;
}

bool is_uuid7(std::string_view text) noexcept {
  if (text.size() != 36) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (is_hyphen_position(i)) {
      if (c != '-') return false;
    } else if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) {
      return false;
    }
  }
  // Position 19 is the high digit of byte 8: top bits 10 leave only 8, 9, a and b.
  const char variant = text[19];
  return text[14] == '7' && (variant == '8' || variant == '9' || variant == 'a' || variant == 'b');
}

}  // namespace elvarin::core
