// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "net/content_length.h"

#include <gtest/gtest.h>

#include "net_port/transport_error.h"

namespace elvarin::net {
namespace {

ResponseHead head_with(std::vector<std::string> lengths) {
  ResponseHead head{200, {{"Content-Type", "application/json"}}};
  for (auto& length : lengths) head.headers.push_back({"content-length", std::move(length)});
  return head;
}

TEST(DeclaredContentLength, AbsentWithoutTheHeader) { EXPECT_EQ(declared_content_length(head_with({})), std::nullopt); }

TEST(DeclaredContentLength, ReadsDecimalDigitsWithSurroundingBlanks) {
  const struct {
    std::vector<std::string> values;
    std::uint64_t expected;
  } cases[] = {
      {{"0"}, 0},
      {{"65536"}, 65536},
      {{" 12\t"}, 12},
      {{"007"}, 7},
      {{"18446744073709551615"}, 18446744073709551615ull},
      {{"5", "5"}, 5},  // repeated but consistent
  };
  for (const auto& c : cases) {
    EXPECT_EQ(declared_content_length(head_with(c.values)), c.expected) << c.values.front();
  }
}

TEST(DeclaredContentLength, RefusesAnythingButOneNonNegativeInteger) {
  const std::vector<std::vector<std::string>> cases = {
      {"-1"},
      {"abc"},
      {"+5"},
      {"1e3"},
      {"5.0"},
      {""},
      {"  "},
      {"5 5"},
      {"5,5"},
      {"18446744073709551616"},
      {"99999999999999999999999"},
      {"5", "6"},
      {"0x10"},
  };
  for (const auto& values : cases) {
    try {
      declared_content_length(head_with(values));
      ADD_FAILURE() << "accepted " << values.front();
    } catch (const TransportError& error) {
      EXPECT_EQ(error.failure(), TransportFailure::kBadContentLength);
      EXPECT_STREQ(error.what(), "The service answer declared an invalid length.");
    }
  }
}

TEST(TransportError, MessagesAreFixedAndTokensStable) {
  EXPECT_EQ(to_token(TransportFailure::kTimeout), "timeout");
  EXPECT_EQ(to_token(TransportFailure::kBadContentLength), "bad_content_length");
  const TransportError error(TransportFailure::kConnect);
  EXPECT_EQ(error.type_token(), "TransportError");
  EXPECT_STREQ(error.what(), "The connection to the service could not be opened.");
}

}  // namespace
}  // namespace elvarin::net
