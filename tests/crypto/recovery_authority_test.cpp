// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "crypto/recovery_authority.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <cmath>
#include <cstdio>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "crypto/base64url.h"
#include "crypto/ed25519.h"
#include "crypto/recovery_blob.h"

#ifndef ELVARIN_RECOVERY_AUTHORITY_TEST_DATA
#error "the test data folder comes from cmake/ElvarinRecoveryAuthority.cmake"
#endif

namespace elvarin::crypto {
namespace {

using core::json::Value;
using Bytes = std::vector<std::byte>;

// The pin has the form fingerprint_of gives: base64url, without padding, of the SHA-256 of the DER
// public key, so 32 bytes make 43 characters. The build supplies it, and it must match the key
// file that test_key reads.
constexpr std::string_view kTestPin = ELVARIN_RECOVERY_AUTHORITY_TEST_PIN;
// document_for writes this id both at the top level and inside the jwk, because a document whose
// two ids differ is refused as "identifier".
constexpr std::string_view kKid = "ra-2026.09";
constexpr std::string_view kRecipient = "elvarin-operator:rk-1";
// The known-answer JSON in CapsuleTest spells out these ids and the creation time literally.
// Changing one here changes the context digest and the signature there too, so the expected text
// would have to be computed again.
constexpr std::string_view kAccount = "0190b2a4-7c3e-7d1a-9f00-0123456789ab";
constexpr std::string_view kAccountKey = "0190b2a4-7c3e-7d1a-9f00-00000000cafe";
constexpr std::string_view kDevice = "0190b2a4-7c3e-7d1a-9f00-0000000d0001";
constexpr std::string_view kCreatedAt = "2026-01-02T03:04:05Z";
// RFC 8032 TEST 1.
constexpr std::string_view kUakSeedHex = "9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60";

// Lets unique_ptr own an OpenSSL key, which has to be released with EVP_PKEY_free and not with
// delete.
struct KeyFree {
  void operator()(EVP_PKEY* key) const noexcept { EVP_PKEY_free(key); }
};
using Key = std::unique_ptr<EVP_PKEY, KeyFree>;

// Reads two digits at a time, so "9d61" becomes the bytes 9d and 61. A lone last digit is dropped.
// Writing the bound as i + 1 < size, not i < size - 1, keeps an empty input from wrapping the
// unsigned size.
Bytes unhex(std::string_view hex) {
  Bytes out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    out.push_back(static_cast<std::byte>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
  }
  return out;
}

// Gives lower-case digits, which matters because document_for uses this for fingerprint_hex and an
// upper-case fingerprint is refused.
std::string hex(std::span<const std::byte> bytes) {
  std::string out;
  // The width of 2 with zero fill keeps the text at two digits per byte: 7 becomes "07", not "7".
  // The byte is turned into an unsigned number first so that the x format applies to it.
  for (const std::byte b : bytes) out += fmt::format("{:02x}", std::to_integer<unsigned>(b));
  return out;
}

// Byte i holds i modulo 256, so counting(256) has each byte value exactly once and a longer run
// starts again at 00. Distinct neighbours make a shifted or swapped byte show up in a comparison.
Bytes counting(std::size_t count) {
  Bytes out(count);
  for (std::size_t i = 0; i < count; ++i) out[i] = static_cast<std::byte>(i);
  return out;
}

Bytes sha256(std::span<const std::byte> bytes) {
  Bytes digest(32);
  unsigned int length = 0;
  // The helpers that return a value use EXPECT and not ASSERT, because a failing ASSERT does a
  // plain return and so compiles only in a function returning void.
  EXPECT_EQ(EVP_Digest(bytes.data(), bytes.size(), reinterpret_cast<unsigned char*>(digest.data()), &length,
                       EVP_sha256(), nullptr),
            1);
  return digest;
}

// Returns an empty key, with the failure already recorded, when the file can't be opened or
// parsed. Callers that go on to use the key therefore check it for null first. The file handle
// closes itself on each path.
Key read_key(std::string_view name, bool with_private_key) {
  const std::string path = fmt::format("{}/{}", ELVARIN_RECOVERY_AUTHORITY_TEST_DATA, name);
  std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(path.c_str(), "r"), &std::fclose);
  EXPECT_NE(file, nullptr) << "cannot open " << path;
  // EXPECT_NE records the failure but carries on, so this return is what keeps a null FILE from
  // reaching the PEM reader.
  if (!file) return Key();
  // No passphrase callback is given, so the key file has to be unencrypted; for an encrypted one
  // OpenSSL would fall back to asking on the terminal.
  Key key(with_private_key ? PEM_read_PrivateKey(file.get(), nullptr, nullptr, nullptr)
                           : PEM_read_PUBKEY(file.get(), nullptr, nullptr, nullptr));
  EXPECT_NE(key, nullptr) << "cannot read " << path;
  return key;
}

// The fixed test authority key; its fingerprint is the test pin a packaged
// build refuses.
const EVP_PKEY* test_key() {
  // Read once, on the first call, and kept until the program ends. Callers get a borrowed pointer
  // and must not free it. A failed read is kept as well, so later calls return null without trying
  // again.
  static const Key key = read_key("recovery_authority_test_key.pem", true);
  return key.get();
}

// Fixed public keys of the two larger allowed sizes.
const EVP_PKEY* stored_key(unsigned bits) {
  // Both files are read on the first call, whichever size is asked for. A size other than 3072
  // selects the 4096-bit key, so callers should pass just those two values.
  static const Key key3072 = read_key("recovery_authority_3072_public.pem", false);
  static const Key key4096 = read_key("recovery_authority_4096_public.pem", false);
  return bits == 3072 ? key3072.get() : key4096.get();
}

// Makes a new key pair on each call, so nothing may depend on its exact value. The caller owns the
// result. The steps have a fixed order: the context must be set up for key generation before the
// bit length can be set, and the length must be set before generating.
Key generated_key(unsigned bits) {
  std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> context(
      EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr), &EVP_PKEY_CTX_free);
  // Has to start as null: EVP_PKEY_generate then allocates the key itself, where a non-null
  // pointer would be taken as an existing key to fill.
  EVP_PKEY* key = nullptr;
  EXPECT_EQ(EVP_PKEY_keygen_init(context.get()), 1);
  EXPECT_EQ(EVP_PKEY_CTX_set_rsa_keygen_bits(context.get(), static_cast<int>(bits)), 1);
  EXPECT_EQ(EVP_PKEY_generate(context.get(), &key), 1);
  return Key(key);
}

// Encodes in two passes: the first call, with no output, only returns the length, and the second
// writes into a buffer of exactly that size.
Bytes spki(const EVP_PKEY* key) {
  Bytes der(static_cast<std::size_t>(i2d_PUBKEY(key, nullptr)));
  // i2d_PUBKEY moves the pointer it is given past the bytes it wrote, so it gets this separate
  // cursor and der keeps its own start.
  unsigned char* cursor = reinterpret_cast<unsigned char*>(der.data());
  EXPECT_EQ(i2d_PUBKEY(key, &cursor), static_cast<int>(der.size()));
  return der;
}

// The hash covers the whole DER public key structure, algorithm identifier included, not the PEM
// text or the bare modulus. Any change to the modulus or the exponent therefore gives another
// fingerprint.
std::string fingerprint_of(const EVP_PKEY* key) { return encode_base64url(sha256(spki(key))); }

// Returns the number in big-endian order at its shortest length, with no leading zero byte. For
// example 65537 gives 01 00 01, which encodes as "AQAB", and a 2048-bit modulus gives 256 bytes.
// The parser refuses longer spellings of the same number, so the documents built here rely on
// this.
Bytes big_number(const EVP_PKEY* key, const char* name) {
  BIGNUM* raw = nullptr;
  // With raw null, OpenSSL allocates the number and hands it over, which is why the next line
  // takes ownership and frees it.
  EXPECT_EQ(EVP_PKEY_get_bn_param(key, name, &raw), 1);
  std::unique_ptr<BIGNUM, decltype(&BN_free)> number(raw, &BN_free);
  Bytes out(static_cast<std::size_t>(BN_num_bytes(number.get())));
  BN_bn2bin(number.get(), reinterpret_cast<unsigned char*>(out.data()));
  return out;
}

// The authority document the server publishes for a key.
Value document_for(const EVP_PKEY* key) {
  // One digest is published twice, as lower-case hex and as base64url. Both have to agree with the
  // key in the jwk, as the tests that swap just one of them show.
  const Bytes digest = sha256(spki(key));
  // The jwk carries exactly these six members. Adding one, such as a private exponent, or leaving
  // out the kid makes parse_authority refuse the document.
  Value jwk = Value::object();
  jwk["e"] = encode_base64url(big_number(key, OSSL_PKEY_PARAM_RSA_E));
  jwk["n"] = encode_base64url(big_number(key, OSSL_PKEY_PARAM_RSA_N));
  jwk["alg"] = "RSA-OAEP-256";
  jwk["kid"] = std::string(kKid);
  jwk["kty"] = "RSA";
  jwk["use"] = "enc";
  Value document = Value::object();
  document["alg"] = "RSA-OAEP-256";
  document["jwk"] = std::move(jwk);
  document["kid"] = std::string(kKid);
  document["fingerprint_hex"] = hex(digest);
  document["recipient_key_id"] = std::string(kRecipient);
  document["fingerprint_sha256"] = encode_base64url(digest);
  return document;
}

// The array holds a view into the argument and not a copy, so the string has to outlive each use
// of the pins. That is why callers keep the fingerprint in a named variable.
std::array<std::string_view, 1> pins_for(const std::string& fingerprint) { return {fingerprint}; }

// Passes the test pin explicitly, so the result doesn't depend on which pin the build was
// configured with.
Authority test_authority() {
  const std::array<std::string_view, 1> pins = {kTestPin};
  return parse_authority(document_for(test_key()), pins);
}

// Decrypts with OpenSSL directly, so the wrapping is checked against another implementation of the
// unwrap step. The one digest is used both for OAEP itself and for its MGF1 mask. Any failing
// step, a wrong digest included, gives nullopt and no test failure, so a caller can also assert
// that decryption is refused.
std::optional<Bytes> oaep_decrypt(const EVP_PKEY* key, std::span<const std::byte> ciphertext, const EVP_MD* md) {
  std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> context(
      EVP_PKEY_CTX_new_from_pkey(nullptr, const_cast<EVP_PKEY*>(key), nullptr), &EVP_PKEY_CTX_free);
  // 512 bytes is the modulus length of the largest allowed key, 4096 bits, and no plaintext can be
  // longer than that.
  Bytes plain(512);
  // Goes in as the room available and comes out as the real plaintext length, to which the buffer
  // is then cut.
  std::size_t length = plain.size();
  // The short-circuit keeps the order OpenSSL needs: start decryption, choose OAEP padding, and
  // only then set the digests, which are refused while another padding is selected.
  if (EVP_PKEY_decrypt_init(context.get()) != 1 ||
      EVP_PKEY_CTX_set_rsa_padding(context.get(), RSA_PKCS1_OAEP_PADDING) != 1 ||
      EVP_PKEY_CTX_set_rsa_oaep_md(context.get(), md) != 1 || EVP_PKEY_CTX_set_rsa_mgf1_md(context.get(), md) != 1 ||
      EVP_PKEY_decrypt(context.get(), reinterpret_cast<unsigned char*>(plain.data()), &length,
                       reinterpret_cast<const unsigned char*>(ciphertext.data()), ciphertext.size()) != 1) {
    return std::nullopt;
  }
  plain.resize(length);
  return plain;
}

// Turns a refusal into plain text: the message if the call throws E, or "accepted" if it returns.
// A table can therefore list accepted and refused inputs side by side. An exception of another
// type isn't caught here and fails the test.
template <class E>
std::string refusal_of(const std::function<void()>& call) {
  try {
    call();
  } catch (const E& error) {
    return error.what();
  }
  return "accepted";
}

// Only the outcome matters here; the parsed authority is dropped.
std::string authority_refusal(const Value& document, std::span<const std::string_view> pins) {
  return refusal_of<UntrustedRecoveryAuthorityError>([&] { parse_authority(document, pins); });
}

// The other tests use this key and this pin as a matching pair. If the key file and the build
// setting drift apart, this test names the cause, while the rest would just report "fingerprint".
TEST(RecoveryAuthorityTest, TheTestKeyIsTheTestPin) {
  ASSERT_NE(test_key(), nullptr);
  EXPECT_EQ(fingerprint_of(test_key()), kTestPin);
}

TEST(RecoveryAuthorityTest, ParsesAndPinsTheAuthority) {
  const Authority authority = test_authority();
  EXPECT_EQ(authority.kid(), kKid);
  EXPECT_EQ(authority.recipient_key_id(), kRecipient);
  EXPECT_EQ(authority.alg(), "RSA-OAEP-256");
  EXPECT_EQ(authority.fingerprint(), kTestPin);
  EXPECT_EQ(authority.public_key(), spki(test_key()));
  // An RSA ciphertext is as long as the modulus: 2048 / 8 = 256 bytes.
  EXPECT_EQ(authority.ciphertext_length(), 256u);
  // Printing must show a fixed text and none of the fields, since an authority can end up in a log
  // or a test message through operator<<.
  std::ostringstream printed;
  printed << authority;
  EXPECT_EQ(printed.str(), "Authority(redacted)");
}

// The 2048-bit size is covered by test_authority. Here 3072 bits must give 384 bytes and 4096 bits
// 512, both as the announced length and as the real size of a wrapped root.
TEST(RecoveryAuthorityTest, AcceptsEachAllowedModulusLength) {
  for (const unsigned bits : {3072u, 4096u}) {
    SCOPED_TRACE(bits);
    const EVP_PKEY* key = stored_key(bits);
    ASSERT_NE(key, nullptr);
    const std::string fingerprint = fingerprint_of(key);
    const Authority authority = parse_authority(document_for(key), pins_for(fingerprint));
    EXPECT_EQ(authority.ciphertext_length(), bits / 8);
    EXPECT_EQ(wrap_content_root(Bytes(32, std::byte{7}), authority).size(), bits / 8);
  }
}

// An empty pin list means that nobody is trusted, not that the check is off: even a well-formed
// document whose fingerprints match its key is refused.
TEST(RecoveryAuthorityTest, AnEmptyPinRefusesEveryAuthority) {
  EXPECT_EQ(authority_refusal(document_for(test_key()), {}), "fingerprint");
  EXPECT_LE(RECOVERY_AUTHORITY_FINGERPRINTS.size(), 1u);
  // The build's own pin is never the test key's, and with none configured
  // the build-setting parse refuses it too.
  for (const std::string_view pin : RECOVERY_AUTHORITY_FINGERPRINTS) EXPECT_NE(pin, kTestPin);
  // The overload without pins is called only when the build has none. With a pin configured, the
  // loop above already shows that it isn't the test key's.
  if (RECOVERY_AUTHORITY_FINGERPRINTS.empty()) {
    EXPECT_EQ(refusal_of<UntrustedRecoveryAuthorityError>([] { parse_authority(document_for(test_key())); }),
              "fingerprint");
  }
}

// change spoils a valid document in place, and reason is the exact message expected, or "accepted"
// when the changed document is still fine.
struct DocumentCase {
  std::string_view name;
  std::function<void(Value&)> change;
  std::string_view reason;
};

// Beyond the single reasons, some rows fix the order of the checks. A wrong algorithm with an
// extra member reports "alg", not "identifier". An even modulus or an exponent of 3 also changes
// the fingerprint, yet "key_size" or "exponent" is reported, so those checks come before the pin.
TEST(RecoveryAuthorityTest, RefusesEachUntrustedDocumentWithItsReason) {
  // This document is consistent in itself, with an allowed size and its own correct fingerprints,
  // so the pin is the only thing left to refuse it. The key may be freed at once because the
  // document holds just encoded text.
  const Value stranger = document_for(generated_key(2048).get());
  const Value weak = document_for(generated_key(1024).get());
  Bytes even_modulus = big_number(test_key(), OSSL_PKEY_PARAM_RSA_N);
  // The bytes are big-endian, so the last one holds the lowest bit. An RSA modulus is odd, being a
  // product of odd primes; clearing that bit makes it even while its length stays 256 bytes, so
  // the refusal can't come from the size.
  even_modulus.back() &= std::byte{0xfe};
  const Bytes modulus = big_number(test_key(), OSSL_PKEY_PARAM_RSA_N);
  // The same number spelled with 257 bytes. Its value is unchanged, so only a check on the
  // encoding itself can refuse it.
  Bytes zero_led{std::byte{0}};
  zero_led.insert(zero_led.end(), modulus.begin(), modulus.end());
  // Some changes capture the locals above by reference, so those must live as long as this table.
  // "Aw" is the single byte 3, and "AAEAAQ" is 00 01 00 01, which is 65537 with a spare zero byte.
  // The row with the leading dash sets both ids alike, so that their difference isn't what gets it
  // refused. The recipient rows mark the length limit: 128 characters pass and 129 don't.
  const std::vector<DocumentCase> cases = {
      {"not an object", [](Value& d) { d = Value::array(); }, "alg"},
      {"another algorithm", [](Value& d) { d["alg"] = "RSA-OAEP"; }, "alg"},
      {"no algorithm", [](Value& d) { d.erase("alg"); }, "alg"},
      {"another algorithm and an extra member",
       [](Value& d) {
         d["alg"] = "RSA1_5";
         d["extra"] = 1;
       },
       "alg"},
      {"no key", [](Value& d) { d.erase("jwk"); }, "kty"},
      {"an EC key", [](Value& d) { d["jwk"]["kty"] = "EC"; }, "kty"},
      {"key as text", [](Value& d) { d["jwk"] = "RSA"; }, "kty"},
      {"key of another algorithm", [](Value& d) { d["jwk"]["alg"] = "RSA-OAEP"; }, "alg"},
      {"key for signing", [](Value& d) { d["jwk"]["use"] = "sig"; }, "alg"},
      {"one extra member", [](Value& d) { d["issued_at"] = "2026-01-01"; }, "identifier"},
      {"no fingerprint_hex", [](Value& d) { d.erase("fingerprint_hex"); }, "identifier"},
      {"a private exponent in the key", [](Value& d) { d["jwk"]["d"] = "AQAB"; }, "identifier"},
      {"no key id in the key", [](Value& d) { d["jwk"].erase("kid"); }, "identifier"},
      {"empty modulus", [](Value& d) { d["jwk"]["n"] = ""; }, "key_size"},
      {"padded modulus", [](Value& d) { d["jwk"]["n"] = d["jwk"]["n"].get<std::string>() + "="; }, "key_size"},
      {"modulus as a number", [](Value& d) { d["jwk"]["n"] = 7; }, "key_size"},
      {"modulus led by a zero byte", [&](Value& d) { d["jwk"]["n"] = encode_base64url(zero_led); }, "key_size"},
      {"exponent 3", [](Value& d) { d["jwk"]["e"] = "Aw"; }, "exponent"},
      {"65537 led by a zero byte", [](Value& d) { d["jwk"]["e"] = "AAEAAQ"; }, "exponent"},
      {"exponent padded", [](Value& d) { d["jwk"]["e"] = "AQAB="; }, "exponent"},
      {"exponent empty", [](Value& d) { d["jwk"]["e"] = ""; }, "exponent"},
      {"a 1024-bit modulus", [&](Value& d) { d["jwk"]["n"] = weak["jwk"]["n"]; }, "key_size"},
      {"an even modulus", [&](Value& d) { d["jwk"]["n"] = encode_base64url(even_modulus); }, "key_size"},
      {"a key that is not pinned, with its own fingerprints", [&](Value& d) { d = stranger; }, "fingerprint"},
      {"another key's published fingerprint",
       [&](Value& d) { d["fingerprint_sha256"] = stranger["fingerprint_sha256"]; }, "fingerprint"},
      {"another key's published hex", [&](Value& d) { d["fingerprint_hex"] = stranger["fingerprint_hex"]; },
       "fingerprint"},
      {"uppercase hex fingerprint",
       [](Value& d) {
         std::string upper = d["fingerprint_hex"].get<std::string>();
         // The cast to unsigned char is needed because std::toupper is undefined for negative
         // values other than EOF. Digits pass through unchanged.
         for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
         d["fingerprint_hex"] = upper;
       },
       "fingerprint"},
      {"fingerprint as a number", [](Value& d) { d["fingerprint_sha256"] = 1; }, "fingerprint"},
      {"a key id led by a dash", [](Value& d) { d["kid"] = d["jwk"]["kid"] = "-ra"; }, "identifier"},
      {"a recipient of 129 characters", [](Value& d) { d["recipient_key_id"] = std::string(129, 'r'); }, "identifier"},
      {"a recipient with a slash", [](Value& d) { d["recipient_key_id"] = "rk/1"; }, "identifier"},
      {"a key id as a number", [](Value& d) { d["kid"] = 5; }, "identifier"},
      {"the key's id differs", [](Value& d) { d["jwk"]["kid"] = "ra-2026.10"; }, "identifier"},
      {"a recipient of 128 characters", [](Value& d) { d["recipient_key_id"] = "R" + std::string(127, '.'); },
       "accepted"},
  };
  const std::array<std::string_view, 1> pins = {kTestPin};
  for (const DocumentCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Built anew for each case because change edits it in place; otherwise one row's fault would
    // carry over into the next.
    Value document = document_for(test_key());
    c.change(document);
    EXPECT_EQ(authority_refusal(document, pins), c.reason);
  }
}

// OAEP mixes in a random seed, so wrapping one root twice must give two ciphertexts that both open
// to it. Equal outputs would reveal that two capsules hold the same root. The last check shows
// that the digest really is SHA-256, since a SHA-1 unwrap fails.
TEST(WrapContentRootTest, EncryptsTheRootWithOaepSha256) {
  const Authority authority = test_authority();
  const Bytes root = counting(32);
  const Bytes first = wrap_content_root(root, authority);
  const Bytes second = wrap_content_root(root, authority);
  ASSERT_EQ(first.size(), 256u);
  EXPECT_NE(first, second) << "OAEP is randomised";
  EXPECT_EQ(oaep_decrypt(test_key(), first, EVP_sha256()), root);
  EXPECT_EQ(oaep_decrypt(test_key(), second, EVP_sha256()), root);
  EXPECT_EQ(oaep_decrypt(test_key(), first, EVP_sha1()), std::nullopt) << "not OAEP with SHA-1";
}

TEST(WrapContentRootTest, RefusesARootOfAnotherLength) {
  const Authority authority = test_authority();
  // Tries the empty root, both neighbours of 32 and twice that length, so neither a minimum nor a
  // multiple of 32 would pass as the rule.
  for (const std::size_t size : {0u, 31u, 33u, 64u}) {
    SCOPED_TRACE(size);
    EXPECT_EQ(refusal_of<core::ValueError>([&] { wrap_content_root(Bytes(size), authority); }), "invalid_key_length");
  }
}

TEST(FormatCreatedAtTest, WritesWholeUtcSeconds) {
  // Fractions are rounded down, not towards zero: -1.5 becomes -2 and so ends in :58, where
  // cutting the fraction off would give :59. The range runs from the first second of year 1 to the
  // last of year 9999. At the upper end 253402300799.9 still fits, and a tenth of a second later
  // the year would need five digits. NaN has to be refused too, although it compares false with
  // both limits.
  const std::vector<std::pair<double, std::string_view>> cases = {
      {0.0, "1970-01-01T00:00:00Z"},
      {1767323045.0, "2026-01-02T03:04:05Z"},
      {1767323045.999, "2026-01-02T03:04:05Z"},
      {-1.5, "1969-12-31T23:59:58Z"},
      {951782400.0, "2000-02-29T00:00:00Z"},
      {-62135596800.0, "0001-01-01T00:00:00Z"},
      {253402300799.9, "9999-12-31T23:59:59Z"},
      {253402300800.0, "invalid_timestamp"},
      {-62135596801.0, "invalid_timestamp"},
      {std::numeric_limits<double>::quiet_NaN(), "invalid_timestamp"},
      {std::numeric_limits<double>::infinity(), "invalid_timestamp"},
  };
  for (const auto& [seconds, expected] : cases) {
    SCOPED_TRACE(seconds);
    // Holds either the formatted time or the error message, so one expected column serves both
    // outcomes.
    std::string written;
    try {
      written = format_created_at(seconds);
    } catch (const core::ValueError& error) {
      written = error.what();
    }
    EXPECT_EQ(written, expected);
  }
}

// Asks at compile time whether a call with a T is well formed, without running it. A type that
// can't be passed makes the concept false and doesn't stop the build.
template <class T>
concept FormatsCreatedAt = requires(T seconds) {
  format_created_at(seconds);
};
static_assert(FormatsCreatedAt<double> && FormatsCreatedAt<long long> && FormatsCreatedAt<int>);
// A bool converts to double by itself, so without an overload that shuts it out, true would
// quietly be written as one second after the epoch.
static_assert(!FormatsCreatedAt<bool>, "a boolean is not a time");

class CapsuleTest : public ::testing::Test {
 protected:
  // Returns a complete set of valid arguments. The refusal tests spoil a copy of it, so the
  // message they see comes from their own change. It reads the members on each call, so a test
  // that edits ciphertext_ sees the edit in the next set.
  CapsuleArguments arguments() const {
    return CapsuleArguments{.authority = authority_,
                            .content_root = root_,
                            .ciphertext = ciphertext_,
                            .uak_seed = seed_,
                            .account_id = kAccount,
                            .account_key_id = kAccountKey,
                            .expected_generation = 0,
                            .recovery_revision = 2,
                            .blob_digest = blob_digest_,
                            .key_epoch = 3,
                            .created_at = kCreatedAt,
                            .created_by_device_id = kDevice};
  }

  const Authority authority_ = test_authority();
  const Bytes root_ = Bytes(32, std::byte{0x42});
  // Not const, because one test flips a bit in it. build_capsule needs only the authority's
  // ciphertext length, 256 bytes; these bytes are no real encryption of root_, and the capsule is
  // built all the same.
  Bytes ciphertext_ = counting(256);
  const Bytes seed_ = unhex(kUakSeedHex);
  // 64 lower-case hex digits standing for 32 bytes. Upper-case digits or a text of 63 characters
  // are refused.
  const std::string blob_digest_ = std::string(32, 'a') + std::string(32, 'b');
};

TEST_F(CapsuleTest, MatchesItsKnownAnswerByteForByte) {
  // Computed independently (Python hashlib, json.dumps with sort_keys and
  // (",", ":") separators, and the cryptography package's Ed25519) from the
  // same inputs, with the blob digest "ab" x 32.
  CapsuleArguments args = arguments();
  const std::string ab_digest = [] {
    std::string out;
    for (int i = 0; i < 32; ++i) out += "ab";
    return out;
  }();
  // This digest is 32 bytes of ab, which the capsule shows as the base64url text "q6ur...q6s" in
  // recovery_blob_digest and not as hex.
  args.blob_digest = ab_digest;
  const Value capsule = build_capsule(args);
  // Doubled braces stand for single ones in fmt; the one real placeholder takes the encoded
  // ciphertext. The members are in sorted order, as the canonical dump writes them, so the order
  // in which build_capsule adds them has no effect. Note that generation is 1 where
  // expected_generation is 0, and that the context digest appears twice, once inside the signed
  // descriptor.
  const std::string expected = fmt::format(
      R"({{"authorization":{{"consent_descriptor":{{"ciphertext_digest":"QK_y6dLYki5Hr9RkjmlnSXFYeF-9Hahw5xECZr-USIA",)"
      R"("context_digest":"YsSzMb2Cc2x7WufuWyBjKL0I-ngxh3Ze5kDdCZ9j4mM","v":1}},"consent_sig":)"
      R"("G8szuZRH2bFvjs8YFyxuaW8K5gAStbZNua_x3tvXmuTPKw9iqfDIt5d8uXOrHEfnFjPTqTWMDD63iKRd_VaiCQ",)"
      R"("kind":"member_consent"}},"ciphertext":"{}","ciphertext_length":256,"context":{{)"
      R"("account_id":"0190b2a4-7c3e-7d1a-9f00-0123456789ab","account_key_id":"0190b2a4-7c3e-7d1a-9f00-00000000cafe",)"
      R"("archive_scope":"whole_account_all_epochs","archive_scope_digest":"45u43c0gvlcn8tGf4qvyIulD2oM5cmcgyGrOovBZvrc",)"
      R"("authorized_case":null,"created_at":"2026-01-02T03:04:05Z",)"
      R"("created_by_device_id":"0190b2a4-7c3e-7d1a-9f00-0000000d0001","custodian_class":"elvarin_operator",)"
      R"("custodian_id":"operator","disclosure_version":"od3-doorman-2026-09-18","expected_generation":0,)"
      R"("generation":1,"key_epoch":3,"organization":null,)"
      R"("recovery_blob_digest":"q6urq6urq6urq6urq6urq6urq6urq6urq6urq6urq6s","recovery_revision":2}},)"
      R"("context_digest":"YsSzMb2Cc2x7WufuWyBjKL0I-ngxh3Ze5kDdCZ9j4mM","kid":"ra-2026.09",)"
      R"("recipient_key_id":"elvarin-operator:rk-1","root_kind":"content_root_uk_v1","suite":"RSA-OAEP-256","v":1}})",
      encode_base64url(ciphertext_));
  EXPECT_EQ(core::json::dump(capsule, core::json::canonical()), expected);
  EXPECT_EQ(ARCHIVE_SCOPE_DIGEST, "45u43c0gvlcn8tGf4qvyIulD2oM5cmcgyGrOovBZvrc");
}

// Rebuilds the signed message by hand: a fixed label, a zero byte, then the canonical descriptor,
// all hashed with SHA-256. The Ed25519 signature is made over the 32-byte digest, not over the
// text. The descriptor holds the digests of the ciphertext and the context, so one signature
// covers both.
TEST_F(CapsuleTest, TheConsentSignatureCoversTheDescriptorDigest) {
  const Value capsule = build_capsule(arguments());
  const Value& authorization = capsule["authorization"];
  const std::string descriptor = core::json::dump(authorization["consent_descriptor"], core::json::canonical());
  std::string signed_input = "elvarin/custody-consent/v1";
  // Added on its own because appending a C string stops at its first zero byte, so a separator
  // inside the label literal would be lost.
  signed_input.push_back('\0');
  signed_input += descriptor;
  const Bytes digest = sha256(std::as_bytes(std::span(signed_input.data(), signed_input.size())));
  const auto signature = decode_base64url(authorization["consent_sig"].get<std::string>());
  // ASSERT and not EXPECT, since the next line dereferences the decoded signature.
  ASSERT_TRUE(signature.has_value());
  EXPECT_TRUE(ed25519_verify(ed25519_public_key(seed_), digest, signature->bytes()));
  EXPECT_EQ(capsule["context"]["generation"], 1);
  EXPECT_EQ(capsule["context"]["expected_generation"], 0);
}

// Equal arguments give equal capsules because Ed25519 signatures are deterministic and the
// creation time is passed in, not read from a clock.
TEST_F(CapsuleTest, IsDeterministicAndBindsTheCiphertextButNotTheContext) {
  const Value first = build_capsule(arguments());
  EXPECT_EQ(build_capsule(arguments()), first);
  // Byte 100 holds 0x64 and becomes 0x65. One changed bit must reach the ciphertext digest, and
  // through it the descriptor and the signature, while the context, which has no ciphertext
  // member, stays the same.
  ciphertext_[100] ^= std::byte{1};
  const Value altered = build_capsule(arguments());
  const auto& consent = [](const Value& capsule) -> const Value& { return capsule["authorization"]; };
  EXPECT_EQ(altered["context_digest"], first["context_digest"]);
  EXPECT_EQ(altered["context"], first["context"]);
  EXPECT_NE(consent(altered)["consent_descriptor"]["ciphertext_digest"],
            consent(first)["consent_descriptor"]["ciphertext_digest"]);
  EXPECT_NE(consent(altered)["consent_descriptor"], consent(first)["consent_descriptor"]);
  EXPECT_NE(consent(altered)["consent_sig"], consent(first)["consent_sig"]);
}

TEST_F(CapsuleTest, RefusesEachBadArgumentWithItsMessage) {
  const Bytes short_key(31);
  const Bytes long_key(33);
  const Bytes short_ciphertext(255);
  const std::string long_id(129, 'a');
  // Each row names the message for its fault. The row with both a long key and a bad time fixes
  // the order: the key length is reported first. The time must have the T, whole seconds and a
  // final Z, so an offset of +00:00 is refused although it means the same instant. Identifiers
  // must start with something other than an underscore, stay under 129 characters and hold no
  // newline or non-ASCII letter.
  const std::vector<std::pair<std::function<void(CapsuleArguments&)>, std::string_view>> cases = {
      {[&](CapsuleArguments& a) { a.content_root = short_key; }, "invalid_key_length"},
      {[&](CapsuleArguments& a) { a.uak_seed = long_key; }, "invalid_key_length"},
      {[&](CapsuleArguments& a) {
         a.uak_seed = long_key;
         a.created_at = "yesterday";
       },
       "invalid_key_length"},
      {[&](CapsuleArguments& a) { a.ciphertext = short_ciphertext; }, "key_size"},
      {[](CapsuleArguments& a) { a.expected_generation = -1; }, "invalid_integer"},
      // Its successor would not fit the context's "generation".
      {[](CapsuleArguments& a) { a.expected_generation = std::numeric_limits<std::int64_t>::max(); },
       "invalid_integer"},
      {[](CapsuleArguments& a) { a.recovery_revision = 0; }, "invalid_integer"},
      {[](CapsuleArguments& a) { a.key_epoch = 0; }, "invalid_integer"},
      {[](CapsuleArguments& a) { a.account_id = ""; }, "invalid_identifier"},
      {[](CapsuleArguments& a) { a.account_id = "_acct"; }, "invalid_identifier"},
      {[&](CapsuleArguments& a) { a.account_key_id = long_id; }, "invalid_identifier"},
      {[](CapsuleArguments& a) { a.account_key_id = "key\xc3\xa9"; }, "invalid_identifier"},
      {[](CapsuleArguments& a) { a.created_by_device_id = "device\n1"; }, "invalid_identifier"},
      {[](CapsuleArguments& a) { a.created_at = "2026-01-02T03:04:05+00:00"; }, "invalid_timestamp"},
      {[](CapsuleArguments& a) { a.created_at = "2026-01-02T03:04:05.000Z"; }, "invalid_timestamp"},
      {[](CapsuleArguments& a) { a.created_at = "2026-01-02 03:04:05Z"; }, "invalid_timestamp"},
      {[](CapsuleArguments& a) { a.blob_digest = std::string_view("AB").substr(0, 0); }, "invalid_blob_digest"},
      {[&](CapsuleArguments& a) { a.blob_digest = std::string_view(blob_digest_).substr(1); }, "invalid_blob_digest"},
  };
  // The length is right, so the letter case is the only thing that can be refused.
  const std::string upper_digest(64, 'A');
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(i);
    CapsuleArguments args = arguments();
    cases[i].first(args);
    EXPECT_EQ(refusal_of<core::ValueError>([&] { build_capsule(args); }), cases[i].second);
  }
  CapsuleArguments upper = arguments();
  upper.blob_digest = upper_digest;
  EXPECT_EQ(refusal_of<core::ValueError>([&] { build_capsule(upper); }), "invalid_blob_digest");
  // The largest generation that still has a successor: one below the 64-bit maximum is accepted,
  // and the context then holds the maximum itself.
  CapsuleArguments last = arguments();
  last.expected_generation = std::numeric_limits<std::int64_t>::max() - 1;
  EXPECT_EQ(build_capsule(last)["context"]["generation"], std::numeric_limits<std::int64_t>::max());
}

TEST_F(CapsuleTest, TheOptInBodyCarriesTheOneCapsule) {
  const Value capsule = build_capsule(arguments());
  const Value body =
      build_opt_in_body(capsule, {.expected_generation = 0, .recovery_revision = 2, .blob_digest = blob_digest_});
  // Callers give the digest as 64 hex digits, but the body carries the same 32 bytes as base64url.
  const std::string digest_b64 = encode_base64url(unhex(blob_digest_));
  const Value expected = {{"expected_generation", 0},
                          {"recovery_revision", 2},
                          {"recovery_blob_digest", digest_b64},
                          {"consent_version", "od3-doorman-2026-09-18"},
                          {"recipients", Value::array({capsule})}};
  EXPECT_EQ(body, expected);
  // The body checks its own numbers and digest. The capsule passed in these three calls is a good
  // one, so each refusal comes from the second argument alone.
  EXPECT_EQ(refusal_of<core::ValueError>([&] {
              build_opt_in_body(capsule,
                                {.expected_generation = -1, .recovery_revision = 2, .blob_digest = blob_digest_});
            }),
            "invalid_integer");
  EXPECT_EQ(refusal_of<core::ValueError>([&] {
              build_opt_in_body(capsule,
                                {.expected_generation = 0, .recovery_revision = 0, .blob_digest = blob_digest_});
            }),
            "invalid_integer");
  // "ab" is proper hex but stands for one byte, not 32.
  EXPECT_EQ(refusal_of<core::ValueError>([&] {
              build_opt_in_body(capsule, {.expected_generation = 0, .recovery_revision = 2, .blob_digest = "ab"});
            }),
            "invalid_blob_digest");
}

// A recovery blob of the current shape; its digest is what custody captured.
Value sample_blob(std::int64_t revision) {
  // The lengths are those of a real blob, 12 bytes of nonce and 81 of ciphertext, but nothing is
  // encrypted: the digest only needs the right shape. The revision is part of the digest, so
  // sample_blob(2) and sample_blob(3) have different ones.
  return Value{
      {"v", 2}, {"nonce", encode_base64url(counting(12))}, {"ct", encode_base64url(counting(81))}, {"rrev", revision}};
}

TEST(CapsulePreconditionsTest, ReturnsTheAgreedKeyRevisionAndEpoch) {
  const Value record = {{"key_id", std::string(kAccountKey)},
                        {"recovery_revision", 2},
                        {"wrapped_private_key", sample_blob(2)},
                        {"key_epoch", 4}};
  const std::string digest = recovery_blob_digest(sample_blob(2));
  // The key id, the revision and the blob digest are known on both sides and must agree. The
  // epoch, 4, comes from the server record alone, as no local argument carries one.
  const CapsulePreconditions agreed = check_capsule_preconditions(
      {.server_record = record, .local_key_id = kAccountKey, .captured_revision = 2, .captured_blob_digest = digest});
  EXPECT_EQ(agreed.key_id, kAccountKey);
  EXPECT_EQ(agreed.recovery_revision, 2);
  EXPECT_EQ(agreed.key_epoch, 4);
}

TEST(CapsulePreconditionsTest, RefusesEachDisagreementWithItsReason) {
  const std::string digest = recovery_blob_digest(sample_blob(2));
  struct Case {
    std::string_view name;
    std::function<void(Value&, CapsulePreconditionArguments&)> change;
    std::string_view reason;
  };
  // Static, so the captureless lambdas below can name them and the characters stay valid for as
  // long as a case refers to them.
  static const std::string kUpper(64, 'A');
  static const std::string kOther(64, '0');
  const std::vector<Case> cases = {
      {"no local key id", [](Value&, CapsulePreconditionArguments& a) { a.local_key_id = ""; }, "no_local_custody"},
      {"no captured revision", [](Value&, CapsulePreconditionArguments& a) { a.captured_revision.reset(); },
       "no_local_custody"},
      {"captured digest uppercase", [](Value&, CapsulePreconditionArguments& a) { a.captured_blob_digest = kUpper; },
       "no_local_custody"},
      {"record not an object", [](Value& r, CapsulePreconditionArguments&) { r = Value::array(); }, "key_mismatch"},
      {"another key id", [](Value& r, CapsulePreconditionArguments&) { r["key_id"] = "other"; }, "key_mismatch"},
      {"no key id", [](Value& r, CapsulePreconditionArguments&) { r.erase("key_id"); }, "key_mismatch"},
      {"server at revision 3, capture at 2",
       [](Value& r, CapsulePreconditionArguments&) { r["recovery_revision"] = 3; }, "revision_mismatch"},
      {"revision as text", [](Value& r, CapsulePreconditionArguments&) { r["recovery_revision"] = "2"; },
       "revision_mismatch"},
      {"revision 2.0", [](Value& r, CapsulePreconditionArguments&) { r["recovery_revision"] = 2.0; },
       "revision_mismatch"},
      {"both at revision 0",
       [](Value& r, CapsulePreconditionArguments& a) {
         // Both sides agree here, and the pair is still refused: a revision has to be at least 1,
         // so agreement alone isn't enough.
         r["recovery_revision"] = 0;
         a.captured_revision = 0;
       },
       "revision_mismatch"},
      {"no blob", [](Value& r, CapsulePreconditionArguments&) { r.erase("wrapped_private_key"); },
       "blob_digest_mismatch"},
      {"an unreadable blob", [](Value& r, CapsulePreconditionArguments&) { r["wrapped_private_key"]["v"] = 3; },
       "blob_digest_mismatch"},
      {"another blob", [](Value& r, CapsulePreconditionArguments&) { r["wrapped_private_key"] = sample_blob(3); },
       "blob_digest_mismatch"},
      {"another captured digest", [](Value&, CapsulePreconditionArguments& a) { a.captured_blob_digest = kOther; },
       "blob_digest_mismatch"},
      {"no key epoch", [](Value& r, CapsulePreconditionArguments&) { r.erase("key_epoch"); }, "missing_key_epoch"},
      {"key epoch 0", [](Value& r, CapsulePreconditionArguments&) { r["key_epoch"] = 0; }, "missing_key_epoch"},
      {"key epoch true", [](Value& r, CapsulePreconditionArguments&) { r["key_epoch"] = true; }, "missing_key_epoch"},
      {"key epoch 1.0", [](Value& r, CapsulePreconditionArguments&) { r["key_epoch"] = 1.0; }, "missing_key_epoch"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Value record = {{"key_id", std::string(kAccountKey)},
                    {"recovery_revision", 2},
                    {"wrapped_private_key", sample_blob(2)},
                    {"key_epoch", 4}};
    // Built before change runs, so edits to record reach the check only because server_record
    // refers to it. The record must therefore stay alive until the check is done.
    CapsulePreconditionArguments arguments{
        .server_record = record, .local_key_id = kAccountKey, .captured_revision = 2, .captured_blob_digest = digest};
    c.change(record, arguments);
    EXPECT_EQ(refusal_of<CapsulePreconditionError>([&] { check_capsule_preconditions(arguments); }), c.reason);
  }
}

}  // namespace
}  // namespace elvarin::crypto
