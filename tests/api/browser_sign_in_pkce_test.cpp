// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include <gtest/gtest.h>

#include <array>
#include <string>

#include "api/browser_sign_in/pkce.h"

namespace elvarin::api {
namespace {

// RFC 7636 appendix B: the 32 octets, the verifier they encode and its S256 challenge.
constexpr std::array<unsigned char, 32> kRfc7636Octets = {116, 24,  223, 180, 151, 153, 224, 37,  79,  250, 96,
                                                          125, 216, 173, 187, 186, 22,  212, 37,  77,  105, 214,
                                                          191, 240, 91,  88,  5,   88,  83,  132, 141, 121};
constexpr std::string_view kRfc7636Verifier = "dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk";
constexpr std::string_view kRfc7636Challenge = "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM";

TEST(PkceTest, MatchesTheRfc7636AppendixBVector) {
  const std::string octets(reinterpret_cast<const char*>(kRfc7636Octets.data()), kRfc7636Octets.size());
  EXPECT_EQ(base64url_unpadded(octets), kRfc7636Verifier);
  EXPECT_EQ(pkce_challenge(kRfc7636Verifier), kRfc7636Challenge);
}

TEST(PkceTest, Base64urlUsesTheUrlAlphabetWithoutPadding) {
  // RFC 4648 section 10 vectors with the padding dropped, and the two
  // characters that differ from standard base64.
  const struct {
    std::string bytes;
    const char* encoded;
  } cases[] = {
      {"", ""},
      {"f", "Zg"},
      {"fo", "Zm8"},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg"},
      {"fooba", "Zm9vYmE"},
      {"foobar", "Zm9vYmFy"},
      {"\xfb\xff", "-_8"},
      {std::string("\0\0\0", 3), "AAAA"},
  };
  for (const auto& c : cases) EXPECT_EQ(base64url_unpadded(c.bytes), c.encoded) << c.encoded;
}

TEST(PkceTest, GeneratesFreshPairsOfFortyThreeUrlSafeCharacters) {
  const PKCEPair first = PKCEPair::generate();
  const PKCEPair second = PKCEPair::generate();
  for (const PKCEPair* pair : {&first, &second}) {
    EXPECT_EQ(pair->verifier.size(), 43u);
    EXPECT_EQ(pair->challenge.size(), 43u);
    EXPECT_EQ(pair->verifier.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
              std::string::npos);
    EXPECT_EQ(pair->challenge, pkce_challenge(pair->verifier));
  }
  EXPECT_NE(first.verifier, second.verifier);
}

}  // namespace
}  // namespace elvarin::api
