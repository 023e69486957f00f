// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "crypto/pairing/encoding.h"

#include <algorithm>

#include "core/uuid7.h"
#include "crypto/base64url.h"
#include "crypto/pairing/pairing_error.h"

namespace elvarin::crypto::pairing {
namespace {

// Turns labels, integers, UUIDs and base64url text into bytes, with strict readers for the way
// back. The append functions add to the end of the caller's buffer, so a message is built by
// calling them in field order. Text is checked in full before it is converted, which lets
// parse_uuid go without checks of its own. Nothing here keeps state between calls.
constexpr std::string_view kLabelPrefix = "elvarin/pairing-";
constexpr std::string_view kLabelSuffix = "/v1";

// Upper-case digits give -1 too, which is how is_canonical_uuid enforces lower case.
int hex_value(char c) noexcept {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

bool is_canonical_uuid(std::string_view id) noexcept {
  if (id.size() != 36) return false;
  for (std::size_t i = 0; i < id.size(); ++i) {
    const bool dash_position = i == 8 || i == 13 || i == 18 || i == 23;
    if (dash_position ? id[i] != '-' : hex_value(id[i]) < 0) return false;
  }
  return true;
}

// The caller must have checked the text first: the loop relies on 32 hex digits to fill 16 bytes
// and on groups of even length, so that a pair never straddles a dash.
UuidBytes parse_uuid(std::string_view id) {
  UuidBytes out{};
  std::size_t at = 0;
  for (std::size_t i = 0; i < id.size();) {
    if (id[i] == '-') {
      ++i;
      continue;
    }
    // The first digit fills the high half: "7f" gives 7 × 16 + 15 = 127.
    out[at++] = std::byte(hex_value(id[i]) << 4 | hex_value(id[i + 1]));
    i += 2;
  }
  return out;
}

bool is_base64url_character(char c) noexcept {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

}  // namespace

Bytes label(std::string_view name) {
  Bytes out;
  out.reserve(kLabelPrefix.size() + name.size() + kLabelSuffix.size() + 1);
  append(out, kLabelPrefix);
  append(out, name);
  append(out, kLabelSuffix);
  out.push_back(std::byte{0});
  return out;
}

std::span<const std::byte> bytes_of(std::string_view text) noexcept {
  return std::as_bytes(std::span(text.data(), text.size()));
}

void append(Bytes& out, std::span<const std::byte> bytes) { out.insert(out.end(), bytes.begin(), bytes.end()); }

void append(Bytes& out, std::string_view text) { append(out, bytes_of(text)); }

void append_big_endian(Bytes& out, std::uint64_t value, std::size_t width) {
  // Highest byte first: 258 in two bytes gives 01 02. Bits above the width are dropped silently,
  // so the caller must bound the value.
  for (std::size_t i = width; i-- > 0;) out.push_back(std::byte(value >> (8 * i) & 0xff));
}

// An empty span gives 0; beyond eight bytes the leading ones would be shifted out.
std::uint64_t read_big_endian(std::span<const std::byte> bytes) noexcept {
  std::uint64_t value = 0;
  for (const std::byte b : bytes) value = value << 8 | std::to_integer<std::uint64_t>(b);
  return value;
}

void append_length_prefixed(Bytes& out, std::span<const std::byte> bytes) {
  if (bytes.size() > 0xffff) fail(PairingFailure::BAD_LENGTH);
  append_big_endian(out, bytes.size(), 2);
  append(out, bytes);
}

UuidBytes uuid7_bytes(std::string_view id) {
  if (!core::is_uuid7(id)) fail(PairingFailure::MALFORMED);
  return parse_uuid(id);
}

UuidBytes uuid_bytes(std::string_view id) {
  if (!is_canonical_uuid(id)) fail(PairingFailure::MALFORMED);
  return parse_uuid(id);
}

std::string uuid7_text(std::span<const std::byte> bytes) {
  if (bytes.size() != 16) fail(PairingFailure::MALFORMED);
  constexpr std::string_view kHex = "0123456789abcdef";
  std::string text;
  text.reserve(36);
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    // Dashes before these bytes give the 8-4-4-4-12 grouping.
    if (i == 4 || i == 6 || i == 8 || i == 10) text.push_back('-');
    const auto value = std::to_integer<unsigned>(bytes[i]);
    text.push_back(kHex[value >> 4]);
    text.push_back(kHex[value & 0xf]);
  }
  // Any 16 bytes can be printed, so the version is tested on the finished text.
  if (!core::is_uuid7(text)) fail(PairingFailure::MALFORMED);
  return text;
}

std::string encode_base64url(std::span<const std::byte> bytes) { return crypto::encode_base64url(bytes); }

Bytes decode_base64url(std::string_view text, std::optional<std::size_t> size) {
  if (!std::all_of(text.begin(), text.end(), is_base64url_character)) fail(PairingFailure::MALFORMED);
  // Four characters carry three bytes. A remainder of 2 carries one more byte and 3 carries two,
  // but a single character has only 6 bits. Empty text has remainder 0, so back() is not called on
  // it below.
  const std::size_t rest = text.size() % 4;
  if (rest == 1) fail(PairingFailure::MALFORMED);
  // Two characters hold 12 bits for one byte, so the last four must be zero: only the values 0,
  // 16, 32 and 48 qualify.
  if (rest == 2 && std::string_view("AQgw").find(text.back()) == std::string_view::npos) {
    fail(PairingFailure::MALFORMED);
  }
  // Three characters hold 18 bits for two bytes, so the last two must be zero, which leaves the
  // multiples of four.
  if (rest == 3 && std::string_view("AEIMQUYcgkosw048").find(text.back()) == std::string_view::npos) {
    fail(PairingFailure::MALFORMED);
  }
  // Rounds the bit count up to whole characters: 32 bytes need (256 + 5) / 6 = 43.
  if (size && text.size() != (*size * 8 + 5) / 6) fail(PairingFailure::BAD_LENGTH);
  Bytes out(base64url_decoded_length(text.size()));
  if (!decode_base64url_into(text, out)) fail(PairingFailure::MALFORMED);
  return out;
}

}  // namespace elvarin::crypto::pairing
