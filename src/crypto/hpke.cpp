// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "crypto/hpke.h"

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/params.h>

#include <algorithm>
#include <limits>
#include <memory>
#include <string_view>

#include "core/error.h"
#include "crypto/hpke_testing.h"
#include "security/aes_gcm.h"
#include "security/secure_random.h"
#include "security/zero_buffer.h"

namespace elvarin::crypto {
namespace {

// Encrypts to the holder of an X25519 key with HPKE in base mode. The sender's one-time key and
// the recipient's long-term key lead both sides to the same Diffie-Hellman value.
// kem_shared_secret ties it to both public keys, and HpkeSchedule turns that secret and info into
// an AEAD key, a base nonce and an exporter secret. HpkeContext then numbers messages with a
// counter, so they must be opened in the order they were sealed. HpkeSuite's seal and open wrap
// this for a single message.
constexpr std::size_t kHashBytes = 32;  // Nh, and Nsecret of the KEM
constexpr std::size_t kAeadKeyBytes = security::kAesGcmKeyBytes;
constexpr std::size_t kAeadNonceBytes = security::kAesGcmNonceBytes;
// HKDF-Expand numbers its output blocks with one byte starting at 1, so 255 blocks of 32 bytes,
// 8160 in all, are the most one call can give.
constexpr std::size_t kMaxExportBytes = 255 * kHashBytes;
constexpr std::string_view kVersionLabel = "HPKE-v1";

// "KEM" || I2OSP(kem_id, 2) and "HPKE" || kem_id || kdf_id || aead_id.
constexpr std::array<std::byte, 5> kKemSuiteId = {std::byte{'K'}, std::byte{'E'}, std::byte{'M'},
                                                  std::byte{kHpkeKemId >> 8}, std::byte{kHpkeKemId & 0xff}};
// Goes into the labels of the key schedule and of exports, while the shorter id above serves the
// KEM steps. The two must not be swapped, or the derived keys no longer agree with other HPKE
// implementations.
constexpr std::array<std::byte, 10> kHpkeSuiteId = {std::byte{'H'},
                                                    std::byte{'P'},
                                                    std::byte{'K'},
                                                    std::byte{'E'},
                                                    std::byte{kHpkeKemId >> 8},
                                                    std::byte{kHpkeKemId & 0xff},
                                                    std::byte{kHpkeKdfId >> 8},
                                                    std::byte{kHpkeKdfId & 0xff},
                                                    std::byte{kHpkeAeadId >> 8},
                                                    std::byte{kHpkeAeadId & 0xff}};

std::span<const std::byte> bytes_of(std::string_view text) noexcept {
  return std::as_bytes(std::span(text.data(), text.size()));
}

const unsigned char* uchars(std::span<const std::byte> bytes) noexcept {
  return reinterpret_cast<const unsigned char*>(bytes.data());
}

// The concatenation of byte strings, in a wiping buffer: labelled inputs
// carry shared secrets.
security::SecureBytes joined(std::initializer_list<std::span<const std::byte>> parts) {
  // The sizes are summed first so that the buffer is made once at its final length and secrets are
  // not moved by growth.
  std::size_t length = 0;
  for (const auto part : parts) length += part.size();
  security::SecureBytes out(static_cast<std::int64_t>(length));
  std::byte* at = out.data();
  for (const auto part : parts) at = std::copy(part.begin(), part.end(), at);
  return out;
}

struct KdfFree {
  void operator()(EVP_KDF* kdf) const noexcept { EVP_KDF_free(kdf); }
};
struct KdfContextFree {
  void operator()(EVP_KDF_CTX* context) const noexcept { EVP_KDF_CTX_free(context); }
};
struct KeyFree {
  void operator()(EVP_PKEY* key) const noexcept { EVP_PKEY_free(key); }
};
struct KeyContextFree {
  void operator()(EVP_PKEY_CTX* context) const noexcept { EVP_PKEY_CTX_free(context); }
};
using Key = std::unique_ptr<EVP_PKEY, KeyFree>;

// Fetched once for the process; a failed fetch throws and the next call
// fetches again.
EVP_KDF* hkdf() {
  // One thread runs the initialiser while others wait. If the lambda throws, the static stays
  // uninitialised, which is what lets the next call try again.
  static const std::unique_ptr<EVP_KDF, KdfFree> kdf = [] {
    std::unique_ptr<EVP_KDF, KdfFree> fetched(EVP_KDF_fetch(nullptr, OSSL_KDF_NAME_HKDF, nullptr));
    if (!fetched) throw core::RuntimeError("HKDF is unavailable.");
    return fetched;
  }();
  return kdf.get();
}

// One HKDF-SHA256 step through EVP_KDF in the given mode: Extract takes
// (salt, ikm), Expand takes (prk, info). An empty salt is left out, which
// HKDF reads as the hash length of zeros (RFC 5869 section 2.2).
void hkdf_step(int mode, std::span<const std::byte> salt, std::span<const std::byte> key,
               std::span<const std::byte> info, std::span<std::byte> out) {
  const std::unique_ptr<EVP_KDF_CTX, KdfContextFree> context(EVP_KDF_CTX_new(hkdf()));
  if (!context) throw core::RuntimeError("HKDF is unavailable.");
  // OpenSSL reads these parameters and never writes them.
  char digest[] = "SHA256";
  // Six slots fit the largest case: mode, digest, key, salt, info and the end marker. count skips
  // absent entries, so the marker directly follows the last one used; without it OpenSSL would
  // read on past the list.
  std::array<OSSL_PARAM, 6> params{};
  std::size_t count = 0;
  // The entries hold pointers, not values, so mode, digest and the spans' memory must stay alive
  // until EVP_KDF_derive returns.
  params[count++] = OSSL_PARAM_construct_int(OSSL_KDF_PARAM_MODE, &mode);
  params[count++] = OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0);
  params[count++] =
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY, const_cast<std::byte*>(key.data()), key.size());
  if (!salt.empty()) {
    params[count++] =
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SALT, const_cast<std::byte*>(salt.data()), salt.size());
  }
  if (!info.empty()) {
    params[count++] =
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_INFO, const_cast<std::byte*>(info.data()), info.size());
  }
  params[count] = OSSL_PARAM_construct_end();
  if (EVP_KDF_derive(context.get(), reinterpret_cast<unsigned char*>(out.data()), out.size(), params.data()) != 1) {
    // A failed derive may have written part of its output, so the caller's buffer is cleared
    // before the throw.
    security::zero_buffer(out);
    throw core::RuntimeError("HKDF failed.");
  }
}

// LabeledExtract (RFC 9180 section 4): the whole labelled input goes in
// as the key, so info of any length passes through extract unharmed.
security::SecureBytes labeled_extract(std::span<const std::byte> suite_id, std::span<const std::byte> salt,
                                      std::string_view label, std::span<const std::byte> ikm) {
  const security::SecureBytes labeled = joined({bytes_of(kVersionLabel), suite_id, bytes_of(label), ikm});
  security::SecureBytes prk(static_cast<std::int64_t>(kHashBytes));
  hkdf_step(EVP_KDF_HKDF_MODE_EXTRACT_ONLY, salt, labeled.bytes(), {}, prk.bytes());
  return prk;
}

// LabeledExpand of RFC 9180. The length is part of the input, so a shorter request is not a prefix
// of a longer one: 32 bytes is encoded as 00 20 and 12 bytes as 00 0c. The two length bytes hold
// at most 65535, well above the 8160 that HKDF allows.
security::SecureBytes labeled_expand(std::span<const std::byte> suite_id, std::span<const std::byte> prk,
                                     std::string_view label, std::span<const std::byte> info, std::size_t length) {
  const std::array<std::byte, 2> encoded_length = {std::byte(length >> 8 & 0xff), std::byte(length & 0xff)};
  const security::SecureBytes labeled =
      joined({encoded_length, bytes_of(kVersionLabel), suite_id, bytes_of(label), info});
  security::SecureBytes out(static_cast<std::int64_t>(length));
  hkdf_step(EVP_KDF_HKDF_MODE_EXPAND_ONLY, {}, prk, labeled.bytes(), out.bytes());
  return out;
}

void check_key_length(std::span<const std::byte> key) {
  if (key.size() != kX25519KeyBytes) throw core::ValueError("An X25519 key must be 32 bytes.");
}

// OpenSSL keeps its own copy of a private key and clears it when the key is
// freed.
Key private_key(std::span<const std::byte> bytes) {
  check_key_length(bytes);
  Key key(EVP_PKEY_new_raw_private_key(EVP_PKEY_X25519, nullptr, uchars(bytes), bytes.size()));
  if (!key) throw core::RuntimeError("X25519 is unavailable.");
  return key;
}

// Import checks the length but not the point itself: a small-order key gets through here and is
// refused in diffie_hellman.
Key public_key(std::span<const std::byte> bytes) {
  check_key_length(bytes);
  Key key(EVP_PKEY_new_raw_public_key(EVP_PKEY_X25519, nullptr, uchars(bytes), bytes.size()));
  if (!key) throw core::RuntimeError("X25519 is unavailable.");
  return key;
}

X25519PublicKey raw_public_key(const Key& key) {
  X25519PublicKey out{};
  std::size_t length = out.size();
  if (EVP_PKEY_get_raw_public_key(key.get(), reinterpret_cast<unsigned char*>(out.data()), &length) != 1 ||
      length != out.size()) {
    throw core::RuntimeError("X25519 is unavailable.");
  }
  return out;
}

// DH(sk, pk). OpenSSL refuses an all-zero result (a small-order peer point),
// which RFC 9180 section 7.1.4 requires; that surfaces as ValueError.
security::SecureBytes diffie_hellman(const Key& own, std::span<const std::byte> peer_bytes) {
  const Key peer = public_key(peer_bytes);
  const std::unique_ptr<EVP_PKEY_CTX, KeyContextFree> context(EVP_PKEY_CTX_new_from_pkey(nullptr, own.get(), nullptr));
  if (!context || EVP_PKEY_derive_init(context.get()) != 1) throw core::RuntimeError("X25519 is unavailable.");
  security::SecureBytes shared(static_cast<std::int64_t>(kX25519KeyBytes));
  std::size_t length = shared.size();
  // EVP wants the peer set after init and before derive. Failures here are put down to the peer's
  // key and raised as ValueError, which HpkeSuite::open catches and turns into nullopt; failures
  // of the setup above are RuntimeError.
  if (EVP_PKEY_derive_set_peer(context.get(), peer.get()) != 1 ||
      EVP_PKEY_derive(context.get(), reinterpret_cast<unsigned char*>(shared.data()), &length) != 1 ||
      length != shared.size()) {
    throw core::ValueError("The X25519 public key is not usable.");
  }
  return shared;
}

// ExtractAndExpand of DHKEM with kem_context = enc || pkR.
security::SecureBytes kem_shared_secret(std::span<const std::byte> dh, std::span<const std::byte> enc,
                                        std::span<const std::byte> recipient_public) {
  // DHKEM extracts without a salt. Both sides must join enc and the recipient's key in this order,
  // or their secrets differ and nothing opens.
  const security::SecureBytes eae_prk = labeled_extract(kKemSuiteId, {}, "eae_prk", dh);
  const security::SecureBytes kem_context = joined({enc, recipient_public});
  return labeled_expand(kKemSuiteId, eae_prk.bytes(), "shared_secret", kem_context.bytes(), kHashBytes);
}

}  // namespace

// KeySchedule in base mode (empty psk and psk_id).
struct HpkeSchedule {
  static HpkeContext make(HpkeContext::Role role, std::span<const std::byte> shared_secret,
                          std::span<const std::byte> info) {
    // The psk_id is empty but still hashed, as base mode requires. Hashing info as well gives the
    // context a fixed size of 1 + 32 + 32 = 65 bytes, however long info is.
    const security::SecureBytes psk_id_hash = labeled_extract(kHpkeSuiteId, {}, "psk_id_hash", {});
    const security::SecureBytes info_hash = labeled_extract(kHpkeSuiteId, {}, "info_hash", info);
    constexpr std::array<std::byte, 1> kModeBase = {std::byte{0x00}};
    const security::SecureBytes key_schedule_context = joined({kModeBase, psk_id_hash.bytes(), info_hash.bytes()});
    // The shared secret takes the salt's place and the empty psk is the key material. Swapping
    // them would give other keys.
    const security::SecureBytes secret = labeled_extract(kHpkeSuiteId, shared_secret, "secret", {});
    const auto context = key_schedule_context.bytes();
    // The three outputs share one secret and one context; their labels keep them independent of
    // each other.
    return HpkeContext(role, labeled_expand(kHpkeSuiteId, secret.bytes(), "key", context, kAeadKeyBytes),
                       labeled_expand(kHpkeSuiteId, secret.bytes(), "base_nonce", context, kAeadNonceBytes),
                       labeled_expand(kHpkeSuiteId, secret.bytes(), "exp", context, kHashBytes));
  }
};

namespace {

// The common path for random and supplied ephemeral keys. enc is the ephemeral public key, which
// the recipient needs to reach the same Diffie-Hellman value. The private half stays with the
// caller and is not kept in the returned sender.
HpkeSender sender_with(const Key& ephemeral, std::span<const std::byte> recipient_public_key,
                       std::span<const std::byte> info) {
  check_key_length(recipient_public_key);
  const X25519PublicKey enc = raw_public_key(ephemeral);
  const security::SecureBytes dh = diffie_hellman(ephemeral, recipient_public_key);
  const security::SecureBytes shared = kem_shared_secret(dh.bytes(), enc, recipient_public_key);
  return HpkeSender{enc, HpkeSchedule::make(HpkeContext::Role::sender, shared.bytes(), info)};
}

}  // namespace

X25519PublicKey x25519_public_key(std::span<const std::byte> private_key_bytes) {
  return raw_public_key(private_key(private_key_bytes));
}

HpkeContext::HpkeContext(Role role, security::SecureBytes key, security::SecureBytes base_nonce,
                         security::SecureBytes exporter_secret) noexcept
    : role_(role),
      key_(std::move(key)),
      base_nonce_(std::move(base_nonce)),
      exporter_secret_(std::move(exporter_secret)) {}

// base_nonce XOR I2OSP(seq, Nn).
std::array<std::byte, 12> HpkeContext::next_nonce() const {
  std::array<std::byte, kAeadNonceBytes> nonce{};
  std::copy(base_nonce_.bytes().begin(), base_nonce_.bytes().end(), nonce.begin());
  // The counter goes into the last eight bytes, lowest byte at the end; the first four stay as in
  // base_nonce_. At sequence 258, byte 11 is XORed with 02 and byte 10 with 01. As the base is
  // fixed, different counters give different nonces.
  for (std::size_t i = 0; i < sizeof(sequence_); ++i) {
    nonce[kAeadNonceBytes - 1 - i] ^= std::byte(sequence_ >> (8 * i) & 0xff);
  }
  return nonce;
}

std::vector<std::byte> HpkeContext::seal(std::span<const std::byte> aad, std::span<const std::byte> plaintext) {
  if (role_ != Role::sender) throw core::ValueError("Only a sender context seals.");
  // The sequence number is 64 bits here, far below the RFC's 2^96 - 1 limit.
  if (sequence_ == std::numeric_limits<std::uint64_t>::max()) throw core::ValueError("The HPKE context is spent.");
  const auto nonce = next_nonce();
  const std::string_view associated(reinterpret_cast<const char*>(aad.data()), aad.size());
  std::vector<std::byte> sealed = security::aes_gcm_seal(key_.bytes(), nonce, associated, plaintext);
  // Without this step the next message would reuse the nonce under the same key, which breaks both
  // the secrecy and the authenticity of AES-GCM. It comes after the cipher, so a throw there does
  // not use up a number.
  ++sequence_;
  return sealed;
}

std::optional<security::SecureBytes> HpkeContext::open(std::span<const std::byte> aad,
                                                       std::span<const std::byte> ciphertext) {
  if (role_ != Role::recipient) throw core::ValueError("Only a recipient context opens.");
  // Stopping at the maximum keeps the counter from wrapping to 0 and repeating the first nonce.
  if (sequence_ == std::numeric_limits<std::uint64_t>::max()) throw core::ValueError("The HPKE context is spent.");
  const auto nonce = next_nonce();
  const std::string_view associated(reinterpret_cast<const char*>(aad.data()), aad.size());
  std::optional<security::SecureBytes> plain = security::aes_gcm_open(key_.bytes(), nonce, associated, ciphertext);
  // A message that fails to authenticate leaves the counter alone, so a damaged copy can be
  // dropped and the genuine one still opened. A lost message does put the sides out of step: if
  // number 3 never arrives, number 4 is tried with the nonce of 3 and fails.
  if (plain) ++sequence_;
  return plain;
}

security::SecureBytes HpkeContext::export_secret(std::span<const std::byte> exporter_context,
                                                 std::size_t length) const {
  if (length > kMaxExportBytes) throw core::ValueError("An HPKE export is at most 8160 bytes.");
  if (length == 0) return security::SecureBytes(0);
  // Exports neither read nor advance the counter and are open to both roles. The same
  // exporter_context and length give both sides the same bytes.
  return labeled_expand(kHpkeSuiteId, exporter_secret_.bytes(), "sec", exporter_context, length);
}

HpkeSender HpkeSuite::setup_base_sender(std::span<const std::byte> recipient_public_key,
                                        std::span<const std::byte> info) const {
  // Any 32 random bytes will do as a private key, because X25519 adjusts the scalar itself. A
  // fresh one per setup gives each context its own key and base nonce.
  const security::SecureBytes ephemeral = security::random_secret(kX25519KeyBytes);
  return sender_with(private_key(ephemeral.bytes()), recipient_public_key, info);
}

HpkeContext HpkeSuite::setup_base_recipient(std::span<const std::byte> enc,
                                            std::span<const std::byte> recipient_private_key,
                                            std::span<const std::byte> info) const {
  if (enc.size() != kHpkeEncBytes) throw core::ValueError("An HPKE encapsulated key must be 32 bytes.");
  const Key own = private_key(recipient_private_key);
  // Derived from the private key rather than asked of the caller, so the two cannot disagree. It
  // must equal the key the sender encrypted to.
  const X25519PublicKey recipient_public = raw_public_key(own);
  const security::SecureBytes dh = diffie_hellman(own, enc);
  const security::SecureBytes shared = kem_shared_secret(dh.bytes(), enc, recipient_public);
  return HpkeSchedule::make(HpkeContext::Role::recipient, shared.bytes(), info);
}

std::vector<std::byte> HpkeSuite::seal(std::span<const std::byte> recipient_public_key, std::span<const std::byte> info,
                                       std::span<const std::byte> aad, std::span<const std::byte> plaintext) const {
  // Each call sets up its own context, so the message is sealed at sequence 0. The result is enc
  // followed by the sealed bytes, the layout that open splits again.
  HpkeSender sender = setup_base_sender(recipient_public_key, info);
  const std::vector<std::byte> sealed = sender.context.seal(aad, plaintext);
  std::vector<std::byte> out(sender.enc.size() + sealed.size());
  const auto after_enc = std::copy(sender.enc.begin(), sender.enc.end(), out.begin());
  std::copy(sealed.begin(), sealed.end(), after_enc);
  return out;
}

std::optional<security::SecureBytes> HpkeSuite::open(std::span<const std::byte> sealed,
                                                     std::span<const std::byte> recipient_private_key,
                                                     std::span<const std::byte> info,
                                                     std::span<const std::byte> aad) const {
  // Checked before the try block: a private key of the wrong length is the caller's mistake and
  // throws, instead of passing for a message that does not open.
  check_key_length(recipient_private_key);
  // first() below needs at least kHpkeEncBytes bytes. Input of exactly the minimum length goes on,
  // as it stands for an empty plaintext.
  if (sealed.size() < kHpkeEncBytes + kHpkeTagBytes) return std::nullopt;
  // The optional lets the context be built inside the try block and used after it, so the catch
  // covers the setup alone.
  std::optional<HpkeContext> context;
  try {
    context.emplace(setup_base_recipient(sealed.first(kHpkeEncBytes), recipient_private_key, info));
  } catch (const core::ValueError&) {
    // A small-order encapsulated key: nobody could have sealed to us with it.
    return std::nullopt;
  }
  return context->open(aad, sealed.subspan(kHpkeEncBytes));
}

const HpkeSuite& hpke_suite() noexcept {
  static const HpkeSuite suite;
  return suite;
}

// Equal inputs give an equal context, so results can be compared with fixed vectors. Using one
// ephemeral key twice with the same recipient and info also repeats the AEAD key and the nonces.
HpkeSender setup_base_sender_with_ephemeral(std::span<const std::byte> recipient_public_key,
                                            std::span<const std::byte> info,
                                            std::span<const std::byte> ephemeral_private_key) {
  return sender_with(private_key(ephemeral_private_key), recipient_public_key, info);
}

}  // namespace elvarin::crypto
