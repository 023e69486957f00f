// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace elvarin::crypto::pairing {

// The encodings every pairing codec shares: labels, identifiers, big-endian
// counters, length prefixes and strict base64url. Pure; any thread. Every
// refusal is a PairingError.

using Bytes = std::vector<std::byte>;
using Digest = std::array<std::byte, 32>;
using UuidBytes = std::array<std::byte, 16>;

inline constexpr std::size_t MAX_CHECKPOINTS = 64;
inline constexpr std::int64_t MAX_COUNTER = 2147483647;

// "elvarin/pairing-" name "/v1" and one zero byte (20 bytes plus the name),
// for the names transcript, commit, fingerprint, code, approval, relay-auth
// and ack.
Bytes label(std::string_view name);

std::span<const std::byte> bytes_of(std::string_view text) noexcept;
void append(Bytes& out, std::span<const std::byte> bytes);
void append(Bytes& out, std::string_view text);
// Unsigned big-endian in `width` bytes.
void append_big_endian(Bytes& out, std::uint64_t value, std::size_t width);
std::uint64_t read_big_endian(std::span<const std::byte> bytes) noexcept;
// A 2-byte big-endian length, then the bytes; over 65535 bytes is bad_length.
void append_length_prefixed(Bytes& out, std::span<const std::byte> bytes);

// A version-7 UUID in canonical lower-case text as its 16 RFC 9562 bytes;
// anything else is malformed.
UuidBytes uuid7_bytes(std::string_view id);
// The same for any canonical lower-case UUID, whatever its version.
UuidBytes uuid_bytes(std::string_view id);
// 16 bytes back to text; bytes that do not form a version-7 UUID are
// malformed.
std::string uuid7_text(std::span<const std::byte> bytes);

// Unpadded base64url of any bytes.
std::string encode_base64url(std::span<const std::byte> bytes);
// Strict: only A-Z a-z 0-9 - _ (no padding), not 1 modulo 4 in length, zero
// spare bits (all malformed); with `size`, exactly the length that size
// encodes to (bad_length). Each value has exactly one accepted spelling.
Bytes decode_base64url(std::string_view text, std::optional<std::size_t> size = std::nullopt);

}  // namespace elvarin::crypto::pairing
