// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "update/semantic_version.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "core/error.h"
#include "support/raised.h"

namespace elvarin::update {
namespace {

struct OrderCase {
  const char* candidate;
  const char* current;
  bool newer;
};

void PrintTo(const OrderCase& c, std::ostream* os) { *os << c.candidate << " over " << c.current; }

class VersionOrderTest : public ::testing::TestWithParam<OrderCase> {};

TEST_P(VersionOrderTest, OnlyAStrictUpgradeIsNewer) {
  const auto& c = GetParam();
  EXPECT_EQ(is_newer(c.candidate, c.current), c.newer) << c.candidate << " over " << c.current;
}

INSTANTIATE_TEST_SUITE_P(
    Table, VersionOrderTest,
    ::testing::Values(OrderCase{"2.0.0", "2.0.0-dev.0", true},          // a release above its pre-releases
                      OrderCase{"2.0.0-dev.1", "2.0.0", false},         //
                      OrderCase{"1.10.0", "1.9.9", true},               // numbers, not text
                      OrderCase{"1.0.0-alpha.1", "1.0.0-alpha", true},  // longer with an equal prefix
                      OrderCase{"1.0.0-ALPHA", "1.0.0-alpha", false},   // letter case ignored
                      OrderCase{"1.0.0-alpha", "1.0.0-ALPHA", false},   //
                      OrderCase{"1.0.0", "1.0.0", false},               // equal is no upgrade
                      OrderCase{"1.0.0-alpha", "1.0.0-2", true},        // numeric below alphanumeric
                      OrderCase{"1.0.0-10", "1.0.0-9", true},           // numeric identifiers as numbers
                      OrderCase{"1.0.0-010", "1.0.0-10", false},        // leading zeros allowed in pre-releases
                      OrderCase{"1.0.0-beta", "1.0.0-alpha.9", true},   //
                      OrderCase{"0.0.1", "0.0.0", true},                //
                      OrderCase{"3.0.0", "20.0.0", false},              //
                      OrderCase{"100000000000000000000000.0.0", "99999999999999999999999.0.0", true}));

TEST(VersionGrammarTest, TextsOutsideTheGrammarAreRefusedByName) {
  for (const std::string bad : {"01.0.0", "1.0", "1.0.0.0", "1.0.0-", "1.0.0+build", "v1.0.0", "1.0.0-a_b", "",
                                " 1.0.0", "1.0.0 ", "1..0", "1.00.0", "1.0.0-\xc3\xa9"}) {
    EXPECT_FALSE(is_semantic_version(bad)) << bad;
    const auto as_candidate = test_support::raised<core::ValueError>([&] { is_newer(bad, "1.0.0"); });
    ASSERT_TRUE(as_candidate);
    EXPECT_EQ(as_candidate->message(), "Invalid semantic version: '" + bad + "'.");
    const auto as_current = test_support::raised<core::ValueError>([&] { is_newer("1.0.0", bad); });
    ASSERT_TRUE(as_current);
    EXPECT_EQ(as_current->message(), "Invalid semantic version: '" + bad + "'.");
  }
}

TEST(VersionGrammarTest, AcceptsZerosAndPreReleaseSeparators) {
  for (const char* good : {"0.0.0", "10.20.30", "1.0.0-rc.1", "1.0.0-x-y.z", "1.0.0-0", "1.0.0-a..b"}) {
    EXPECT_TRUE(is_semantic_version(good)) << good;
  }
}

}  // namespace
}  // namespace elvarin::update
