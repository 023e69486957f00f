// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "core/json/json.h"
#include "security/secure_bytes.h"

namespace elvarin::crypto {

// The recovery blob: the account's custody unit (UK and UAK) sealed with
// AES-256-GCM under a key derived from the recovery secret RK, bound by
// associated data to the account, key id, server user id and recovery
// revision. Its canonical form is byte-exact and shared with the server;
// its SHA-256 (the blob digest) is what custody, key status, pairing and
// the spare key compare. Pure functions, no I/O; any thread.

enum class BlobFailure { malformed, unsupported_version, bad_length, decrypt_failed };

std::string_view to_token(BlobFailure failure) noexcept;

// Carries only its code; what() is the code's token and never holds any
// part of the blob, the keys or the context.
class RecoveryBlobError : public core::ValueError {
 public:
  explicit RecoveryBlobError(BlobFailure code);
  BlobFailure code() const noexcept { return code_; }
  std::string_view type_token() const noexcept override { return "RecoveryBlobError"; }

 private:
  BlobFailure code_;
};

// The recovery revision of a blob made at enrolment.
inline constexpr std::int64_t REGISTRATION_REVISION = 1;
inline constexpr std::size_t NONCE_BYTES = 12;
inline constexpr std::size_t NONCE_CHARACTERS = 16;
// The 65-byte custody unit and the 16-byte tag.
inline constexpr std::size_t CIPHERTEXT_BYTES = 81;
inline constexpr std::size_t CIPHERTEXT_CHARACTERS = 108;
inline constexpr std::int64_t MAX_REVISION = 2147483647;

// A blob that passed validate_blob: its decoded nonce and ciphertext (public
// bytes) and its revision.
struct ValidatedBlob {
  std::vector<std::byte> nonce;
  std::vector<std::byte> ciphertext;
  std::int64_t rrev = 0;
};

// The two private keys a blob carries: the X25519 private key UK and the
// Ed25519 seed UAK, 32 bytes each.
struct CustodyMaterial {
  security::SecureBytes uk;
  security::SecureBytes uak;
};

// The associated data: the canonical JSON of a context with exactly "acct",
// "kid", "rrev", "user" and "v" (v 2; acct and kid canonical version-7
// UUIDs; user ASCII text; rrev 0..MAX_REVISION).
std::string recovery_aad(const core::json::Value& context);

// HKDF-SHA256 of RK (16 bytes) with the user id as salt and
// "elvarin/recovery-kek/v1" as info: the 32-byte key-encryption key.
security::SecureBytes recovery_kek(std::span<const std::byte> rk, std::string_view user);

// The 65-byte custody unit: version byte 2, UK, UAK (32 bytes each).
security::SecureBytes encode_custody_unit(std::span<const std::byte> uk, std::span<const std::byte> uak);

// Checks the blob's shape in the fixed order (version before shape or
// length) and decodes its nonce and ciphertext.
ValidatedBlob validate_blob(const core::json::Value& blob);

// The canonical bytes of a validated blob (members "ct", "nonce", "rrev",
// "v", no whitespace, ASCII).
std::string canonical_recovery_blob(const core::json::Value& blob);

// Lowercase hex SHA-256 of the canonical bytes; independent of the member
// order of the input.
std::string recovery_blob_digest(const core::json::Value& blob);

// Seals UK and UAK under RK for the trusted context (exactly "acct", "kid"
// and "user") at revision `rrev`, with a fresh random nonce.
core::json::Value wrap_recovery_blob(std::span<const std::byte> uk, std::span<const std::byte> uak,
                                     std::span<const std::byte> rk, const core::json::Value& trusted,
                                     std::int64_t rrev = REGISTRATION_REVISION);

// Opens a blob with RK for the trusted context; any authentication failure
// (wrong secret, account, key, user or revision, altered blob) is
// decrypt_failed.
CustodyMaterial open_recovery_blob(const core::json::Value& blob, std::span<const std::byte> rk,
                                   const core::json::Value& trusted);

}  // namespace elvarin::crypto
