// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <array>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "core/json/json.h"

// OpenSSL's key type, kept out of callers' sight.
struct evp_pkey_st;

namespace elvarin::crypto {

// The spare key's codec: the operator recovery authority's pinned RSA key,
// the wrap of the user key UK to it (RSA-OAEP-256), the member-consent
// capsule signed with the account signing key UAK, the opt-in request body,
// and the agreement check between local custody and the server's key record
// that comes before any capsule. No state, no I/O, no clock (times are
// passed in); any thread.

// The accepted authority key fingerprints (base64url SHA-256 of the DER
// SubjectPublicKeyInfo): the one value the build was configured with, or
// none, in which case every authority is refused.
extern const std::span<const std::string_view> RECOVERY_AUTHORITY_FINGERPRINTS;

inline constexpr std::array<std::size_t, 3> ALLOWED_CIPHERTEXT_LENGTHS = {256, 384, 512};
// The consent disclosure the user accepted.
inline constexpr std::string_view DISCLOSURE_VERSION = "od3-doorman-2026-09-18";
inline constexpr std::string_view kAuthorityAlgorithm = "RSA-OAEP-256";
inline constexpr std::string_view kArchiveScope = "whole_account_all_epochs";
// base64url SHA-256 of "elvarin/custody-archive-scope/v1", a zero byte and
// the archive scope; computed once at load.
extern const std::string ARCHIVE_SCOPE_DIGEST;

enum class AuthorityRefusal { alg, kty, identifier, key_size, exponent, fingerprint };
enum class CapsulePreconditionRefusal {
  no_local_custody,
  key_mismatch,
  revision_mismatch,
  blob_digest_mismatch,
  missing_key_epoch
};

std::string_view to_token(AuthorityRefusal reason) noexcept;
std::string_view to_token(CapsulePreconditionRefusal reason) noexcept;

// Carries only its reason (also its message).
class UntrustedRecoveryAuthorityError : public core::ValueError {
 public:
  explicit UntrustedRecoveryAuthorityError(AuthorityRefusal reason);
  AuthorityRefusal reason() const noexcept { return reason_; }
  std::string_view type_token() const noexcept override { return "UntrustedRecoveryAuthorityError"; }

 private:
  AuthorityRefusal reason_;
};

// Carries only its reason (also its message).
class CapsulePreconditionError : public core::ValueError {
 public:
  explicit CapsulePreconditionError(CapsulePreconditionRefusal reason);
  CapsulePreconditionRefusal reason() const noexcept { return reason_; }
  std::string_view type_token() const noexcept override { return "CapsulePreconditionError"; }

 private:
  CapsulePreconditionRefusal reason_;
};

struct CapsuleArguments;

// A pinned recovery authority, made only by parse_authority. Immutable;
// copies share the key. Its text form is "Authority(redacted)".
class Authority {
 public:
  const std::string& kid() const noexcept { return kid_; }
  const std::string& recipient_key_id() const noexcept { return recipient_key_id_; }
  std::string_view alg() const noexcept { return kAuthorityAlgorithm; }
  // The RSA public key as DER SubjectPublicKeyInfo.
  const std::vector<std::byte>& public_key() const noexcept { return public_key_der_; }
  const std::string& fingerprint() const noexcept { return fingerprint_; }
  // The modulus length in bytes: 256, 384 or 512.
  std::size_t ciphertext_length() const noexcept { return ciphertext_length_; }

 private:
  friend Authority parse_authority(const core::json::Value&, std::span<const std::string_view>);
  friend std::vector<std::byte> wrap_content_root(std::span<const std::byte>, const Authority&);
  friend core::json::Value build_capsule(const CapsuleArguments&);

  std::string kid_;
  std::string recipient_key_id_;
  std::vector<std::byte> public_key_der_;
  std::string fingerprint_;
  std::size_t ciphertext_length_ = 0;
  std::shared_ptr<const evp_pkey_st> key_;
};

std::ostream& operator<<(std::ostream& out, const Authority& authority);

// Rebuilds the authority's key from its document and pins it against
// RECOVERY_AUTHORITY_FINGERPRINTS; raises UntrustedRecoveryAuthorityError.
Authority parse_authority(const core::json::Value& document);
// Same, against the given fingerprints (tests pin their own key here).
Authority parse_authority(const core::json::Value& document, std::span<const std::string_view> pinned);

// RSA-OAEP (SHA-256, MGF1-SHA-256, empty label) of the 32-byte UK private
// key to the authority. core::ValueError "invalid_key_length" or "key_size".
std::vector<std::byte> wrap_content_root(std::span<const std::byte> content_root, const Authority& authority);

// Unix seconds as the capsule's time stamp (UTC, whole seconds, "Z");
// fractions are dropped. core::ValueError "invalid_timestamp" when not
// finite or outside years 1 to 9999. A boolean is refused at compile time.
std::string format_created_at(double unix_seconds);
template <class T>
requires std::same_as<T, bool> std::string format_created_at(T)
= delete;

// The arguments of build_capsule, by name. Views: they must outlive the call
// only.
struct CapsuleArguments {
  const Authority& authority;
  // The UK private key the ciphertext wraps (32 bytes).
  std::span<const std::byte> content_root;
  std::span<const std::byte> ciphertext;
  // The UAK Ed25519 seed (32 bytes); copied into a wiping buffer to sign.
  std::span<const std::byte> uak_seed;
  std::string_view account_id;
  std::string_view account_key_id;
  // The server slot's current generation (0 or more).
  std::int64_t expected_generation = -1;
  std::int64_t recovery_revision = 0;
  // 64 lowercase hex digits.
  std::string_view blob_digest;
  std::int64_t key_epoch = 0;
  // As format_created_at writes it.
  std::string_view created_at;
  std::string_view created_by_device_id;
};

// The signed consent capsule. core::ValueError "invalid_key_length",
// "key_size", "invalid_integer", "invalid_identifier", "invalid_timestamp"
// or "invalid_blob_digest".
core::json::Value build_capsule(const CapsuleArguments& arguments);

struct OptInArguments {
  std::int64_t expected_generation = -1;
  std::int64_t recovery_revision = 0;
  // 64 lowercase hex digits.
  std::string_view blob_digest;
};

// The opt-in body around the one capsule; the caller serialises it once
// (canonical form) and keeps those bytes. core::ValueError
// "invalid_integer" or "invalid_blob_digest".
core::json::Value build_opt_in_body(const core::json::Value& capsule, const OptInArguments& arguments);

// The local side comes from the full custody record read for purpose
// recovery, never from a key-status reading.
struct CapsulePreconditionArguments {
  // The body of the server's user-key record.
  const core::json::Value& server_record;
  std::string_view local_key_id;
  std::optional<std::int64_t> captured_revision;
  std::string_view captured_blob_digest;
};

struct CapsulePreconditions {
  std::string key_id;
  std::int64_t recovery_revision = 0;
  std::int64_t key_epoch = 0;
};

// Local custody and the server's live key record agree (key id, revision,
// blob digest) and the record names its key epoch; raises
// CapsulePreconditionError.
CapsulePreconditions check_capsule_preconditions(const CapsulePreconditionArguments& arguments);

}  // namespace elvarin::crypto
