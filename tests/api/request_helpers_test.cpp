// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "api/request_helpers.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "core/error.h"

namespace elvarin::api {
namespace {

struct SegmentCase {
  std::string value;
  const char* expected;  // encoded segment, or nullptr for a refusal
};
void PrintTo(const SegmentCase& c, std::ostream* out) { *out << ::testing::PrintToString(c.value); }

class PathSegmentTest : public ::testing::TestWithParam<SegmentCase> {};

TEST_P(PathSegmentTest, EncodesOrRefusesWithTheLabel) {
  const auto& c = GetParam();
  if (c.expected != nullptr) {
    EXPECT_EQ(path_segment(c.value, "meeting_id"), c.expected);
    return;
  }
  try {
    path_segment(c.value, "meeting_id");
    FAIL() << c.value;
  } catch (const core::ValueError& e) {
    EXPECT_STREQ(e.what(), "meeting_id must be a valid non-empty identifier.");
  }
}

INSTANTIATE_TEST_SUITE_P(Values, PathSegmentTest,
                         ::testing::Values(SegmentCase{"a/b c", "a%2Fb%20c"}, SegmentCase{"Az09-._~", "Az09-._~"},
                                           SegmentCase{"018f-abc", "018f-abc"}, SegmentCase{"?#%", "%3F%23%25"},
                                           SegmentCase{"caf\xC3\xA9", "caf%C3%A9"}, SegmentCase{"...", "..."},
                                           SegmentCase{"", nullptr}, SegmentCase{".", nullptr},
                                           SegmentCase{"..", nullptr}, SegmentCase{std::string(513, 'x'), nullptr},
                                           SegmentCase{"\xFF", nullptr}));

TEST(PathSegmentTest, CountsCodePointsNotBytes) {
  std::string five_hundred_twelve;
  for (int i = 0; i < 512; ++i) five_hundred_twelve += "\xC3\xA9";
  EXPECT_EQ(path_segment(five_hundred_twelve, "id").size(), 512u * 6);
  EXPECT_EQ(path_segment(std::string(512, 'x'), "id"), std::string(512, 'x'));
  EXPECT_THROW(path_segment(five_hundred_twelve + "a", "id"), core::ValueError);
}

struct RetryCase {
  std::optional<std::string> header;
  std::optional<double> seconds;
};
void PrintTo(const RetryCase& c, std::ostream* out) { *out << ::testing::PrintToString(c.header); }

class RetryAfterTest : public ::testing::TestWithParam<RetryCase> {};

TEST_P(RetryAfterTest, DecimalSecondsOnly) {
  const auto& c = GetParam();
  const auto result =
      retry_after_seconds(c.header ? std::optional<std::string_view>(*c.header) : std::optional<std::string_view>());
  ASSERT_EQ(result.has_value(), c.seconds.has_value()) << c.header.value_or("<none>");
  if (result) {
    EXPECT_DOUBLE_EQ(result->count(), *c.seconds);
  }
}

INSTANTIATE_TEST_SUITE_P(Headers, RetryAfterTest,
                         ::testing::Values(RetryCase{"2.5", 2.5}, RetryCase{" 3 ", 3.0}, RetryCase{"0", 0.0},
                                           RetryCase{"120", 120.0}, RetryCase{"1e2", 100.0}, RetryCase{".5", 0.5},
                                           RetryCase{"+4", 4.0}, RetryCase{"-0", 0.0}, RetryCase{"-1", std::nullopt},
                                           RetryCase{"inf", std::nullopt}, RetryCase{"nan", std::nullopt},
                                           RetryCase{"1e999", std::nullopt},
                                           RetryCase{"Wed, 21 Oct 2015 07:28:00 GMT", std::nullopt},
                                           RetryCase{"", std::nullopt}, RetryCase{"3s", std::nullopt},
                                           RetryCase{"0x10", std::nullopt}, RetryCase{std::nullopt, std::nullopt}));

TEST(RetryAfterTest, HeaderListIsMatchedWithoutCase) {
  using Headers = std::vector<std::pair<std::string, std::string>>;
  const Headers one = {{"Content-Type", "application/json"}, {"RETRY-after", "7"}};
  EXPECT_EQ(retry_after_seconds(&one), Seconds{7});
  const Headers none = {{"Content-Type", "application/json"}};
  EXPECT_FALSE(retry_after_seconds(&none));
  const Headers two = {{"Retry-After", "1"}, {"retry-after", "2"}};
  EXPECT_FALSE(retry_after_seconds(&two));
  EXPECT_FALSE(retry_after_seconds(static_cast<const Headers*>(nullptr)));
}

struct PairingCase {
  const char* path;
  bool pairing;
};
void PrintTo(const PairingCase& c, std::ostream* out) { *out << c.path; }

class PairingPathTest : public ::testing::TestWithParam<PairingCase> {};

TEST_P(PairingPathTest, OnlyRelayRoutes) { EXPECT_EQ(is_pairing_path(GetParam().path), GetParam().pairing); }

INSTANTIATE_TEST_SUITE_P(
    Paths, PairingPathTest,
    ::testing::Values(PairingCase{"/v1/pairing", true}, PairingCase{"/v1/pairing/", true},
                      PairingCase{"/v1/pairing/sessions/abc", true}, PairingCase{"/v1/pairing/x/", true},
                      PairingCase{"/v1/pairing?claim=1", true}, PairingCase{"/v1/pairings", false},
                      PairingCase{"/v1/pairingx/y", false}, PairingCase{"/v1/meetings", false},
                      PairingCase{"v1/pairing", false}, PairingCase{"//relay.example.com/v1/pairing", false},
                      PairingCase{"https://relay.example.com/v1/pairing", false}, PairingCase{"/v1/pair", false}));

}  // namespace
}  // namespace elvarin::api
