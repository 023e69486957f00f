// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "core/json/secret_value.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "core/json/json.h"
#include "support/freed_memory_probe.h"

namespace elvarin::core::json {
namespace {

using test_support::FreedMemoryProbe;

// Secrets long enough for the heap and short enough to be kept inline, as
// values and as member names; every 6 bytes of each are distinctive.
constexpr std::string_view kLongValue = "pV7rQ2xZ9mK4tL8wN3bH6cJ1fD5gS0aY";
constexpr std::string_view kShortValue = "Qz7vK2pXw";
constexpr std::string_view kLongKey = "kE9tR4yU7iO2pA5sD8fG1hJ3";
constexpr std::string_view kShortKey = "Wq3Zr8Lm";
constexpr std::string_view kEscapedValue = "Mx4BNy7Tz1Cv6Hq0";  // written with \u0042 below
constexpr std::size_t kWindow = 6;

std::string quoted(std::string_view text) { return "\"" + std::string(text) + "\""; }

// Secrets at several depths, each followed by shorter texts that reuse the
// decoder's buffers, as a stored record's later members do.
std::string secret_document() {
  return "{\"wrapper\":{" + quoted(kLongKey) + ":" + quoted(kLongValue) + "," + quoted(kShortKey) + ":" +
         quoted(kShortValue) + "},\"list\":[" + quoted(kShortValue) + ",\"Mx4\\u0042Ny7Tz1Cv6Hq0\",{" +
         quoted(kShortKey) + ":[1,2.5,true,null]}],\"after\":\"a\",\"n\":12}";
}

std::string nested_arrays(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

struct LeftoverCase {
  const char* name;
  std::string text;
  bool accepted;
};

void PrintTo(const LeftoverCase& c, std::ostream* out) { *out << c.name; }

class SecretDecoderLeftovers : public testing::TestWithParam<LeftoverCase> {
 protected:
  void SetUp() override {
    if (!FreedMemoryProbe::available()) GTEST_SKIP() << "needs AddressSanitizer's free hook";
  }
};

// Nothing the decoder frees holds secret text, accepted or refused: not the
// tree's strings, names and nodes (short texts live inline in them), not
// nlohmann's token buffers or error text, not the staged members.
TEST_P(SecretDecoderLeftovers, NoFreedBlockHoldsSecretText) {
  const std::string& text = GetParam().text;
  bool accepted = false;
  FreedMemoryProbe probe({kLongValue, kShortValue, kLongKey, kShortKey, kEscapedValue}, kWindow);
  try {
    const SecretValue value = parse_strict_secret(text, text.size());
    accepted = true;
  } catch (const ValueError& /*refused*/) {
    accepted = false;
  }
  const std::vector<std::string> found = probe.finish();
  EXPECT_EQ(accepted, GetParam().accepted);
  EXPECT_EQ(found, std::vector<std::string>());
  EXPECT_GT(probe.freed_blocks(), 5u);
}

INSTANTIATE_TEST_SUITE_P(
    Documents, SecretDecoderLeftovers,
    testing::Values(
        LeftoverCase{"Accepted", secret_document(), true},
        LeftoverCase{"AcceptedInsideAnArray", "[" + secret_document() + "," + secret_document() + "]", true},
        LeftoverCase{"SecretAsTheWholeDocument", quoted(kLongValue), true},
        // Nothing after it reuses the slot where the name was staged.
        LeftoverCase{"ShortNameLast", "{\"x\":{" + quoted(kShortKey) + ":1}}", true},
        // nlohmann quotes the bytes read since the last token began in its
        // error text; malformed documents get there.
        LeftoverCase{"RefusedInsideASecret", "[" + quoted(kLongKey) + ",\"" + std::string(kLongValue) + "\x01\"]",
                     false},
        LeftoverCase{"RefusedCutInsideASecret", "{\"a\":\"" + std::string(kLongValue), false},
        LeftoverCase{"RefusedForNanAfterASecret", "[" + quoted(kLongValue) + ", NaN]", false},
        LeftoverCase{"RefusedForTextAfterASecret", "{\"a\":" + quoted(kLongValue) + "} x", false},
        LeftoverCase{"RefusedForADuplicate", "{\"s\":" + secret_document() + ",\"d\":1,\"d\":2}", false},
        LeftoverCase{"RefusedForDepth", "[" + secret_document() + "," + nested_arrays(kMaxDepth + 1) + "]", false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(FreedMemoryProbeTest, SeesACopyLeftInAFreedBlock) {
  if (!FreedMemoryProbe::available()) GTEST_SKIP() << "needs AddressSanitizer's free hook";
  FreedMemoryProbe probe({kLongValue, kLongKey}, kWindow);
  {
    // A tail is enough: the front of a reused buffer is often overwritten.
    const std::string copy = "prefix-" + std::string(kLongValue.substr(20));
  }
  EXPECT_EQ(probe.finish(), std::vector<std::string>{std::string(kLongValue)});
}

}  // namespace
}  // namespace elvarin::core::json
