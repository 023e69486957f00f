// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <optional>
#include <span>
#include <string>
#include <vector>

#include "crypto/pairing/checkpoint.h"
#include "crypto/pairing/encoding.h"

namespace elvarin::crypto::pairing {

// Everything both devices contributed to one ceremony. The four keys and
// random values are raw 32-byte values.
struct TranscriptFields {
  std::string account_id;
  std::string kid;
  std::string session_id;
  Bytes uk_pub;
  Bytes uak_pub;
  Bytes d_a;
  Bytes e_n_pub;
  std::vector<Checkpoint> ckpt_a;
  std::vector<Checkpoint> ckpt_n;

  bool operator==(const TranscriptFields&) const = default;
};

inline constexpr std::size_t kMinTranscriptBytes = 233;

// T, version 1: label, version 01, the three identifiers (16 bytes each),
// UK.pub, UAK.pub, d_A, e_N.pub, the role names, CKPT_A, CKPT_N. A 32-byte
// value of another length is bad_length, an identifier that is no
// version-7 UUID malformed, and both lists go through list validation.
Bytes transcript(const TranscriptFields& fields);
// The structure of T: under 233 bytes bad_length; a wrong label or role
// bytes malformed; a version other than 01 unsupported_version; a CKPT_A
// count over 64 checkpoint_capacity; then identifiers, CKPT_A, and the rest
// exactly one CKPT_N list.
TranscriptFields decode_transcript(std::span<const std::byte> t);
// SHA-256 of a structurally valid T. Local adoption is not checked.
Digest transcript_hash(std::span<const std::byte> t);

// What the new device commits to when it creates the session.
struct CommitmentFields {
  std::string account_id;
  std::string kid;
  std::string session_id;
  Bytes e_n_pub;
  std::vector<Checkpoint> ckpt_n;
  Bytes r_n;
};

// C_in: label, version 01, the three identifiers, e_N.pub, CKPT_N with a
// 2-byte length, r_N.
Bytes commitment(const CommitmentFields& fields);
// SHA-256 of C_in. With `expected` (32 bytes, else bad_length) a different
// digest is digest_mismatch.
Digest commitment_digest(const CommitmentFields& fields,
                         std::optional<std::span<const std::byte>> expected = std::nullopt);

Digest sha256(std::span<const std::byte> bytes);

}  // namespace elvarin::crypto::pairing
