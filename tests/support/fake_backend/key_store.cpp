// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "support/fake_backend/key_store.h"

#include <fmt/format.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/rand.h>
#include <openssl/sha.h>
#include <openssl/x509.h>

#include <memory>
#include <span>
#include <stdexcept>

#include "crypto/base64url.h"
#include "crypto/hpke.h"
#include "crypto/recovery_blob.h"
#include "crypto/recovery_secret_codec.h"
#include "security/secure_bytes.h"
#include "support/fake_backend/account_store.h"

namespace elvarin::test_support::fake_backend {
namespace {

using core::json::Value;

// Makes the key material and documents that the key routes serve, using real Ed25519 signatures
// and SHA-256 digests. Epoch keys come in at random or from the caller, neighbouring epochs are
// turned into signed transition entries, and the result is stored in the account's archive
// together with a matching user key. A second path seeds a user key whose private part is wrapped
// under a recovery secret and hands the words for that secret to the caller. The recovery
// authority document is built separately from an RSA key and is returned, not stored.
constexpr std::string_view kTransitionLabel = "elvarin/key-epoch-transition/v2";
constexpr std::string_view kNewKeyLabel = "elvarin/key-epoch-new-key/v1";

// A view without a copy, so the bytes must outlive it.
std::string_view as_text(std::span<const std::byte> bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// The service's own encoder (not the client's), so a fault in the client's
// codec cannot hide behind the fake.
std::string base64url(std::string_view bytes) {
  // EVP_EncodeBlock writes 4 characters for each started group of 3 bytes plus a closing NUL,
  // hence the extra one. For 32 bytes that is 45, of which 44 are reported as written and 43
  // remain without the padding.
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  const int written =
      EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                      reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
  out.resize(static_cast<std::size_t>(written));
  while (!out.empty() && out.back() == '=') out.pop_back();
  for (char& c : out) {
    if (c == '+') c = '-';
    if (c == '/') c = '_';
  }
  return out;
}

std::string digest_hex(std::string_view bytes) {
  std::array<unsigned char, SHA256_DIGEST_LENGTH> digest{};
  SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest.data());
  std::string hex;
  for (const unsigned char b : digest) hex += fmt::format("{:02x}", b);
  return hex;
}

void random_bytes(std::span<std::byte> out) {
  if (RAND_bytes(reinterpret_cast<unsigned char*>(out.data()), static_cast<int>(out.size())) != 1) {
    throw std::runtime_error("no random bytes");
  }
}

using Key = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;

Key ed25519_key(std::span<const std::byte> seed) {
  // The seed is the raw private key, so its size must be exactly 32 bytes or OpenSSL returns null
  // and the next check throws.
  Key key(EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, reinterpret_cast<const unsigned char*>(seed.data()),
                                       seed.size()),
          &EVP_PKEY_free);
  if (!key) throw std::runtime_error("no Ed25519 key");
  return key;
}

std::array<std::byte, 32> ed25519_public(std::span<const std::byte> seed) {
  const Key key = ed25519_key(seed);
  std::array<std::byte, 32> out{};
  // The length goes in as the buffer's capacity and comes out as the bytes written, so it is
  // compared again afterwards.
  std::size_t length = out.size();
  if (EVP_PKEY_get_raw_public_key(key.get(), reinterpret_cast<unsigned char*>(out.data()), &length) != 1 ||
      length != out.size()) {
    throw std::runtime_error("no Ed25519 public key");
  }
  return out;
}

std::string ed25519_sign(std::span<const std::byte> seed, std::string_view message) {
  const Key key = ed25519_key(seed);
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  std::string signature(64, '\0');
  std::size_t length = signature.size();
  // The digest argument must be null because Ed25519 does its own hashing. For the same reason the
  // message goes through the one-shot EVP_DigestSign and not through update calls.
  if (!context || EVP_DigestSignInit(context.get(), nullptr, nullptr, nullptr, key.get()) != 1 ||
      EVP_DigestSign(context.get(), reinterpret_cast<unsigned char*>(signature.data()), &length,
                     reinterpret_cast<const unsigned char*>(message.data()), message.size()) != 1 ||
      length != signature.size()) {
    throw std::runtime_error("Ed25519 signing failed");
  }
  return signature;
}

std::string instant(int day) { return fmt::format("2026-01-{:02d}T00:00:00+00:00", day); }

std::string new_key_digest(const KeyStore::EpochKeys& successor) {
  std::string bytes(kNewKeyLabel);
  // Appended as a character, since an appended "\0" literal would count as an empty string and add
  // nothing. The separators keep the label and the two keys apart in the hashed bytes.
  bytes += '\0';
  bytes += as_text(successor.uk_public_key);
  bytes += '\0';
  bytes += as_text(successor.uak_public_key);
  return digest_hex(bytes);
}

// Entry e: the key of epoch e signs the move to the key of epoch e + 1.
Value signed_entry(const std::string& account_id, const KeyStore::EpochKeys& retired,
                   const KeyStore::EpochKeys& successor) {
  // Used twice, as transition_digest in the signed payload and as manifest_digest in the entry,
  // and the two must stay equal.
  const std::string manifest_digest = digest_hex(fmt::format("manifest/{}/{}", account_id, retired.epoch));
  Value payload = Value::object();
  payload["epoch"] = retired.epoch;
  payload["account_id"] = account_id;
  payload["operation_id"] = fmt::format("op-{}", retired.epoch);
  payload["successor_key_id"] = successor.key_id;
  payload["new_key_digest"] = new_key_digest(successor);
  payload["transition_digest"] = manifest_digest;
  payload["admission_window_start"] = instant(1);
  payload["admission_window_end"] = instant(2);
  payload["admission_deadline"] = instant(3);
  payload["retired_uak_public_key"] = base64url(as_text(retired.uak_public_key));
  payload["successor_uak_public_key"] = base64url(as_text(successor.uak_public_key));
  std::string descriptor(kTransitionLabel);
  descriptor += '\0';
  // The canonical form gives the payload a fixed byte sequence. These bytes are both signed and
  // sent, so a change after this line must reach both uses.
  descriptor += core::json::dump(payload, core::json::canonical());

  std::array<std::byte, 48> ciphertext{};
  // The ciphertext is random and encrypts no key, so code that tries to open it will fail.
  random_bytes(ciphertext);
  Value entry = Value::object();
  entry["epoch"] = retired.epoch;
  entry["descriptor_version"] = 2;
  entry["descriptor"] = base64url(descriptor);
  // The signature covers the raw descriptor, not its base64url text, and is made with the retired
  // key, which thereby vouches for its successor.
  entry["transition_signature"] = base64url(ed25519_sign(retired.uak_seed, descriptor));
  entry["retired_key_id"] = retired.key_id;
  entry["retired_uak_public_key"] = base64url(as_text(retired.uak_public_key));
  entry["successor_uak_public_key"] = base64url(as_text(successor.uak_public_key));
  entry["retired_uk_ciphertext"] = base64url(as_text(ciphertext));
  // The window and the public keys repeat what the signed payload holds, so change them in both
  // places.
  entry["admission_window_start"] = instant(1);
  entry["admission_window_end"] = instant(2);
  entry["recovery_revision"] = 1;
  entry["manifest_digest"] = manifest_digest;
  entry["chain_head_digest"] = digest_hex(fmt::format("head/{}/{}", account_id, retired.epoch));
  entry["custody_generations"] = Value::object({{"operator", 1}});
  return entry;
}

// Epochs 1 to transitions + 1 with random keys and "key-N" key ids.
std::vector<KeyStore::EpochKeys> random_epochs(int transitions) {
  std::vector<KeyStore::EpochKeys> epochs;
  // One epoch more than transitions, since a transition joins two: 3 transitions need epochs 1 to
  // 4, and 0 gives a single epoch.
  for (int epoch = 1; epoch <= transitions + 1; ++epoch) {
    KeyStore::EpochKeys made;
    made.epoch = epoch;
    made.key_id = fmt::format("key-{}", epoch);
    random_bytes(made.uak_seed);
    // Derived from the seed so that the pair matches. The uk public key below is plain random
    // bytes, with no private half kept.
    made.uak_public_key = ed25519_public(made.uak_seed);
    random_bytes(made.uk_public_key);
    epochs.push_back(made);
  }
  return epochs;
}

std::string bignum_base64url(const EVP_PKEY* key, const char* name) {
  BIGNUM* number = nullptr;
  if (EVP_PKEY_get_bn_param(key, name, &number) != 1) throw std::runtime_error("no RSA parameter");
  // The allocated size is the number's shortest form, so no leading zero bytes get in. An exponent
  // of 65537 becomes the bytes 1, 0, 1 and is encoded as "AQAB".
  std::string bytes(static_cast<std::size_t>(BN_num_bytes(number)), '\0');
  BN_bn2bin(number, reinterpret_cast<unsigned char*>(bytes.data()));
  BN_free(number);
  return base64url(bytes);
}

}  // namespace

std::vector<Value> KeyStore::signed_entries(const std::string& account_id, int transitions,
                                            std::vector<EpochKeys>* keys) {
  std::vector<EpochKeys> epochs = random_epochs(transitions);
  std::vector<Value> entries = signed_entries(account_id, epochs);
  // Moved out only after the entries are signed, as signing still reads the keys. Callers that do
  // not need them pass null.
  if (keys != nullptr) *keys = std::move(epochs);
  return entries;
}

std::vector<Value> KeyStore::signed_entries(const std::string& account_id, const std::vector<EpochKeys>& keys) {
  std::vector<Value> entries;
  // Adding one on the left avoids a wrap-around for an empty list. N keys give N - 1 entries, so a
  // single key gives none.
  for (std::size_t index = 0; index + 1 < keys.size(); ++index) {
    entries.push_back(signed_entry(account_id, keys[index], keys[index + 1]));
  }
  return entries;
}

Value KeyStore::archive_page(std::vector<Value> entries, std::int64_t current_epoch, const std::string& digest,
                             std::optional<std::string> next_cursor) {
  Value page = Value::object();
  page["entries"] = Value::array();
  for (Value& entry : entries) page["entries"].push_back(std::move(entry));
  // Null marks the last page.
  page["next_cursor"] = next_cursor ? Value(*next_cursor) : Value(nullptr);
  page["archive_digest"] = digest;
  page["current_epoch"] = current_epoch;
  return page;
}

KeyStore::KeyStore() {
  Sealing& sealing = data_.accounts[AccountStore::kZeroAccessId].sealing;
  // Sets the flag for this one account; where it stays unset, the content-mode answer leaves it
  // out.
  sealing.sealing_required = core::json::Value(true);
}

// Replaces the account's user key with one that can be recovered from the returned words. The
// archive is left as it is.
std::string KeyStore::seed_recovery_words(const std::string& account_id) {
  const auto secret = [](std::size_t size) {
    security::SecureBytes bytes(static_cast<std::int64_t>(size));
    if (RAND_bytes(reinterpret_cast<unsigned char*>(bytes.data()), static_cast<int>(size)) != 1) {
      throw std::runtime_error("no randomness");
    }
    return bytes;
  };
  const security::SecureBytes rk = secret(16);
  const security::SecureBytes uk = secret(32);
  const security::SecureBytes uak = secret(32);
  const std::string key_id = "0190b5a8-7b1e-7c3d-9f00-0000000000b1";
  // Carries the same key id and account id as the stored record, so a reader can rebuild this
  // value from what the service returns.
  const Value trusted{{"acct", account_id}, {"kid", key_id}, {"user", account_id}};
  const Value blob = crypto::wrap_recovery_blob(uk.bytes(), uak.bytes(), rk.bytes(), trusted);
  const crypto::X25519PublicKey public_key = crypto::x25519_public_key(uk.bytes());
  Value user_key = Value::object();
  user_key["key_id"] = key_id;
  user_key["public_key"] = crypto::encode_base64url(public_key);
  user_key["wrapped_private_key"] = blob;
  user_key["recovery_revision"] = crypto::REGISTRATION_REVISION;
  user_key["status"] = "active";
  user_key["key_epoch"] = 1;
  user_key["key_rotation_required"] = false;
  with([&](Data& data) { data.accounts[account_id].user_key = std::move(user_key); });
  // The words encode rk, under which the blob was wrapped. The store does not keep rk, so the
  // caller must hold on to them.
  return std::string(crypto::default_recovery_codec().encode_words(rk.bytes()).text());
}

std::vector<KeyStore::EpochKeys> KeyStore::build_archive(const std::string& account_id, int transitions,
                                                         std::size_t page_size) {
  // The keys are returned with their seeds, so a test can check or extend the chain that was
  // stored.
  std::vector<EpochKeys> keys = random_epochs(transitions);
  build_archive_from(account_id, keys, page_size);
  return keys;
}

void KeyStore::build_archive_from(const std::string& account_id, std::vector<EpochKeys> supplied,
                                  std::size_t page_size) {
  // Refused up front because back() below needs at least one element.
  if (supplied.empty()) throw std::invalid_argument("no epochs");
  for (std::size_t index = 0; index < supplied.size(); ++index) {
    const EpochKeys& keys = supplied[index];
    // Epochs must be in order and without gaps, since entries are made from neighbours: the
    // element at index 2 must be epoch 3.
    if (keys.epoch != static_cast<std::int64_t>(index) + 1) throw std::invalid_argument("epochs must run 1 to N");
    // A pair that does not match would sign a chain nobody can verify.
    if (ed25519_public(keys.uak_seed) != keys.uak_public_key) throw std::invalid_argument("UAK pair mismatch");
  }
  std::vector<Value> entries = signed_entries(account_id, supplied);
  std::string descriptors;
  // Joins the encoded descriptors in epoch order. The archive digest is taken over this text, so
  // it changes whenever a descriptor or the order does.
  for (const Value& entry : entries) descriptors += entry.at("descriptor").get<std::string>();
  const EpochKeys& current = supplied.back();
  Value user_key = Value::object();
  user_key["key_id"] = current.key_id;
  user_key["public_key"] = base64url(as_text(current.uk_public_key));
  user_key["uak_public_key"] = base64url(as_text(current.uak_public_key));
  user_key["wrapped_private_key"] = Value::object({{"v", 2}});
  user_key["recovery_revision"] = 1;
  user_key["status"] = "active";
  user_key["key_epoch"] = current.epoch;
  user_key["key_rotation_required"] = false;

  // Archive and user key are set in one call because they describe the same epochs and must change
  // together.
  with([&](Data& data) {
    Account& account = data.accounts[account_id];
    account.archive.entries = std::move(entries);
    account.archive.current_epoch = current.epoch;
    // Reads the size before supplied is moved away two lines below. A single epoch has no
    // transitions, so there is no descriptor to hash.
    account.archive.digest = supplied.size() == 1 ? std::string() : digest_hex(descriptors);
    account.archive.page_size = page_size;
    account.archive.keys = std::move(supplied);
    account.user_key = std::move(user_key);
  });
}

Value recovery_authority_document(EVP_PKEY* rsa_key, const std::string& kid, const std::string& recipient_key_id) {
  unsigned char* der = nullptr;
  // With a null pointer passed in, OpenSSL allocates the buffer itself, and it must be released
  // with OPENSSL_free.
  const int der_length = i2d_PUBKEY(rsa_key, &der);
  if (der_length <= 0) throw std::runtime_error("no SubjectPublicKeyInfo");
  std::array<unsigned char, SHA256_DIGEST_LENGTH> digest{};
  // The fingerprint covers the encoded public key with its algorithm header, not just the modulus.
  // It appears twice in the document, in hex and in base64url, from this one digest.
  SHA256(der, static_cast<std::size_t>(der_length), digest.data());
  OPENSSL_free(der);
  std::string hex;
  for (const unsigned char b : digest) hex += fmt::format("{:02x}", b);

  Value jwk = Value::object();
  jwk["e"] = bignum_base64url(rsa_key, OSSL_PKEY_PARAM_RSA_E);
  jwk["n"] = bignum_base64url(rsa_key, OSSL_PKEY_PARAM_RSA_N);
  jwk["alg"] = "RSA-OAEP-256";
  jwk["kid"] = kid;
  jwk["kty"] = "RSA";
  jwk["use"] = "enc";
  Value document = Value::object();
  document["alg"] = "RSA-OAEP-256";
  document["jwk"] = std::move(jwk);
  document["kid"] = kid;
  document["fingerprint_hex"] = hex;
  document["recipient_key_id"] = recipient_key_id;
  document["fingerprint_sha256"] =
      base64url(std::string_view(reinterpret_cast<const char*>(digest.data()), digest.size()));
  return document;
}

}  // namespace elvarin::test_support::fake_backend
