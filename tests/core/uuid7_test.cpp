// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "core/uuid7.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <limits>
#include <set>
#include <string>

#include "core/error.h"

namespace elvarin::core {
namespace {

// The 32 hexadecimal digits without the hyphens.
std::string hex_digits(const std::string& id) {
  std::string out;
  for (char c : id) {
    if (c != '-') out.push_back(c);
  }
  return out;
}

// Reads the first 12 hexadecimal digits as milliseconds; 48 bits always fit in the signed 64-bit
// result. The hyphens have to go first, since one falls after the eighth digit.
std::int64_t timestamp_of(const std::string& id) {
  return static_cast<std::int64_t>(std::stoull(hex_digits(id).substr(0, 12), nullptr, 16));
}

TEST(Uuid7Test, TimestampFillsTheFirst48Bits) {
  EXPECT_EQ(hex_digits(uuid7(0)).substr(0, 12), "000000000000");
  // 281474976710655 is 2^48 - 1, the largest timestamp that fits; the next test starts one above
  // it.
  EXPECT_EQ(hex_digits(uuid7(281474976710655)).substr(0, 12), "ffffffffffff");
  // 13 characters are taken because the first hyphen is among them.
  EXPECT_EQ(uuid7(0x0123456789AB).substr(0, 13), "01234567-89ab");
}

TEST(Uuid7Test, OutOfRangeTimestampIsAValueError) {
  // One step outside each end of the range, then the extremes of the type, which a check done
  // after shifting or narrowing could let through.
  for (std::int64_t ms : {std::int64_t{-1}, std::int64_t{281474976710656}, std::numeric_limits<std::int64_t>::min(),
                          std::numeric_limits<std::int64_t>::max()}) {
    try {
      (void)uuid7(ms);
      // Reached only when nothing was thrown. An exception of another type is not caught below and
      // fails the test as well.
      ADD_FAILURE() << "accepted " << ms;
    } catch (const ValueError& e) {
      EXPECT_STREQ(e.what(), "UUIDv7 timestamp must fit in 48 bits.");
    }
  }
}

TEST(Uuid7Test, CanonicalFormVersionAndVariant) {
  std::set<char> variants;
  std::set<std::string> seen;
  // With 400 random draws, the chance that one of the four variant digits never turns up is about
  // (3/4)^400, far too small to make the test unsteady.
  for (int k = 0; k < 400; ++k) {
    const std::string id = uuid7();
    // An assertion that stops the test, because the fixed positions 12 and 16 are indexed below.
    ASSERT_EQ(id.size(), 36u);
    EXPECT_TRUE(is_uuid7(id)) << id;
    const std::string hex = hex_digits(id);
    // Digit 12 follows the 48-bit timestamp and holds the version. Digit 16 comes after three more
    // digits and starts with the bits 10, which leaves 8, 9, a and b.
    EXPECT_EQ(hex[12], '7') << id;
    variants.insert(hex[16]);
    seen.insert(id);
  }
  // Both variant bits below the fixed two are random: all four digits occur.
  EXPECT_EQ(variants, (std::set<char>{'8', '9', 'a', 'b'}));
  EXPECT_EQ(seen.size(), 400u);
}

TEST(Uuid7Test, SameMillisecondSharesThePrefixOnly) {
  const std::string a = uuid7(1718000000123);
  const std::string b = uuid7(1718000000123);
  EXPECT_EQ(hex_digits(a).substr(0, 12), hex_digits(b).substr(0, 12));
  // With equal timestamps, only the random bits keep the two identifiers apart.
  EXPECT_NE(a, b);
}

TEST(Uuid7Test, DefaultsToTheCurrentMillisecond) {
  using std::chrono::milliseconds;
  // Rounds down to whole milliseconds so that the readings can be compared with the embedded
  // timestamp.
  auto now = [] {
    return std::chrono::floor<milliseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  };
  // The clock is read on both sides of the call, so the test also holds when a millisecond passes
  // in between.
  const std::int64_t before = now();
  const std::string id = uuid7();
  const std::int64_t after = now();
  EXPECT_GE(timestamp_of(id), before);
  EXPECT_LE(timestamp_of(id), after);
}

TEST(Uuid7Test, IsUuid7RefusesOtherForms) {
  // The accepted form from which the altered strings below are made, so each refusal can be put
  // down to the change noted beside it.
  EXPECT_TRUE(is_uuid7("01890a5d-ac96-774b-bcce-b302099a8057"));
  for (const char* bad : {"01890A5D-AC96-774B-BCCE-B302099A8057",   // upper case
                          "01890a5d-ac96-474b-bcce-b302099a8057",   // version 4
                          "01890a5d-ac96-774b-ccce-b302099a8057",   // variant 110
                          "01890a5dac96-774b-bcce-b302099a8057-",   // hyphens misplaced
                          "01890a5d-ac96-774b-bcce-b302099a805",    // short
                          "01890a5d-ac96-774b-bcce-b302099a8057x",  // long
                          "01890a5d-ac96-774b-bcce-b302099a805g",   // not hex
                          ""}) {
    EXPECT_FALSE(is_uuid7(bad)) << bad;
  }
}

}  // namespace
}  // namespace elvarin::core
