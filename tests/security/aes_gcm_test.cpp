// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "security/aes_gcm.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <optional>
#include <string>
#include <vector>

#include "core/error.h"
#include "security/secure_random.h"

namespace elvarin::security {
namespace {

std::vector<std::byte> from_hex(std::string_view hex) {
  std::vector<std::byte> out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    out.push_back(static_cast<std::byte>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
  }
  return out;
}

struct KnownAnswer {
  const char* name;
  std::string_view key, nonce, plaintext, associated_data, ciphertext, tag;
};

// McGrew and Viega, "The Galois/Counter Mode of Operation", test cases 13,
// 14 and 16 (the AES-256 ones with a 96-bit IV).
const KnownAnswer kKnownAnswers[] = {
    {"EmptyPlaintext", "0000000000000000000000000000000000000000000000000000000000000000", "000000000000000000000000",
     "", "", "", "530f8afbc74536b9a963b4f1c4cb738b"},
    {"OneZeroBlock", "0000000000000000000000000000000000000000000000000000000000000000", "000000000000000000000000",
     "00000000000000000000000000000000", "", "cea7403d4d606b6e074ec5d3baf39d18", "d0d1c8a799996bf0265b98b5d48ab919"},
    {"WithAssociatedData", "feffe9928665731c6d6a8f9467308308feffe9928665731c6d6a8f9467308308",
     "cafebabefacedbaddecaf888",
     "d9313225f88406e5a55909c5aff5269a86a7a9531534f7da2e4c303d8a318a721c3c0c95956809532fcf0e2449a6b525b16aedf5aa0de657"
     "ba637b39",
     "\xfe\xed\xfa\xce\xde\xad\xbe\xef\xfe\xed\xfa\xce\xde\xad\xbe\xef\xab\xad\xda\xd2",
     "522dc1f099567d07f47f37a32a84427d643a8cdcbfe5c0c97598a2bd2555d1aa8cb08e48590dbb3da7b08b1056828838c5f61e6393ba7a0a"
     "bcc9f662",
     "76fc6ece0f4e1768cddf8853bb2d551b"},
};

TEST(AesGcmTest, SealsAndOpensThePublishedVectors) {
  for (const KnownAnswer& vector : kKnownAnswers) {
    SCOPED_TRACE(vector.name);
    const auto key = from_hex(vector.key);
    const auto nonce = from_hex(vector.nonce);
    const auto plaintext = from_hex(vector.plaintext);
    std::vector<std::byte> expected = from_hex(vector.ciphertext);
    const auto tag = from_hex(vector.tag);
    expected.insert(expected.end(), tag.begin(), tag.end());

    EXPECT_EQ(aes_gcm_seal(key, nonce, vector.associated_data, plaintext), expected);
    std::vector<std::byte> into(expected.size());
    aes_gcm_seal_into(key, nonce, vector.associated_data, plaintext, into);
    EXPECT_EQ(into, expected);

    const auto opened = aes_gcm_open(key, nonce, vector.associated_data, expected);
    ASSERT_TRUE(opened);
    EXPECT_TRUE(std::ranges::equal(opened->bytes(), plaintext));
  }
}

class AesGcmTamperTest : public ::testing::Test {
 protected:
  const SecureBytes key = random_secret(kAesGcmKeyBytes);
  const std::vector<std::byte> nonce = random_bytes(kAesGcmNonceBytes);
  const std::vector<std::byte> sealed =
      aes_gcm_seal(key.bytes(), nonce, "row-1", std::string_view("{\"title\": \"x\"}"));
};

TEST_F(AesGcmTamperTest, EveryFlippedBitIsRefusedAndLeavesNoPlaintext) {
  ASSERT_EQ(aes_gcm_open(key.bytes(), nonce, "row-1", sealed)->text(), "{\"title\": \"x\"}");
  for (std::size_t bit = 0; bit < sealed.size() * 8; ++bit) {
    auto tampered = sealed;
    tampered[bit / 8] ^= std::byte{static_cast<unsigned char>(1u << (bit % 8))};
    EXPECT_FALSE(aes_gcm_open(key.bytes(), nonce, "row-1", tampered)) << bit;
    std::vector<std::byte> plain(sealed.size() - kAesGcmTagBytes, std::byte{0x5a});
    EXPECT_FALSE(aes_gcm_open_into(key.bytes(), nonce, "row-1", tampered, plain)) << bit;
    EXPECT_TRUE(std::ranges::all_of(plain, [](std::byte b) { return b == std::byte{0}; })) << bit;
  }
}

TEST_F(AesGcmTamperTest, AnotherContextDoesNotAuthenticate) {
  const SecureBytes other_key = random_secret(kAesGcmKeyBytes);
  EXPECT_FALSE(aes_gcm_open(key.bytes(), nonce, "row-2", sealed));
  EXPECT_FALSE(aes_gcm_open(key.bytes(), nonce, "", sealed));
  EXPECT_FALSE(aes_gcm_open(other_key.bytes(), nonce, "row-1", sealed));
  EXPECT_FALSE(aes_gcm_open(key.bytes(), random_bytes(kAesGcmNonceBytes), "row-1", sealed));
  EXPECT_FALSE(aes_gcm_open(key.bytes(), nonce, "row-1", std::span(sealed).first(kAesGcmTagBytes - 1)));
  EXPECT_FALSE(aes_gcm_open(key.bytes(), std::vector<std::byte>(8), "row-1", sealed));
}

TEST_F(AesGcmTamperTest, MisusedArgumentsAreValueErrors) {
  const std::vector<std::byte> short_key(16);
  const std::vector<std::byte> plaintext(4);
  std::vector<std::byte> out(plaintext.size() + kAesGcmTagBytes);
  EXPECT_THROW(aes_gcm_seal(short_key, nonce, "", plaintext), core::ValueError);
  EXPECT_THROW(aes_gcm_open(short_key, nonce, "row-1", sealed), core::ValueError);
  EXPECT_THROW(aes_gcm_seal(key.bytes(), std::vector<std::byte>(8), "", plaintext), core::ValueError);
  EXPECT_THROW(aes_gcm_seal_into(key.bytes(), nonce, "", plaintext, std::span(out).first(out.size() - 1)),
               core::ValueError);
  std::vector<std::byte> plain(sealed.size() - kAesGcmTagBytes + 1);
  EXPECT_THROW((void)aes_gcm_open_into(key.bytes(), nonce, "row-1", sealed, plain), core::ValueError);
}

// One value through the pieces: sealed from `plaintext` in pieces of
// `piece` bytes (the last may be shorter), then the ciphertext and tag.
std::vector<std::byte> sealed_in_pieces(std::span<const std::byte> key, std::span<const std::byte> nonce,
                                        std::string_view aad, std::span<const std::byte> plaintext, std::size_t piece) {
  AesGcmPieces cipher(AesGcmPieces::Direction::kSeal, key, nonce, aad);
  std::vector<std::byte> sealed(plaintext.size() + kAesGcmTagBytes);
  for (std::size_t at = 0; at < plaintext.size(); at += piece) {
    const std::size_t take = std::min(piece, plaintext.size() - at);
    cipher.update(plaintext.subspan(at, take), std::span(sealed).subspan(at, take));
  }
  cipher.seal_tag(std::span(sealed).last<kAesGcmTagBytes>());
  return sealed;
}

// Opens `sealed` in pieces over its own bytes; the plaintext when it
// authenticates.
std::optional<std::vector<std::byte>> opened_in_pieces(std::span<const std::byte> key, std::span<const std::byte> nonce,
                                                       std::string_view aad, std::vector<std::byte> sealed,
                                                       std::size_t piece) {
  AesGcmPieces cipher(AesGcmPieces::Direction::kOpen, key, nonce, aad);
  const std::size_t body = sealed.size() - kAesGcmTagBytes;
  for (std::size_t at = 0; at < body; at += piece) {
    const std::span<std::byte> part = std::span(sealed).subspan(at, std::min(piece, body - at));
    cipher.update(part, part);
  }
  if (!cipher.open_tag(std::span(sealed).last<kAesGcmTagBytes>())) return std::nullopt;
  sealed.resize(body);
  return sealed;
}

TEST_F(AesGcmTamperTest, PiecesMakeAndOpenTheOneCallValue) {
  for (const std::size_t size : {std::size_t{0}, std::size_t{1}, std::size_t{4099}}) {
    const std::vector<std::byte> plaintext = random_bytes(size);
    const std::vector<std::byte> whole = aes_gcm_seal(key.bytes(), nonce, "row-1", plaintext);
    for (const std::size_t piece :
         {std::size_t{1}, std::size_t{15}, std::size_t{16}, std::size_t{17}, std::size_t{1000}, std::size_t{8192}}) {
      SCOPED_TRACE(testing::Message() << size << " in pieces of " << piece);
      EXPECT_EQ(sealed_in_pieces(key.bytes(), nonce, "row-1", plaintext, piece), whole);
      EXPECT_EQ(opened_in_pieces(key.bytes(), nonce, "row-1", whole, piece), plaintext);
      // Tampering is found at the tag, whatever the pieces.
      std::vector<std::byte> tampered = whole;
      tampered[size / 2] ^= std::byte{0x01};
      EXPECT_FALSE(opened_in_pieces(key.bytes(), nonce, "row-1", tampered, piece));
      EXPECT_FALSE(opened_in_pieces(key.bytes(), nonce, "row-2", whole, piece));
    }
  }
}

TEST_F(AesGcmTamperTest, MisusedPiecesAreValueErrors) {
  const std::vector<std::byte> short_key(16);
  EXPECT_THROW(AesGcmPieces(AesGcmPieces::Direction::kSeal, short_key, nonce, ""), core::ValueError);
  EXPECT_THROW(AesGcmPieces(AesGcmPieces::Direction::kOpen, key.bytes(), std::vector<std::byte>(8), ""),
               core::ValueError);
  AesGcmPieces seal(AesGcmPieces::Direction::kSeal, key.bytes(), nonce, "");
  std::vector<std::byte> in(4);
  std::vector<std::byte> out(3);
  EXPECT_THROW(seal.update(in, out), core::ValueError);
  std::array<std::byte, kAesGcmTagBytes> tag{};
  EXPECT_THROW((void)seal.open_tag(tag), core::ValueError);
  AesGcmPieces open(AesGcmPieces::Direction::kOpen, key.bytes(), nonce, "");
  EXPECT_THROW(open.seal_tag(tag), core::ValueError);
}

}  // namespace
}  // namespace elvarin::security
