// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "crypto/base64url.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace elvarin::crypto {
namespace {

std::string text_of(const security::SecureBytes& bytes) { return std::string(bytes.text()); }

TEST(Base64UrlTest, RoundTripsEveryLengthAndByteValue) {
  std::string bytes;
  for (int i = 0; i < 70; ++i) {
    const std::string encoded = encode_base64url(bytes);
    EXPECT_EQ(encoded.size(), base64url_length(bytes.size()));
    EXPECT_EQ(encoded.find('='), std::string::npos);
    const auto decoded = decode_base64url(encoded);
    ASSERT_TRUE(decoded.has_value()) << encoded;
    EXPECT_EQ(text_of(*decoded), bytes);
    EXPECT_EQ(encode_base64url_secret(std::as_bytes(std::span(bytes.data(), bytes.size()))).text(), encoded);
    bytes.push_back(static_cast<char>(i * 37 + 250));
  }
}

TEST(Base64UrlTest, UsesTheUrlSafeAlphabet) {
  EXPECT_EQ(encode_base64url(std::string("\xfb\xff\xbf", 3)), "-_-_");
  EXPECT_EQ(encode_base64url(std::string("f")), "Zg");
  EXPECT_EQ(encode_base64url(std::string("fo")), "Zm8");
  EXPECT_EQ(encode_base64url(std::string("foo")), "Zm9v");
}

TEST(Base64UrlTest, RefusesAnythingButCanonicalUnpaddedText) {
  const std::vector<std::string> refused = {
      "A",              // one character carries no whole byte
      "AAAAA",          // nor does a length 1 modulo 4
      "Zh",             // leftover bits set in the last character
      "Zm9",            // canonical is "Zm8"
      "Zg==",           // padding
      "Zg=",   "+/8A",  // the standard alphabet
      "Zm 9v", "Zm9v\n", std::string("Zm\0v", 4), "Zm9\xc3\xa9",
  };
  for (const std::string& text : refused) EXPECT_FALSE(decode_base64url(text).has_value()) << text;
  const auto empty = decode_base64url("");
  ASSERT_TRUE(empty.has_value());
  EXPECT_TRUE(empty->empty());
}

}  // namespace
}  // namespace elvarin::crypto
