// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "crypto/recovery_blob.h"

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/params.h>
#include <openssl/rand.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <limits>
#include <memory>
#include <optional>

#include "core/sha256.h"
#include "core/unicode.h"
#include "core/uuid7.h"
#include "crypto/base64url.h"
#include "crypto/recovery_blob_testing.h"
#include "crypto/recovery_secret_codec.h"
#include "security/aes_gcm.h"
#include "security/zero_buffer.h"

namespace elvarin::crypto {
namespace {

constexpr std::int64_t kBlobVersion = 2;
constexpr std::byte kUnitVersion{2};
constexpr std::size_t kKeyBytes = 32;
constexpr std::size_t kUnitBytes = 1 + 2 * kKeyBytes;
constexpr std::size_t kTagBytes = 16;
constexpr std::string_view kKekInfo = "elvarin/recovery-kek/v1";
static_assert(kUnitBytes + kTagBytes == CIPHERTEXT_BYTES);

// A key or custody unit on the stack, wiped however the scope ends: wrap
// and open need no heap copy of either.
template <std::size_t N>
struct WipedBytes {
  std::array<std::byte, N> bytes{};
  WipedBytes() = default;
  WipedBytes(const WipedBytes&) = delete;
  WipedBytes& operator=(const WipedBytes&) = delete;
  ~WipedBytes() { security::zero_buffer(bytes); }
};

[[noreturn]] void refuse(BlobFailure code) { throw RecoveryBlobError(code); }

// The integer a JSON value holds, when it is an integer value (never a
// boolean or a float) within [low, high].
std::optional<std::int64_t> integer_in(const core::json::Value& value, std::int64_t low, std::int64_t high) {
  if (!value.is_number_integer()) return std::nullopt;
  if (value.is_number_unsigned()) {
    const auto number = value.get<std::uint64_t>();
    if (high < 0 || number > static_cast<std::uint64_t>(high)) return std::nullopt;
    const auto as_signed = static_cast<std::int64_t>(number);
    return as_signed >= low ? std::optional(as_signed) : std::nullopt;
  }
  const auto number = value.get<std::int64_t>();
  return number >= low && number <= high ? std::optional(number) : std::nullopt;
}

bool is_ascii(std::string_view text) noexcept {
  return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// The members of an object holding exactly these names, in the names'
// order; nothing for any other value. One pass, no look-up afterwards.
template <std::size_t N>
std::optional<std::array<const core::json::Value*, N>> exact_members(const core::json::Value& object,
                                                                     const std::array<std::string_view, N>& names) {
  if (!object.is_object() || object.size() != N) return std::nullopt;
  std::array<const core::json::Value*, N> members{};
  for (const auto& [name, value] : object.get_ref<const core::json::Value::object_t&>()) {
    const auto at = static_cast<std::size_t>(std::find(names.begin(), names.end(), name) - names.begin());
    if (at == N || members[at] != nullptr) return std::nullopt;
    members[at] = &value;
  }
  return members;
}

bool is_ascii_text(const core::json::Value& value) {
  return value.is_string() && is_ascii(value.get_ref<const std::string&>());
}

bool is_uuid7_text(const core::json::Value& value) {
  return value.is_string() && core::is_uuid7(value.get_ref<const std::string&>());
}

// Code points; in ASCII text, the usual case, those are the bytes.
std::size_t characters(const core::json::Value& text) {
  const auto& bytes = text.get_ref<const std::string&>();
  return is_ascii(bytes) ? bytes.size() : core::unicode::length(bytes);
}

struct KdfFree {
  void operator()(EVP_KDF* kdf) const noexcept { EVP_KDF_free(kdf); }
};
struct KdfContextFree {
  void operator()(EVP_KDF_CTX* context) const noexcept { EVP_KDF_CTX_free(context); }
};

// HKDF is fetched once for the process, as AES-256-GCM is in security/: a
// fetch on every call costs about as much as the derivation. A failed fetch
// throws, so the next call fetches again.
EVP_KDF* hkdf() {
  static const std::unique_ptr<EVP_KDF, KdfFree> kdf = [] {
    std::unique_ptr<EVP_KDF, KdfFree> fetched(EVP_KDF_fetch(nullptr, OSSL_KDF_NAME_HKDF, nullptr));
    if (!fetched) throw core::RuntimeError("HKDF is unavailable.");
    return fetched;
  }();
  return kdf.get();
}

// validate_blob without copying the decoded bytes out.
struct CheckedBlob {
  // The nonce, then the ciphertext.
  security::SecureBytes decoded;
  std::int64_t rrev = 0;

  std::span<const std::byte, NONCE_BYTES> nonce() const { return decoded.bytes().first<NONCE_BYTES>(); }
  std::span<const std::byte, CIPHERTEXT_BYTES> ciphertext() const {
    return decoded.bytes().subspan<NONCE_BYTES, CIPHERTEXT_BYTES>();
  }
};

// The nonce and ciphertext texts (of NONCE_CHARACTERS and
// CIPHERTEXT_CHARACTERS characters) decoded. Both are whole groups of four
// characters, so decoding them joined gives exactly their two decodings one
// after the other, for one decoder call in place of two.
security::SecureBytes decode_nonce_and_ciphertext(std::string_view nonce, std::string_view ct) {
  static_assert(NONCE_CHARACTERS % 4 == 0 && CIPHERTEXT_CHARACTERS % 4 == 0);
  static_assert(base64url_length(NONCE_BYTES) == NONCE_CHARACTERS);
  static_assert(base64url_length(CIPHERTEXT_BYTES) == CIPHERTEXT_CHARACTERS);
  // More bytes than characters: a character outside ASCII, so outside the alphabet.
  if (nonce.size() != NONCE_CHARACTERS || ct.size() != CIPHERTEXT_CHARACTERS) refuse(BlobFailure::malformed);
  std::array<char, NONCE_CHARACTERS + CIPHERTEXT_CHARACTERS> joined{};
  std::copy(ct.begin(), ct.end(), std::copy(nonce.begin(), nonce.end(), joined.begin()));
  std::optional<security::SecureBytes> value = decode_base64url(std::string_view(joined.data(), joined.size()));
  if (!value) refuse(BlobFailure::malformed);
  if (value->size() != NONCE_BYTES + CIPHERTEXT_BYTES) refuse(BlobFailure::bad_length);
  return std::move(*value);
}

CheckedBlob check_blob(const core::json::Value& blob) {
  // The version comes first: a blob of a later version is reported as such
  // whatever its other members look like.
  if (!blob.is_object()) refuse(BlobFailure::malformed);
  const auto version = blob.find("v");
  if (version == blob.end() || !version->is_number_integer()) refuse(BlobFailure::malformed);
  if (!integer_in(*version, kBlobVersion, kBlobVersion)) refuse(BlobFailure::unsupported_version);
  const auto members = exact_members<4>(blob, {"v", "ct", "rrev", "nonce"});
  if (!members) refuse(BlobFailure::malformed);
  const core::json::Value& ct = *(*members)[1];
  const core::json::Value& nonce = *(*members)[3];
  if (!ct.is_string() || !nonce.is_string()) refuse(BlobFailure::malformed);
  if (characters(ct) != CIPHERTEXT_CHARACTERS || characters(nonce) != NONCE_CHARACTERS) {
    refuse(BlobFailure::bad_length);
  }
  const std::optional<std::int64_t> rrev = integer_in(*(*members)[2], 0, MAX_REVISION);
  if (!rrev) refuse(BlobFailure::malformed);
  CheckedBlob checked;
  checked.decoded = decode_nonce_and_ciphertext(nonce.get_ref<const std::string&>(), ct.get_ref<const std::string&>());
  checked.rrev = *rrev;
  return checked;
}

bool needs_escape(char c) noexcept {
  const auto byte = static_cast<unsigned char>(c);
  return byte < 0x20 || byte >= 0x7f || c == '"' || c == '\\';
}

// The canonical JSON of a context whose members have passed their checks,
// written directly: the members are fixed and already in sorted order, the
// ids never need an escape, and a user id that does goes through the JSON
// writer, so the bytes are exactly what dump(canonical()) gives.
std::string canonical_aad(std::string_view acct, std::string_view kid, std::int64_t rrev, std::string_view user) {
  std::array<char, 24> digits{};
  const char* digits_end = std::to_chars(digits.data(), digits.data() + digits.size(), rrev).ptr;
  const std::string_view revision(digits.data(), static_cast<std::size_t>(digits_end - digits.data()));
  std::string escaped;
  std::string_view user_text = user;
  std::string_view quote = "\"";
  if (std::any_of(user.begin(), user.end(), needs_escape)) {
    escaped = core::json::dump(core::json::Value(user), core::json::canonical());
    user_text = escaped;
    quote = {};
  }
  static_assert(kBlobVersion == 2);
  const std::array<std::string_view, 11> pieces = {R"({"acct":")", acct,     R"(","kid":")", kid,
                                                   R"(","rrev":)", revision, R"(,"user":)",  quote,
                                                   user_text,      quote,    R"(,"v":2})"};
  std::size_t length = 0;
  for (const std::string_view piece : pieces) length += piece.size();
  std::string aad(length, '\0');
  char* out = aad.data();
  for (const std::string_view piece : pieces) out = std::copy(piece.begin(), piece.end(), out);
  return aad;
}

// The checks of the context's acct, kid and user, then its canonical JSON.
std::string checked_aad(const core::json::Value& acct, const core::json::Value& kid, std::int64_t rrev,
                        const core::json::Value& user) {
  if (!is_uuid7_text(acct) || !is_uuid7_text(kid) || !is_ascii_text(user)) refuse(BlobFailure::malformed);
  return canonical_aad(acct.get_ref<const std::string&>(), kid.get_ref<const std::string&>(), rrev,
                       user.get_ref<const std::string&>());
}

struct TrustedAad {
  std::string aad;
  // The checked user id, within the caller's context.
  std::string_view user;
};

// The associated data of a blob at `rrev` for the caller's trusted context:
// what recovery_aad gives for it with "rrev" and "v" added, without building
// that context.
TrustedAad aad_for(const core::json::Value& trusted, std::int64_t rrev) {
  const auto members = exact_members<3>(trusted, {"acct", "kid", "user"});
  if (!members) refuse(BlobFailure::malformed);
  if (rrev < 0 || rrev > MAX_REVISION) refuse(BlobFailure::malformed);
  const auto& [acct, kid, user] = *members;
  return {checked_aad(*acct, *kid, rrev, *user), user->get_ref<const std::string&>()};
}

void check_key_lengths(std::span<const std::byte> uk, std::span<const std::byte> uak) {
  if (uk.size() != kKeyBytes || uak.size() != kKeyBytes) refuse(BlobFailure::bad_length);
}

void write_custody_unit(std::span<const std::byte> uk, std::span<const std::byte> uak,
                        std::span<std::byte, kUnitBytes> unit) noexcept {
  unit[0] = kUnitVersion;
  std::copy(uk.begin(), uk.end(), unit.begin() + 1);
  std::copy(uak.begin(), uak.end(), unit.begin() + 1 + kKeyBytes);
}

void derive_kek(std::span<const std::byte> rk, std::string_view user, std::span<std::byte, kKeyBytes> kek) {
  if (!is_ascii(user)) refuse(BlobFailure::malformed);
  if (rk.size() != kRecoverySecretBytes) refuse(BlobFailure::bad_length);
  const std::unique_ptr<EVP_KDF_CTX, KdfContextFree> context(EVP_KDF_CTX_new(hkdf()));
  if (!context) throw core::RuntimeError("HKDF is unavailable.");
  // OpenSSL reads these parameters and never writes them.
  char digest[] = "SHA256";
  const std::array<OSSL_PARAM, 5> params = {
      OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY, const_cast<std::byte*>(rk.data()), rk.size()),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SALT, const_cast<char*>(user.data()), user.size()),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_INFO, const_cast<char*>(kKekInfo.data()), kKekInfo.size()),
      OSSL_PARAM_construct_end(),
  };
  if (EVP_KDF_derive(context.get(), reinterpret_cast<unsigned char*>(kek.data()), kek.size(), params.data()) != 1) {
    security::zero_buffer(kek);
    throw core::RuntimeError("HKDF failed.");
  }
}

core::json::Value wrap(std::span<const std::byte> uk, std::span<const std::byte> uak, std::span<const std::byte> rk,
                       const core::json::Value& trusted, std::int64_t rrev,
                       std::optional<std::span<const std::byte>> given_nonce) {
  const TrustedAad aad = aad_for(trusted, rrev);
  check_key_lengths(uk, uak);
  WipedBytes<kUnitBytes> unit;
  write_custody_unit(uk, uak, unit.bytes);
  std::array<std::byte, NONCE_BYTES> nonce{};
  if (given_nonce) {
    if (given_nonce->size() != NONCE_BYTES) refuse(BlobFailure::bad_length);
    std::copy(given_nonce->begin(), given_nonce->end(), nonce.begin());
  } else if (RAND_bytes(reinterpret_cast<unsigned char*>(nonce.data()), static_cast<int>(nonce.size())) != 1) {
    throw core::RuntimeError("The random source failed.");
  }
  WipedBytes<kKeyBytes> kek;
  derive_kek(rk, aad.user, kek.bytes);
  std::array<std::byte, CIPHERTEXT_BYTES> sealed{};
  security::aes_gcm_seal_into(kek.bytes, nonce, aad.aad, unit.bytes, sealed);
  // Built in place: four distinct names, no look-ups.
  core::json::Value::object_t blob;
  blob.reserve(4);
  blob.emplace_back("v", kBlobVersion);
  blob.emplace_back("rrev", rrev);
  blob.emplace_back("nonce", encode_base64url(nonce));
  blob.emplace_back("ct", encode_base64url(sealed));
  return core::json::Value(std::move(blob));
}

}  // namespace

std::string_view to_token(BlobFailure failure) noexcept {
  switch (failure) {
    case BlobFailure::malformed:
      return "malformed";
    case BlobFailure::unsupported_version:
      return "unsupported_version";
    case BlobFailure::bad_length:
      return "bad_length";
    case BlobFailure::decrypt_failed:
      return "decrypt_failed";
  }
  return "malformed";
}

RecoveryBlobError::RecoveryBlobError(BlobFailure code) : core::ValueError(std::string(to_token(code))), code_(code) {}

std::string recovery_aad(const core::json::Value& context) {
  const auto members = exact_members<5>(context, {"acct", "kid", "rrev", "user", "v"});
  if (!members) refuse(BlobFailure::malformed);
  const auto& [acct, kid, revision, user, version] = *members;
  if (!version->is_number_integer()) refuse(BlobFailure::malformed);
  if (!integer_in(*version, kBlobVersion, kBlobVersion)) refuse(BlobFailure::unsupported_version);
  const std::optional<std::int64_t> rrev = integer_in(*revision, 0, MAX_REVISION);
  if (!rrev) refuse(BlobFailure::malformed);
  return checked_aad(*acct, *kid, *rrev, *user);
}

security::SecureBytes recovery_kek(std::span<const std::byte> rk, std::string_view user) {
  security::SecureBytes kek(static_cast<std::int64_t>(kKeyBytes));
  derive_kek(rk, user, kek.bytes().first<kKeyBytes>());
  return kek;
}

security::SecureBytes encode_custody_unit(std::span<const std::byte> uk, std::span<const std::byte> uak) {
  check_key_lengths(uk, uak);
  security::SecureBytes unit(static_cast<std::int64_t>(kUnitBytes));
  write_custody_unit(uk, uak, unit.bytes().first<kUnitBytes>());
  return unit;
}

ValidatedBlob validate_blob(const core::json::Value& blob) {
  const CheckedBlob checked = check_blob(blob);
  ValidatedBlob validated;
  validated.nonce.assign(checked.nonce().begin(), checked.nonce().end());
  validated.ciphertext.assign(checked.ciphertext().begin(), checked.ciphertext().end());
  validated.rrev = checked.rrev;
  return validated;
}

std::string canonical_recovery_blob(const core::json::Value& blob) {
  const CheckedBlob checked = check_blob(blob);
  core::json::Value canonical = core::json::Value::object();
  canonical["ct"] = encode_base64url(checked.ciphertext());
  canonical["nonce"] = encode_base64url(checked.nonce());
  canonical["rrev"] = checked.rrev;
  canonical["v"] = kBlobVersion;
  return core::json::dump(canonical, core::json::canonical());
}

std::string recovery_blob_digest(const core::json::Value& blob) {
  return core::sha256_hex(canonical_recovery_blob(blob));
}

core::json::Value wrap_recovery_blob(std::span<const std::byte> uk, std::span<const std::byte> uak,
                                     std::span<const std::byte> rk, const core::json::Value& trusted,
                                     std::int64_t rrev) {
  return wrap(uk, uak, rk, trusted, rrev, std::nullopt);
}

core::json::Value wrap_recovery_blob_with_nonce(std::span<const std::byte> uk, std::span<const std::byte> uak,
                                                std::span<const std::byte> rk, const core::json::Value& trusted,
                                                std::span<const std::byte> nonce, std::int64_t rrev) {
  return wrap(uk, uak, rk, trusted, rrev, nonce);
}

CustodyMaterial open_recovery_blob(const core::json::Value& blob, std::span<const std::byte> rk,
                                   const core::json::Value& trusted) {
  const CheckedBlob checked = check_blob(blob);
  const TrustedAad aad = aad_for(trusted, checked.rrev);
  WipedBytes<kKeyBytes> kek;
  derive_kek(rk, aad.user, kek.bytes);
  WipedBytes<kUnitBytes> unit;
  if (!security::aes_gcm_open_into(kek.bytes, checked.nonce(), aad.aad, checked.ciphertext(), unit.bytes)) {
    refuse(BlobFailure::decrypt_failed);
  }
  if (unit.bytes[0] != kUnitVersion) refuse(BlobFailure::unsupported_version);
  const std::span<const std::byte> keys(unit.bytes);
  return CustodyMaterial{security::SecureBytes::copy_of(keys.subspan(1, kKeyBytes)),
                         security::SecureBytes::copy_of(keys.subspan(1 + kKeyBytes, kKeyBytes))};
}

}  // namespace elvarin::crypto
