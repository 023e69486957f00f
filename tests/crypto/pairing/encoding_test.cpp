// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "crypto/pairing/encoding.h"

#include <gtest/gtest.h>

#include "pairing_fixtures.h"

namespace elvarin::crypto::pairing {
namespace {

using testing::failure_of;

TEST(PairingEncoding, LabelsCarryTheNameAndAZeroByte) {
  const std::vector<std::pair<std::string, std::size_t>> names = {
      {"transcript", 30}, {"commit", 26},     {"fingerprint", 31}, {"code", 24},
      {"approval", 28},   {"relay-auth", 30}, {"ack", 23}};
  for (const auto& [name, size] : names) {
    const Bytes bytes = label(name);
    EXPECT_EQ(bytes.size(), size) << name;
    const std::string expected = "elvarin/pairing-" + name + "/v1";
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size() - 1), expected);
    EXPECT_EQ(bytes.back(), std::byte{0});
  }
}

struct Base64Case {
  std::string text;
  std::optional<std::size_t> size;
  std::optional<PairingFailure> failure;
};

TEST(PairingEncoding, Base64urlHasOneAcceptedSpellingPerValue) {
  const std::vector<Base64Case> cases = {
      {"AQ", std::nullopt, std::nullopt},
      {"", std::nullopt, std::nullopt},
      {"AQ==", std::nullopt, PairingFailure::MALFORMED},
      {"A+8", std::nullopt, PairingFailure::MALFORMED},
      {"A/8", std::nullopt, PairingFailure::MALFORMED},
      {"AAAAA", std::nullopt, PairingFailure::MALFORMED},
      {"AR", std::nullopt, PairingFailure::MALFORMED},
      {"AAB", std::nullopt, PairingFailure::MALFORMED},
      {"AAE", std::nullopt, std::nullopt},
      {"A Q", std::nullopt, PairingFailure::MALFORMED},
      {std::string(22, 'A'), 16, std::nullopt},
      {std::string(21, 'A') + "R", 16, PairingFailure::MALFORMED},
      {std::string(21, 'A') + "Q", 16, std::nullopt},
      {std::string(24, 'A'), 16, PairingFailure::BAD_LENGTH},
      {std::string(43, 'A'), 32, std::nullopt},
      {std::string(42, 'A'), 32, PairingFailure::BAD_LENGTH},
      {std::string(86, 'A'), 64, std::nullopt},
      {std::string(87, 'A'), 64, PairingFailure::BAD_LENGTH},
  };
  for (const Base64Case& c : cases) {
    if (c.failure) {
      EXPECT_EQ(failure_of([&] { (void)decode_base64url(c.text, c.size); }), c.failure) << c.text;
    } else {
      const Bytes decoded = decode_base64url(c.text, c.size);
      EXPECT_EQ(encode_base64url(decoded), c.text);
    }
  }
  EXPECT_EQ(decode_base64url("AQ"), Bytes{std::byte{1}});
}

TEST(PairingEncoding, IdentifiersAreVersion7InCanonicalForm) {
  const UuidBytes bytes = uuid7_bytes(testing::kAccount);
  EXPECT_EQ(testing::hex_of(bytes), "01890a5dac96774bbcceb302099a8057");
  EXPECT_EQ(uuid7_text(bytes), testing::kAccount);
  for (const std::string bad : {"01890A5D-AC96-774B-BCCE-B302099A8057", "{01890a5d-ac96-774b-bcce-b302099a8057}",
                                "01890a5d-ac96-474b-bcce-b302099a8057", "01890a5d-ac96-774b-7cce-b302099a8057",
                                "01890a5dac96774bbcceb302099a8057", ""}) {
    EXPECT_EQ(failure_of([&] { (void)uuid7_bytes(bad); }), PairingFailure::MALFORMED) << bad;
  }
  EXPECT_EQ(failure_of([&] { (void)uuid7_text(testing::filled(16, 0)); }), PairingFailure::MALFORMED);
  EXPECT_EQ(testing::hex_of(uuid_bytes("00000000-0000-0000-0000-000000000001")), "00000000000000000000000000000001");
}

TEST(PairingEncoding, LengthPrefixesStopAt65535Bytes) {
  Bytes out;
  append_length_prefixed(out, testing::filled(0xffff, 1));
  EXPECT_EQ(out.size(), 0x10001u);
  EXPECT_EQ(out[0], std::byte{0xff});
  Bytes more;
  EXPECT_EQ(failure_of([&] { append_length_prefixed(more, testing::filled(0x10000, 1)); }), PairingFailure::BAD_LENGTH);
}

TEST(PairingEncoding, FailureTokensRoundTrip) {
  const std::vector<std::string> tokens = {
      "bad_length", "checkpoint_capacity", "decrypt_failed",    "digest_mismatch", "identity_mismatch",
      "malformed",  "policy_substitution", "signature_invalid", "too_large",       "unsupported_version"};
  for (const std::string& token : tokens) {
    const auto failure = pairing_failure_from_token(token);
    ASSERT_TRUE(failure) << token;
    EXPECT_EQ(to_token(*failure), token);
    EXPECT_STREQ(PairingError(*failure).what(), token.c_str());
  }
  EXPECT_FALSE(pairing_failure_from_token("BAD_LENGTH"));
}

}  // namespace
}  // namespace elvarin::crypto::pairing
