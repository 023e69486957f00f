// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
// RAND_set_rand_method is the one way to make OpenSSL's generator fail.
#define OPENSSL_SUPPRESS_DEPRECATED
#include "security/secure_random.h"

#include <gtest/gtest.h>
#include <openssl/rand.h>

#include <algorithm>
#include <functional>
#include <set>

#include "core/error.h"

namespace elvarin::security {
namespace {

TEST(SecureRandomTest, DrawsTheSizesAskedForAndNeverRepeats) {
  EXPECT_TRUE(random_bytes(0).empty());
  EXPECT_EQ(random_bytes(33).size(), 33u);
  EXPECT_EQ(random_secret(32).size(), 32u);
  const std::string hex = random_hex(8);
  EXPECT_EQ(hex.size(), 16u);
  EXPECT_TRUE(std::ranges::all_of(hex, [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }));

  std::set<std::string> seen;
  for (int i = 0; i < 16; ++i) seen.insert(random_hex(16));
  EXPECT_EQ(seen.size(), 16u);
  EXPECT_FALSE(random_secret(32) == random_secret(32));
}

// A generator that always fails, in place for one test.
class FailingGeneratorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    previous_ = RAND_get_rand_method();
    ASSERT_EQ(RAND_set_rand_method(&failing_), 1);
  }
  void TearDown() override { RAND_set_rand_method(previous_); }

 private:
  static int fail(unsigned char*, int) { return 0; }
  static int status() { return 1; }
  RAND_METHOD failing_{nullptr, &fail, nullptr, nullptr, &fail, &status};
  const RAND_METHOD* previous_ = nullptr;
};

TEST_F(FailingGeneratorTest, AFailedGeneratorIsAFailureNeverWeakerBytes) {
  const std::pair<const char*, std::function<void()>> draws[] = {
      {"bytes", [] { (void)random_bytes(16); }},
      {"secret", [] { (void)random_secret(32); }},
      {"hex", [] { (void)random_hex(8); }},
      {"fill",
       [] {
         std::vector<std::byte> out(4);
         fill_random(out);
       }},
  };
  for (const auto& [name, draw] : draws) {
    try {
      draw();
      ADD_FAILURE() << name << " answered without a generator";
    } catch (const core::RuntimeError& error) {
      EXPECT_STREQ(error.what(), "The random source failed.") << name;
    }
  }
}

}  // namespace
}  // namespace elvarin::security
