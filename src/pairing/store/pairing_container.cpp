// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "pairing/store/pairing_container.h"

#include <algorithm>
#include <cstring>

#include "core/sha256.h"
#include "pairing/store/pairing_encoding.h"
#include "pairing/store/pairing_secrets_error.h"
#include "security/aes_gcm.h"
#include "security/secure_random.h"

namespace elvarin::pairing {
namespace {

// Manifests are tiny; anything longer is not ours.
constexpr std::size_t kMaxManifest = 1024;

// Views the same memory without copying, so the span is valid only while the text behind it lives.
std::span<const std::byte> as_bytes(std::string_view text) {
  return std::as_bytes(std::span(text.data(), text.size()));
}

}  // namespace

// Puts the magic at offsets 0 to 3, the nonce from 4 and the ciphertext with its tag from 16. With
// a 16-byte tag, 100 bytes of plaintext give 16 + 100 + 16 = 132. The caller must keep the
// returned reference, since open_container needs it.
SealedContainer seal_container(std::string_view magic, std::span<const std::byte> key, std::string_view associated_data,
                               std::span<const std::byte> plaintext) {
  require(magic.size() == 4 && key.size() == security::kAesGcmKeyBytes);
  const std::size_t total = kContainerHeader + plaintext.size() + security::kAesGcmTagBytes;
  require(total <= kMaxContainer);
  // Two messages under the same key and nonce would break GCM's secrecy and its authentication, so
  // each call draws its own.
  const std::vector<std::byte> nonce = security::random_bytes(security::kAesGcmNonceBytes);
  std::string bytes(total, '\0');
  std::memcpy(bytes.data(), magic.data(), 4);
  std::memcpy(bytes.data() + 4, nonce.data(), nonce.size());
  security::aes_gcm_seal_into(
      key, nonce, associated_data, plaintext,
      std::as_writable_bytes(std::span(bytes.data() + kContainerHeader, total - kContainerHeader)));
  // Hashed last because the digest covers the finished buffer, including the magic, which is not
  // passed to the cipher here.
  PairingContainerReference reference =
      PairingContainerReference::make(core::sha256_hex(bytes), static_cast<std::int64_t>(bytes.size()));
  return SealedContainer{std::move(bytes), std::move(reference)};
}

security::SecureBytes open_container(std::string_view bytes, std::string_view magic,
                                     const PairingContainerReference& reference, std::span<const std::byte> key,
                                     std::string_view associated_data) {
  // Comparing the length first refuses a cut or extended container without hashing it.
  require(static_cast<std::int64_t>(bytes.size()) == reference.length);
  require(equal_in_constant_time(core::sha256_hex(bytes), reference.digest));
  // The size must be known before the subspans below, which are undefined past the end. Header
  // plus tag with nothing between is allowed and stands for an empty plaintext.
  require(bytes.size() >= kContainerHeader + security::kAesGcmTagBytes && bytes.substr(0, 4) == magic);
  require(key.size() == security::kAesGcmKeyBytes);
  const std::span<const std::byte> all = as_bytes(bytes);
  // GCM authentication fails for a different key or associated data as well as for changed
  // ciphertext; the result is then empty and refused.
  std::optional<security::SecureBytes> plain = security::aes_gcm_open(key, all.subspan(4, security::kAesGcmNonceBytes),
                                                                      associated_data, all.subspan(kContainerHeader));
  require(plain.has_value());
  return std::move(*plain);
}

// Writes the JSON by hand so that the key's text stays in SecureBytes and never enters a
// std::string. The member order is the sorted order canonical JSON demands, so it must not be
// rearranged.
security::SecureBytes encode_manifest(std::span<const std::byte> key, const PairingContainerReference& reference) {
  const security::SecureBytes key_text = encode_b64_secret(key);
  const std::string tail = "\",\"reference\":{\"digest\":" + canonical_scalar(reference.digest) +
                           ",\"length\":" + std::to_string(reference.length) + "}}";
  constexpr std::string_view kHead = "{\"key\":\"";
  // The size is the exact sum of the three parts copied below; a further part must be counted here
  // as well.
  security::SecureBytes out(static_cast<std::int64_t>(kHead.size() + key_text.size() + tail.size()));
  std::byte* at = out.data();
  std::memcpy(at, kHead.data(), kHead.size());
  at += kHead.size();
  std::memcpy(at, key_text.data(), key_text.size());
  at += key_text.size();
  std::memcpy(at, tail.data(), tail.size());
  return out;
}

namespace {

// Parses into a wiping tree because the text holds the key. The digest is not secret and leaves as
// a plain string.
ContainerManifest decode_manifest_inner(std::string_view text) {
  const core::json::SecretValue object = parse_secret_object(text, kMaxManifest);
  require(object.size() == 2 && object.contains("key") && object.contains("reference"));
  const auto& key = object["key"];
  const auto& reference = object["reference"];
  require(key.is_string() && reference.is_object() && reference.size() == 2 && reference.contains("digest") &&
          reference.contains("length"));
  require(reference["digest"].is_string() && reference["length"].is_number_integer());
  const auto& key_text = key.get_ref<const core::json::SecretString&>();
  std::optional<security::SecureBytes> decoded = decode_b64(std::string_view(key_text.data(), key_text.size()));
  // Well-formed base64 of another length, such as 31 bytes, is refused here, so a decoded manifest
  // holds a key of the size open_container demands.
  require(decoded.has_value() && decoded->size() == security::kAesGcmKeyBytes);
  const auto& digest = reference["digest"].get_ref<const core::json::SecretString&>();
  return ContainerManifest{std::move(*decoded),
                           PairingContainerReference::make(std::string(digest.data(), digest.size()),
                                                           reference["length"].get<std::int64_t>())};
}

}  // namespace

ContainerManifest decode_manifest(std::string_view text) {
  return safe([&] { return decode_manifest_inner(text); });
}

}  // namespace elvarin::pairing
