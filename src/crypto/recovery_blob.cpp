// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "crypto/recovery_blob.h"

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/params.h>
#include <openssl/rand.h>

#include <algorithm>
#include <array>
#include <initializer_list>
#include <limits>
#include <memory>
#include <optional>

#include "core/unicode.h"
#include "core/uuid7.h"
#include "crypto/base64url.h"
#include "crypto/recovery_blob_testing.h"
#include "crypto/recovery_secret_codec.h"

namespace elvarin::crypto {
namespace {

constexpr std::int64_t kBlobVersion = 2;
constexpr std::byte kUnitVersion{2};
constexpr std::size_t kKeyBytes = 32;
constexpr std::size_t kUnitBytes = 1 + 2 * kKeyBytes;
constexpr std::size_t kTagBytes = 16;
constexpr std::string_view kKekInfo = "elvarin/recovery-kek/v1";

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

bool has_exactly(const core::json::Value& object, std::initializer_list<std::string_view> names) {
  if (!object.is_object() || object.size() != names.size()) return false;
  return std::all_of(names.begin(), names.end(), [&](std::string_view name) { return object.contains(name); });
}

bool is_ascii_text(const core::json::Value& value) {
  if (!value.is_string()) return false;
  const auto& text = value.get_ref<const std::string&>();
  return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

bool is_uuid7_text(const core::json::Value& value) {
  return value.is_string() && core::is_uuid7(value.get_ref<const std::string&>());
}

std::size_t characters(const core::json::Value& text) {
  return core::unicode::length(text.get_ref<const std::string&>());
}

const unsigned char* uchars(std::span<const std::byte> bytes) noexcept {
  return reinterpret_cast<const unsigned char*>(bytes.data());
}
const unsigned char* uchars(std::string_view text) noexcept {
  return reinterpret_cast<const unsigned char*>(text.data());
}

struct CipherFree {
  void operator()(EVP_CIPHER_CTX* context) const noexcept { EVP_CIPHER_CTX_free(context); }
};
struct KdfFree {
  void operator()(EVP_KDF* kdf) const noexcept { EVP_KDF_free(kdf); }
};
struct KdfContextFree {
  void operator()(EVP_KDF_CTX* context) const noexcept { EVP_KDF_CTX_free(context); }
};

void require_ok(int result) {
  if (result != 1) throw core::RuntimeError("The cipher failed.");
}

std::unique_ptr<EVP_CIPHER_CTX, CipherFree> new_cipher() {
  std::unique_ptr<EVP_CIPHER_CTX, CipherFree> context(EVP_CIPHER_CTX_new());
  if (!context) throw core::RuntimeError("The cipher could not be initialised.");
  return context;
}

std::vector<std::byte> gcm_seal(std::span<const std::byte> key, std::span<const std::byte> nonce, std::string_view aad,
                                std::span<const std::byte> plaintext) {
  const auto context = new_cipher();
  require_ok(EVP_EncryptInit_ex(context.get(), EVP_aes_256_gcm(), nullptr, uchars(key), uchars(nonce)));
  int written = 0;
  require_ok(EVP_EncryptUpdate(context.get(), nullptr, &written, uchars(aad), static_cast<int>(aad.size())));
  std::vector<std::byte> sealed(plaintext.size() + kTagBytes);
  auto* out = reinterpret_cast<unsigned char*>(sealed.data());
  require_ok(EVP_EncryptUpdate(context.get(), out, &written, uchars(plaintext), static_cast<int>(plaintext.size())));
  int tail = 0;
  require_ok(EVP_EncryptFinal_ex(context.get(), out + written, &tail));
  require_ok(
      EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(kTagBytes), out + plaintext.size()));
  return sealed;
}

security::SecureBytes gcm_open(std::span<const std::byte> key, std::span<const std::byte> nonce, std::string_view aad,
                               std::span<const std::byte> sealed) {
  const std::size_t body = sealed.size() - kTagBytes;
  const auto context = new_cipher();
  require_ok(EVP_DecryptInit_ex(context.get(), EVP_aes_256_gcm(), nullptr, uchars(key), uchars(nonce)));
  int written = 0;
  require_ok(EVP_DecryptUpdate(context.get(), nullptr, &written, uchars(aad), static_cast<int>(aad.size())));
  security::SecureBytes plain(static_cast<std::int64_t>(body));
  auto* out = reinterpret_cast<unsigned char*>(plain.data());
  require_ok(EVP_DecryptUpdate(context.get(), out, &written, uchars(sealed), static_cast<int>(body)));
  // OpenSSL takes the expected tag through a writable pointer; hand it a copy.
  std::array<unsigned char, kTagBytes> tag{};
  std::copy_n(uchars(sealed) + body, kTagBytes, tag.begin());
  require_ok(EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(kTagBytes), tag.data()));
  int tail = 0;
  if (EVP_DecryptFinal_ex(context.get(), out + written, &tail) != 1) {
    plain.wipe();
    refuse(BlobFailure::decrypt_failed);
  }
  return plain;
}

std::string sha256_hex(std::string_view bytes) {
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int length = 0;
  if (EVP_Digest(bytes.data(), bytes.size(), digest.data(), &length, EVP_sha256(), nullptr) != 1) {
    throw core::RuntimeError("SHA-256 is unavailable.");
  }
  static constexpr std::string_view kHex = "0123456789abcdef";
  std::string hex;
  for (unsigned int i = 0; i < length; ++i) {
    hex.push_back(kHex[digest[i] >> 4]);
    hex.push_back(kHex[digest[i] & 0x0f]);
  }
  return hex;
}

std::vector<std::byte> decoded(const core::json::Value& text, std::size_t bytes) {
  const std::optional<security::SecureBytes> value = decode_base64url(text.get_ref<const std::string&>());
  if (!value) refuse(BlobFailure::malformed);
  if (value->size() != bytes) refuse(BlobFailure::bad_length);
  return {value->bytes().begin(), value->bytes().end()};
}

// The associated data of a blob at `rrev` for the caller's trusted context.
std::string aad_for(const core::json::Value& trusted, const core::json::Value& rrev) {
  if (!has_exactly(trusted, {"acct", "kid", "user"})) refuse(BlobFailure::malformed);
  core::json::Value context = trusted;
  context["rrev"] = rrev;
  context["v"] = kBlobVersion;
  return recovery_aad(context);
}

core::json::Value wrap(std::span<const std::byte> uk, std::span<const std::byte> uak, std::span<const std::byte> rk,
                       const core::json::Value& trusted, std::int64_t rrev,
                       std::optional<std::span<const std::byte>> given_nonce) {
  const std::string aad = aad_for(trusted, rrev);
  const security::SecureBytes unit = encode_custody_unit(uk, uak);
  std::vector<std::byte> nonce(NONCE_BYTES);
  if (given_nonce) {
    if (given_nonce->size() != NONCE_BYTES) refuse(BlobFailure::bad_length);
    std::copy(given_nonce->begin(), given_nonce->end(), nonce.begin());
  } else if (RAND_bytes(reinterpret_cast<unsigned char*>(nonce.data()), static_cast<int>(nonce.size())) != 1) {
    throw core::RuntimeError("The random source failed.");
  }
  const security::SecureBytes kek = recovery_kek(rk, trusted["user"].get_ref<const std::string&>());
  const std::vector<std::byte> sealed = gcm_seal(kek.bytes(), nonce, aad, unit.bytes());
  core::json::Value blob = core::json::Value::object();
  blob["v"] = kBlobVersion;
  blob["rrev"] = rrev;
  blob["nonce"] = encode_base64url(nonce);
  blob["ct"] = encode_base64url(sealed);
  return blob;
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
  if (!has_exactly(context, {"acct", "kid", "rrev", "user", "v"})) refuse(BlobFailure::malformed);
  if (!context["v"].is_number_integer()) refuse(BlobFailure::malformed);
  if (!integer_in(context["v"], kBlobVersion, kBlobVersion)) refuse(BlobFailure::unsupported_version);
  if (!integer_in(context["rrev"], 0, MAX_REVISION)) refuse(BlobFailure::malformed);
  if (!is_uuid7_text(context["acct"]) || !is_uuid7_text(context["kid"]) || !is_ascii_text(context["user"])) {
    refuse(BlobFailure::malformed);
  }
  return core::json::dump(context, core::json::canonical());
}

security::SecureBytes recovery_kek(std::span<const std::byte> rk, std::string_view user) {
  if (!std::all_of(user.begin(), user.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
    refuse(BlobFailure::malformed);
  }
  if (rk.size() != kRecoverySecretBytes) refuse(BlobFailure::bad_length);
  const std::unique_ptr<EVP_KDF, KdfFree> kdf(EVP_KDF_fetch(nullptr, OSSL_KDF_NAME_HKDF, nullptr));
  if (!kdf) throw core::RuntimeError("HKDF is unavailable.");
  const std::unique_ptr<EVP_KDF_CTX, KdfContextFree> context(EVP_KDF_CTX_new(kdf.get()));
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
  security::SecureBytes kek(static_cast<std::int64_t>(kKeyBytes));
  if (EVP_KDF_derive(context.get(), reinterpret_cast<unsigned char*>(kek.data()), kek.size(), params.data()) != 1) {
    throw core::RuntimeError("HKDF failed.");
  }
  return kek;
}

security::SecureBytes encode_custody_unit(std::span<const std::byte> uk, std::span<const std::byte> uak) {
  if (uk.size() != kKeyBytes || uak.size() != kKeyBytes) refuse(BlobFailure::bad_length);
  security::SecureBytes unit(static_cast<std::int64_t>(kUnitBytes));
  unit.bytes()[0] = kUnitVersion;
  std::copy(uk.begin(), uk.end(), unit.data() + 1);
  std::copy(uak.begin(), uak.end(), unit.data() + 1 + kKeyBytes);
  return unit;
}

ValidatedBlob validate_blob(const core::json::Value& blob) {
  // The version comes first: a blob of a later version is reported as such
  // whatever its other members look like.
  if (!blob.is_object()) refuse(BlobFailure::malformed);
  const auto version = blob.find("v");
  if (version == blob.end() || !version->is_number_integer()) refuse(BlobFailure::malformed);
  if (!integer_in(*version, kBlobVersion, kBlobVersion)) refuse(BlobFailure::unsupported_version);
  if (!has_exactly(blob, {"v", "ct", "rrev", "nonce"})) refuse(BlobFailure::malformed);
  const core::json::Value& ct = blob["ct"];
  const core::json::Value& nonce = blob["nonce"];
  if (!ct.is_string() || !nonce.is_string()) refuse(BlobFailure::malformed);
  if (characters(ct) != CIPHERTEXT_CHARACTERS || characters(nonce) != NONCE_CHARACTERS) {
    refuse(BlobFailure::bad_length);
  }
  const std::optional<std::int64_t> rrev = integer_in(blob["rrev"], 0, MAX_REVISION);
  if (!rrev) refuse(BlobFailure::malformed);
  ValidatedBlob validated;
  validated.nonce = decoded(nonce, NONCE_BYTES);
  validated.ciphertext = decoded(ct, CIPHERTEXT_BYTES);
  validated.rrev = *rrev;
  return validated;
}

std::string canonical_recovery_blob(const core::json::Value& blob) {
  const ValidatedBlob validated = validate_blob(blob);
  core::json::Value canonical = core::json::Value::object();
  canonical["ct"] = encode_base64url(validated.ciphertext);
  canonical["nonce"] = encode_base64url(validated.nonce);
  canonical["rrev"] = validated.rrev;
  canonical["v"] = kBlobVersion;
  return core::json::dump(canonical, core::json::canonical());
}

std::string recovery_blob_digest(const core::json::Value& blob) { return sha256_hex(canonical_recovery_blob(blob)); }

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
  const ValidatedBlob validated = validate_blob(blob);
  const std::string aad = aad_for(trusted, validated.rrev);
  const security::SecureBytes kek = recovery_kek(rk, trusted["user"].get_ref<const std::string&>());
  const security::SecureBytes unit = gcm_open(kek.bytes(), validated.nonce, aad, validated.ciphertext);
  if (unit.size() != kUnitBytes) refuse(BlobFailure::bad_length);
  if (unit.bytes()[0] != kUnitVersion) refuse(BlobFailure::unsupported_version);
  return CustodyMaterial{security::SecureBytes::copy_of(unit.bytes().subspan(1, kKeyBytes)),
                         security::SecureBytes::copy_of(unit.bytes().subspan(1 + kKeyBytes, kKeyBytes))};
}

}  // namespace elvarin::crypto
