// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <cstdint>
#include <iosfwd>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "crypto/pairing/checkpoint.h"
#include "crypto/pairing/encoding.h"
#include "crypto/pairing/local_adoption.h"

namespace elvarin::crypto::pairing {

// The alphabet of codes and fingerprints: digits, then upper-case letters
// without I, L, O and U; character k stands for the 5-bit value k.
inline constexpr std::string_view kCodeAlphabet = "0123456789ABCDEFGHJKMNPQRSTVWXYZ";

// The fingerprint label and H (63 bytes); H of another length is bad_length.
Bytes fingerprint_preimage(std::span<const std::byte> transcript_hash);
// Exactly 10 bytes (else bad_length) as 16 alphabet characters, most
// significant bits first, in four groups of four joined by "-".
std::string fingerprint_encoding(std::span<const std::byte> ten_bytes);

// A validated snapshot for display, not a record that anyone confirmed it.
struct PreparedFingerprint {
  Bytes transcript;
  Digest digest{};
  std::string fingerprint;
  std::vector<Checkpoint> merged;
  LocalResult local;
};

// "PreparedFingerprint(redacted)".
std::ostream& operator<<(std::ostream& out, const PreparedFingerprint& value);

// Decodes T, merges its lists, runs the device's adoption over the merge
// against its live list (A's declines, then N's, then the local events,
// each once) and only then computes the fingerprint: any failure means no
// fingerprint at all.
PreparedFingerprint prepare_fingerprint(std::span<const std::byte> t, std::span<const Checkpoint> live,
                                        const LocalAuthority& authority);

// 0 to 2^50 - 1 as 10 alphabet characters, leading zeros kept; anything
// else is malformed.
std::string encode_code(std::int64_t value);
// Typed text to the canonical code: upper case, "-" and white space
// removed, I and L read as 1, O as 0; then exactly 10 characters
// (bad_length), all in the alphabet (malformed).
std::string canonical_code(std::string_view typed);
// The code label, the account's 16 bytes and the canonical code (50 bytes).
Bytes code_preimage(std::string_view account_id, std::string_view typed);
// SHA-256 of the code pre-image: every accepted spelling of one code gives
// one digest. The relay sees only this, never the code.
Digest code_digest(std::string_view account_id, std::string_view typed);

}  // namespace elvarin::crypto::pairing
