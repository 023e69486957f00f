// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "storage/encoding.h"

#include <gtest/gtest.h>

namespace elvarin::storage {
namespace {

TEST(EncodingTest, Base64IsStrict) {
  const std::vector<std::byte> bytes{std::byte{0xfb}, std::byte{0xff}};
  EXPECT_EQ(base64_encode(bytes), "+/8=");
  ASSERT_TRUE(base64_decode_strict("+/8="));
  EXPECT_EQ(base64_decode_strict("+/8=")->size(), 2u);
  for (std::string_view bad : {"+/8", "-_8=", "+/=8", "+/8=\n", " +/8=", "+==="}) {
    EXPECT_FALSE(base64_decode_strict(bad)) << bad;
  }
}

}  // namespace
}  // namespace elvarin::storage
