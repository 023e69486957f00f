// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "crypto/ed25519.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"

namespace elvarin::crypto {
namespace {

// Checks Ed25519 key derivation, signing and verification against published vectors, then makes
// sure that altered or misshapen input is refused. The vectors are kept as hexadecimal text and
// turned into bytes by this helper, which gives no bytes for empty text and ignores an odd last
// digit. Verification answers false to bad input, while signing throws on a seed of the wrong
// length.
std::vector<std::byte> unhex(std::string_view hex) {
  std::vector<std::byte> out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    out.push_back(static_cast<std::byte>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
  }
  return out;
}

// All values but the name are hexadecimal: a 32-byte secret seed, a 32-byte public key, a message
// that may be empty, and a 64-byte signature. The views point at string literals, which live as
// long as the program.
struct Vector {
  std::string_view name;
  std::string_view secret;
  std::string_view public_key;
  std::string_view message;
  std::string_view signature;
};

// RFC 8032 section 7.1: TEST 1, TEST 2, TEST 3 and TEST SHA(abc).
constexpr Vector kRfc8032[] = {
    {"TEST 1", "9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60",
     "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a", "",
     "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e06522490155"
     "5fb8821590a33bacc61e39701cf9b46bd25bf5f0595bbe24655141438e7a100b"},
    {"TEST 2", "4ccd089b28ff96da9db6c346ec114e0f5b8a319f35aba624da8cf6ed4fb8a6fb",
     "3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c", "72",
     "92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da"
     "085ac1e43e15996e458f3613d0f11d8c387b2eaeb4302aeeb00d291612bb0c00"},
    {"TEST 3", "c5aa8df43f9f837bedb7442f31dcb7b166d38535076f094b85ce3a2e0b4458f7",
     "fc51cd8e6218a1a38da47ed00230f0580816ed13ba3303ac5deb911548908025", "af82",
     "6291d657deec24024827e69c3abe01a30ce548a284743a445e3680d7db5ac3ac"
     "18ff9b538d16f290ae67f760984dc6594a7c15e9716ed28dc027beceea1ec40a"},
    {"TEST SHA(abc)", "833fe62409237b9d62ec77587520911e9a759cec1d19755b7da901b96dca3d42",
     "ec172b93ad5e563bf4932c70e1245034c35467ef2efd4d64ebf819683467e2bf",
     "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a"
     "2192992a274fc1a836ba3c23a3feebbd454d4423643ce80e2a9ac94fa54ca49f",
     "dc2a4459e7369633a52b1bf277839a00201009a3efbf3ecb69bea2186c26b589"
     "09351fc9ac90b3ecfdfbc7c66431e0303dca179c138ac17ad9bef1177331a704"},
};

TEST(Ed25519Test, MatchesTheRfc8032Vectors) {
  for (const Vector& vector : kRfc8032) {
    // Adds the vector's name to any failure in this round, since the checks themselves print only
    // bytes.
    SCOPED_TRACE(vector.name);
    const auto secret = unhex(vector.secret);
    const auto expected_public = unhex(vector.public_key);
    const auto message = unhex(vector.message);
    const auto expected_signature = unhex(vector.signature);
    const Ed25519PublicKey public_key = ed25519_public_key(secret);
    EXPECT_EQ(std::vector<std::byte>(public_key.begin(), public_key.end()), expected_public);
    // Ed25519 takes no random input when signing, so the same seed and message must give exactly
    // the published signature.
    const Ed25519Signature signature = ed25519_sign(secret, message);
    EXPECT_EQ(std::vector<std::byte>(signature.begin(), signature.end()), expected_signature);
    // Uses the published key and signature instead of the ones just computed, so a matching
    // mistake in derivation and signing could not hide one here.
    EXPECT_TRUE(ed25519_verify(expected_public, message, expected_signature));
  }
}

TEST(Ed25519Test, RefusesEveryAlteredBitAndEveryWrongShape) {
  // TEST 3 has a two-byte message. With the empty message of TEST 1, the loop over message bits
  // would run zero times and prove nothing.
  const Vector& vector = kRfc8032[2];
  const auto public_key = unhex(vector.public_key);
  const auto message = unhex(vector.message);
  const auto signature = unhex(vector.signature);
  for (std::size_t bit = 0; bit < signature.size() * 8; ++bit) {
    // A fresh copy each round, so exactly one bit differs from the valid signature. Bit 10, for
    // example, is byte 1 with mask 4.
    auto altered = signature;
    altered[bit / 8] ^= static_cast<std::byte>(1u << (bit % 8));
    EXPECT_FALSE(ed25519_verify(public_key, message, altered)) << "signature bit " << bit;
  }
  for (std::size_t bit = 0; bit < message.size() * 8; ++bit) {
    auto altered = message;
    altered[bit / 8] ^= static_cast<std::byte>(1u << (bit % 8));
    EXPECT_FALSE(ed25519_verify(public_key, altered, signature)) << "message bit " << bit;
  }
  // The key of TEST 2 is well formed, so this refusal comes from the mismatch and not from the
  // shape of the key.
  EXPECT_FALSE(ed25519_verify(unhex(kRfc8032[1].public_key), message, signature)) << "another key";
  // One byte short, for the key here and the signature below: the length is checked and the answer
  // is false, not an exception.
  EXPECT_FALSE(ed25519_verify(std::span(public_key).first(31), message, signature));
  EXPECT_FALSE(ed25519_verify(public_key, message, std::span(signature).first(63)));
}

TEST(Ed25519Test, RefusesASeedOfAnotherLength) {
  const std::vector<std::byte> short_seed(31);
  // Lengths on both sides of the required 32, so neither truncating nor padding the seed would
  // pass.
  const std::vector<std::byte> long_seed(33);
  for (const auto* seed : {&short_seed, &long_seed}) {
    try {
      ed25519_sign(*seed, {});
      // Reached only if signing did not throw, which must count as a failure.
      ADD_FAILURE() << "signed with a " << seed->size() << "-byte seed";
    } catch (const core::ValueError& error) {
      // The text is a fixed code, compared in full, so rewording it breaks this test.
      EXPECT_STREQ(error.what(), "invalid_key_length");
    }
  }
}

}  // namespace
}  // namespace elvarin::crypto
