// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "security/secure_bytes.h"

namespace elvarin::crypto {

// Unpadded base64url (RFC 4648 section 5 alphabet, no "="), the byte form of
// every custody, recovery and key-archive format. Pure; any thread.
std::string encode_base64url(std::span<const std::byte> bytes);
std::string encode_base64url(std::string_view bytes);
// The same text in a self-wiping buffer, for encodings of secrets.
security::SecureBytes encode_base64url_secret(std::span<const std::byte> bytes);

// Strict decoding: only the URL-safe alphabet, no padding, a length that is
// not 1 modulo 4, and canonical (the unused low bits of the last character are
// zero, so re-encoding gives back the same text). The empty text decodes to no
// bytes; formats that forbid it check that themselves. Nothing for anything
// else: each format raises its own closed error.
std::optional<security::SecureBytes> decode_base64url(std::string_view text);

// Length of the unpadded encoding of `bytes` bytes.
constexpr std::size_t base64url_length(std::size_t bytes) noexcept { return (bytes * 4 + 2) / 3; }

// Number of bytes a text of `length` characters decodes to (for a length
// that is not 1 modulo 4).
constexpr std::size_t base64url_decoded_length(std::size_t length) noexcept { return length * 6 / 8; }

// For large payloads, without an intermediate buffer.
//
// Encodes `bytes` into `text`, which holds exactly base64url_length of them
// (core::ValueError otherwise). Pieces whose sizes are multiples of 3 encode
// to the pieces of the whole value's text.
void encode_base64url_into(std::span<const std::byte> bytes, std::span<char> text);
//
// Encodes the `bytes` bytes held in the last `bytes` positions of `text`
// (text.size() == base64url_length(bytes)) over that same buffer, so a
// producer can write its bytes straight into the text's storage. Safe
// because the text grows by a third while the bytes start a third in: each
// group is read before it is written and the writes never reach a byte
// still to be read. A text of another size is core::ValueError.
void encode_base64url_in_place(std::span<char> text, std::size_t bytes);

// decode_base64url into `out`, which holds exactly
// base64url_decoded_length(text.size()) bytes (false otherwise), with the
// same strictness in the same single pass. On false, `out` holds unspecified
// bytes: a caller decoding a secret wipes it.
[[nodiscard]] bool decode_base64url_into(std::string_view text, std::span<std::byte> out) noexcept;

// True when decode_base64url would accept the text, without decoding it.
bool is_base64url(std::string_view text) noexcept;

}  // namespace elvarin::crypto
