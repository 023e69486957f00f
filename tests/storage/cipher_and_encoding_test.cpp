// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include <gtest/gtest.h>

#include "storage/aes_gcm.h"
#include "storage/encoding.h"

namespace elvarin::storage {
namespace {

TEST(GcmTest, EveryFlippedBitFailsAuthentication) {
  const security::SecureBytes key = random_secret(32);
  const auto nonce = random_bytes(12);
  const auto sealed = gcm_seal(key.bytes(), nonce, "row-1", "{\"title\": \"x\"}");
  EXPECT_EQ(gcm_open(key.bytes(), nonce, "row-1", sealed).text(), "{\"title\": \"x\"}");
  for (std::size_t bit = 0; bit < sealed.size() * 8; ++bit) {
    auto tampered = sealed;
    tampered[bit / 8] ^= std::byte{static_cast<unsigned char>(1u << (bit % 8))};
    EXPECT_THROW(gcm_open(key.bytes(), nonce, "row-1", tampered), AuthenticationError) << bit;
  }
  EXPECT_THROW(gcm_open(key.bytes(), nonce, "row-2", sealed), AuthenticationError);
  EXPECT_THROW(gcm_open(key.bytes(), random_bytes(12), "row-1", sealed), AuthenticationError);
  EXPECT_THROW(gcm_open(key.bytes(), nonce, "row-1", std::span(sealed).first(15)), AuthenticationError);
  EXPECT_THROW(gcm_open(key.bytes(), std::vector<std::byte>(8), "row-1", sealed), AuthenticationError);
}

TEST(EncodingTest, Base64IsStrictAndShaIsStandard) {
  const std::vector<std::byte> bytes{std::byte{0xfb}, std::byte{0xff}};
  EXPECT_EQ(base64_encode(bytes), "+/8=");
  ASSERT_TRUE(base64_decode_strict("+/8="));
  EXPECT_EQ(base64_decode_strict("+/8=")->size(), 2u);
  for (std::string_view bad : {"+/8", "-_8=", "+/=8", "+/8=\n", " +/8=", "+==="}) {
    EXPECT_FALSE(base64_decode_strict(bad)) << bad;
  }
  EXPECT_EQ(sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");  // FIPS 180-2
}

}  // namespace
}  // namespace elvarin::storage
