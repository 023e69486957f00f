// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "core/sha256.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace elvarin::core {
namespace {

struct Vector {
  std::string_view input;
  std::string_view digest;
};

// FIPS 180-2, appendix B, and the empty message.
const Vector kVectors[] = {
    {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
    {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
    {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
     "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
};

TEST(Sha256Test, MatchesThePublishedDigestsWhicheverWayTheBytesCome) {
  for (const Vector& vector : kVectors) {
    SCOPED_TRACE(vector.input);
    EXPECT_EQ(sha256_hex(vector.input), vector.digest);
    EXPECT_EQ(sha256_hex(std::as_bytes(std::span(vector.input.data(), vector.input.size()))), vector.digest);
    Sha256 pieces;
    for (std::size_t i = 0; i < vector.input.size(); i += 5) pieces.update(vector.input.substr(i, 5));
    EXPECT_EQ(pieces.hex_digest(), vector.digest);
  }
}

TEST(Sha256Test, OneMillionLettersInUpdates) {
  const std::string thousand(1000, 'a');
  Sha256 hash;
  for (int i = 0; i < 1000; ++i) hash.update(thousand);
  EXPECT_EQ(hash.hex_digest(), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
}

TEST(Sha256Test, LowercaseHexKeepsLeadingZeros) {
  const std::vector<std::byte> bytes{std::byte{0x00}, std::byte{0x0f}, std::byte{0xa0}, std::byte{0xff}};
  EXPECT_EQ(lowercase_hex(bytes), "000fa0ff");
  EXPECT_EQ(lowercase_hex({}), "");
}

}  // namespace
}  // namespace elvarin::core
