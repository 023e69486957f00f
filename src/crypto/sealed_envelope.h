// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/error.h"
#include "core/json/json.h"
#include "crypto/recovery_blob.h"
#include "security/secure_bytes.h"

namespace elvarin::crypto {

// The sealed envelope, version 2: one plaintext object of a protected
// account (transcript, notes, title, speaker renames, folder name) under a
// fresh 256-bit data key with AES-256-GCM, the data key sealed with HPKE to
// one X25519 recipient key. The canonical context is the content's
// associated data and part of the HPKE info, so any change to it makes the
// envelope unopenable. Pure and in memory: it stores and sends nothing,
// never opens the custody vault and never picks an envelope version by
// itself (version 1 is read only when the caller expects exactly 1; seal
// always writes 2). Stateless; any thread.

// Closed failure codes; the token is the wire and diagnostics value.
enum class EnvelopeFailure {
  MALFORMED,
  UNSUPPORTED_VERSION,
  UNSUPPORTED_ALG,
  UNSUPPORTED_SUITE,
  CTX_MISMATCH,
  RECIPIENT_MISMATCH,
  RECIPIENT_CARDINALITY,
  BAD_LENGTH,
  TOO_LARGE,
  DECRYPT_FAILED,
  IDENTITY_MISMATCH,
};

inline constexpr std::array<EnvelopeFailure, 11> kEnvelopeFailures = {
    EnvelopeFailure::MALFORMED,
    EnvelopeFailure::UNSUPPORTED_VERSION,
    EnvelopeFailure::UNSUPPORTED_ALG,
    EnvelopeFailure::UNSUPPORTED_SUITE,
    EnvelopeFailure::CTX_MISMATCH,
    EnvelopeFailure::RECIPIENT_MISMATCH,
    EnvelopeFailure::RECIPIENT_CARDINALITY,
    EnvelopeFailure::BAD_LENGTH,
    EnvelopeFailure::TOO_LARGE,
    EnvelopeFailure::DECRYPT_FAILED,
    EnvelopeFailure::IDENTITY_MISMATCH,
};

std::string_view to_token(EnvelopeFailure failure) noexcept;
std::optional<EnvelopeFailure> envelope_failure_from_token(std::string_view token) noexcept;

// The codec's one refusal. Its only state is the code and what() is the
// code's token: it never carries or chains a library error, a key, a
// payload or an identity.
class EnvelopeError : public core::ValueError {
 public:
  explicit EnvelopeError(EnvelopeFailure code);
  EnvelopeFailure code() const noexcept { return code_; }
  std::string_view type_token() const noexcept override { return "EnvelopeError"; }

 private:
  EnvelopeFailure code_;
};

// Object kinds and the cap of their decoded ciphertext, tag included.
struct CiphertextCap {
  std::string_view obj;
  std::size_t cap;
};
inline constexpr std::array<CiphertextCap, 5> CIPHERTEXT_CAPS = {{
    {"title", 4096},
    {"folder_name", 2048},
    {"speaker_renames", 65536},
    {"notes", 4194304},
    {"transcript", 67108864},
}};
// The cap of an object kind; none for a kind outside the table.
std::optional<std::size_t> ciphertext_cap(std::string_view obj) noexcept;

inline constexpr std::int64_t kEnvelopeVersion = 2;
inline constexpr std::string_view kEnvelopeAlg = "A256GCM";
inline constexpr std::string_view kEnvelopeSuite = "hpke-x25519-sha256-a256gcm";
inline constexpr std::string_view kPersonalOwner = "personal";
inline constexpr std::string_view kDekInfoLabel = "elvarin/dek/v1";
inline constexpr std::int64_t kMaxKeyCounter = 2147483647;
inline constexpr std::size_t kEnvelopeNonceBytes = 12;
inline constexpr std::size_t kEnvelopeEncBytes = 32;
inline constexpr std::size_t kEnvelopeWrapBytes = 48;
inline constexpr std::size_t kEnvelopeTagBytes = 16;

// One recipient key: its registered key id and its 32 raw X25519 public
// key bytes (checked when sealing). Immutable; printed "Recipient(redacted)".
class Recipient {
 public:
  Recipient(std::string kid, std::span<const std::byte> public_key);
  const std::string& kid() const noexcept { return kid_; }
  std::span<const std::byte> public_key() const noexcept { return public_key_; }

 private:
  std::string kid_;
  std::vector<std::byte> public_key_;
};

inline constexpr std::string_view kRedactedRecipient = "Recipient(redacted)";
std::ostream& operator<<(std::ostream& out, const Recipient& recipient);
void PrintTo(const Recipient& recipient, std::ostream* out);

// What a reader pins beyond the trusted context: a context object
// (canonicalised under the envelope's version; one that does not validate
// raises its own failure) or the exact canonical bytes. Any other JSON value
// never matches.
using ExpectedContext = std::variant<core::json::Value, std::string>;

// What the personal operations need of the account's custody record: the
// record's account id and a read of its custody material for the caller's
// purpose (none when the record holds no keys). The read runs only after
// the account check, and whatever it raises (a custody refusal) passes
// through unchanged. crypto sits below custody, so the record itself stays
// with the caller.
struct EnvelopeCustody {
  std::string account_id;
  std::function<std::optional<CustodyMaterial>()> custody_material;
};

// The canonical bytes of a validated context (sorted members, "," and ":",
// ASCII): the content's associated data.
std::string canonical_ctx(const core::json::Value& ctx, std::int64_t expected_version = kEnvelopeVersion);
// "elvarin/dek/v1", one zero byte, then canonical_ctx: the HPKE info.
std::string dek_info(const core::json::Value& ctx, std::int64_t expected_version = kEnvelopeVersion);
// The canonical bytes of a validated envelope; this does not authenticate it.
std::string canonical_envelope(const core::json::Value& envelope, std::int64_t expected_version = kEnvelopeVersion);

// A new version-2 envelope sealed to exactly one recipient, with a fresh
// data key and nonce. Members in the order ctx, nonce, ct, recipients; the
// context is a copy in the caller's member order.
core::json::Value seal(std::span<const std::byte> plaintext, const core::json::Value& ctx,
                       std::span<const Recipient> recipients);

// The plaintext, after validation, the expected-context pin and the
// identity pin against `trusted` (obj, id, acct, own, gen, mke and uk_kid
// or mk_kid), with an explicit 32-byte X25519 private key.
security::SecureBytes read_envelope(const core::json::Value& envelope, const core::json::Value& trusted,
                                    std::span<const std::byte> private_key,
                                    const std::optional<ExpectedContext>& expected = std::nullopt,
                                    std::int64_t expected_version = kEnvelopeVersion);

// A personal envelope sealed to the public half of the custody record's
// user key, under the caller's registered key id.
core::json::Value seal_envelope(std::span<const std::byte> plaintext, const core::json::Value& ctx,
                                const EnvelopeCustody& custody, std::string_view recipient_kid);

// The plaintext of a personal envelope, opened with the custody record's
// user key. An organisation envelope is never opened this way.
security::SecureBytes open_envelope(const core::json::Value& envelope, const EnvelopeCustody& custody,
                                    const core::json::Value& trusted,
                                    const std::optional<ExpectedContext>& expected = std::nullopt,
                                    std::int64_t expected_version = kEnvelopeVersion);

}  // namespace elvarin::crypto
