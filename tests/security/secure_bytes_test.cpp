// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "security/secure_bytes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <sstream>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "core/error.h"
#include "security/large_buffer.h"
#include "security/zero_buffer.h"

namespace elvarin::security {
namespace {

template <class R>
concept Wipeable = requires(R&& buffer) {
  zero_buffer(std::forward<R>(buffer));
};

// Read-only memory and immutable strings are refused when the code is
// compiled, so nobody believes a secret was wiped when it was not.
static_assert(Wipeable<std::span<std::byte>>);
static_assert(Wipeable<std::vector<float>&>);
static_assert(Wipeable<std::string&>);
static_assert(Wipeable<std::array<std::int16_t, 4>&>);
static_assert(!Wipeable<std::span<const std::byte>>);
static_assert(!Wipeable<const std::vector<float>&>);
static_assert(!Wipeable<std::string_view>);
static_assert(!Wipeable<const std::string&>);
static_assert(!Wipeable<int>);

static_assert(!std::is_copy_constructible_v<SecureBytes>);
static_assert(!std::is_copy_assignable_v<SecureBytes>);
static_assert(std::is_nothrow_move_constructible_v<SecureBytes>);
static_assert(!std::is_convertible_v<std::string, SecureBytes>);

template <class T>
class ZeroBufferTest : public ::testing::Test {};
using SampleTypes = ::testing::Types<std::byte, unsigned char, char, std::int16_t, std::int32_t, float, double>;
TYPED_TEST_SUITE(ZeroBufferTest, SampleTypes);

TYPED_TEST(ZeroBufferTest, EveryElementBecomesZeroAndOtherViewsSeeIt) {
  std::vector<TypeParam> samples(37, static_cast<TypeParam>(7));
  const std::span<const TypeParam> other_view(samples);
  zero_buffer(samples);
  EXPECT_TRUE(
      std::all_of(other_view.begin(), other_view.end(), [](TypeParam v) { return v == static_cast<TypeParam>(0); }));
}

TEST(ZeroBufferTest, SubspanWipesOnlyItsPartOfAMultiChannelBlock) {
  // Two interleaved frames of three channels, as a flat block.
  std::array<float, 6> block{1, 2, 3, 4, 5, 6};
  zero_buffer(std::span(block).subspan(3));
  EXPECT_EQ(block, (std::array<float, 6>{1, 2, 3, 0, 0, 0}));
  zero_buffer(std::span<float>());  // an empty buffer is fine
}

#if defined(ELVARIN_WIPE_INSTRUMENTED)
void wipe_after_free() {
  auto* secret = new std::vector<std::byte>(64);
  const std::span<std::byte> view(*secret);
  delete secret;
  zero_buffer(view);
}

void wipe_past_the_end() {
  std::vector<std::byte> secret(64);
  zero_buffer(std::span(secret.data(), secret.size() + 1));
}
#endif

// A wipe that lands on memory its caller no longer owns must be reported
// by the sanitized build, as any other write there would be.
TEST(ZeroBufferDeathTest, AWipeOfFreedOrOutOfBoundsMemoryIsReportedBySanitizers) {
#if !defined(ELVARIN_WIPE_INSTRUMENTED)
  GTEST_SKIP() << "only a build with AddressSanitizer reports these";
#else
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(wipe_after_free(), "heap-use-after-free");
  EXPECT_DEATH(wipe_past_the_end(), "heap-buffer-overflow");
#endif
}

TEST(SecureBytesTest, SizedBufferStartsZeroed) {
  // Large buffers take another way to their zeros (huge-page advice first);
  // sizes either side of that bound, one not a whole number of pages.
  for (const std::size_t size : {std::size_t{16}, kLargeBufferBytes - 1, kLargeBufferBytes, kLargeBufferBytes + 4099}) {
    const SecureBytes buffer(static_cast<std::int64_t>(size));
    ASSERT_EQ(buffer.size(), size);
    EXPECT_TRUE(std::all_of(buffer.bytes().begin(), buffer.bytes().end(), [](std::byte b) {
      return b == std::byte{0};
    })) << size;
  }
  EXPECT_TRUE(SecureBytes().empty());
  EXPECT_EQ(SecureBytes().text(), "");
}

TEST(SecureBytesTest, NegativeSizeFailsBeforeAnyBufferExists) {
  try {
    SecureBytes buffer(-1);
    FAIL() << "a negative size was accepted";
  } catch (const core::ValueError& e) {
    EXPECT_STREQ(e.what(), "SecureBytes size must be non-negative.");
  }
}

TEST(SecureBytesTest, CopyOfSourceLeavesTheSourceAndWipeClearsOnlyTheCopy) {
  std::string source = "refresh-token-value";
  SecureBytes copy = SecureBytes::copy_of(source);
  EXPECT_EQ(copy.text(), source);
  copy.wipe();
  EXPECT_EQ(source, "refresh-token-value");
  EXPECT_EQ(copy.size(), source.size());
  EXPECT_EQ(copy.text(), std::string(source.size(), '\0'));
}

TEST(SecureBytesTest, MoveLeavesTheSourceEmptyAndCloneIsIndependent) {
  SecureBytes first = SecureBytes::copy_of(std::string_view("abc"));
  SecureBytes second = std::move(first);
  EXPECT_TRUE(first.empty());  // NOLINT(bugprone-use-after-move): the contract under test
  EXPECT_EQ(second.text(), "abc");
  SecureBytes third = second.clone();
  second.wipe();
  EXPECT_EQ(third.text(), "abc");
  EXPECT_FALSE(third == second);
  EXPECT_TRUE(third == SecureBytes::copy_of(std::string_view("abc")));
}

TEST(SecureBytesTest, PrintsRedactedNeverTheBytes) {
  std::ostringstream out;
  out << SecureBytes::copy_of(std::string_view("hunter2"));
  EXPECT_EQ(out.str(), "SecureBytes(<redacted>, 7 bytes)");
  EXPECT_EQ(::testing::PrintToString(SecureBytes::copy_of(std::string_view("hunter2"))),
            "SecureBytes(<redacted>, 7 bytes)");
}

}  // namespace
}  // namespace elvarin::security
