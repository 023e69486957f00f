// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "live/live_request.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/error.h"
#include "net_port/http_message.h"

namespace elvarin::live {
namespace {

TEST(LiveVocabularyTest, KeepsTheFirstHundredUsableTermsCleaned) {
  std::vector<std::string> terms = {"", "  \t ", std::string(51, 'x'), std::string(50, 'y'), "Acme\r\n  Corp  "};
  for (int i = 0; i < 150; ++i) terms.push_back("term" + std::to_string(i));
  const std::vector<std::string> kept = live_vocabulary(terms);
  ASSERT_EQ(kept.size(), 100u);
  EXPECT_EQ(kept[0], std::string(50, 'y'));
  EXPECT_EQ(kept[1], "Acme Corp");
  EXPECT_EQ(kept[2], "term0");
  EXPECT_EQ(kept[99], "term97");
}

TEST(LiveVocabularyTest, CountsCodePointsNotBytes) {
  std::string fifty;
  for (int i = 0; i < 50; ++i) fifty += "\xC3\xA9";  // é, two bytes each
  EXPECT_EQ(live_vocabulary({fifty}), std::vector<std::string>{fifty});
  EXPECT_TRUE(live_vocabulary({fifty + "e"}).empty());
}

struct UrlCase {
  const char* name;
  const char* base_url;
  const char* meeting_id;
  std::vector<std::string> vocabulary;
  std::optional<std::string> language;
  const char* expected;
};
void PrintTo(const UrlCase& c, std::ostream* out) { *out << c.name; }

class LiveStreamUrlTest : public ::testing::TestWithParam<UrlCase> {};

TEST_P(LiveStreamUrlTest, BuildsTheSocketAddress) {
  const UrlCase& c = GetParam();
  EXPECT_EQ(live_stream_url(c.base_url, c.meeting_id, c.vocabulary, c.language), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LiveStreamUrlTest,
    ::testing::Values(UrlCase{"https",
                              "https://api.example.com",
                              "m-1",
                              {},
                              std::nullopt,
                              "wss://api.example.com/v1/meetings/m-1/stream"},
                      UrlCase{"http_with_port",
                              "http://127.0.0.1:8080",
                              "m-1",
                              {},
                              std::nullopt,
                              "ws://127.0.0.1:8080/v1/meetings/m-1/stream"},
                      UrlCase{"segment_encoded",
                              "https://api.example.com",
                              "a/b c",
                              {},
                              std::nullopt,
                              "wss://api.example.com/v1/meetings/a%2Fb%20c/stream"},
                      UrlCase{"query_form_encoded",
                              "https://api.example.com",
                              "m",
                              {"Acme  Corp", "C++", "naïve"},
                              std::string("en"),
                              "wss://api.example.com/v1/meetings/m/stream?vocabulary=Acme+Corp&vocabulary=C%2B%2B"
                              "&vocabulary=na%C3%AFve&language=en"},
                      UrlCase{"language_only",
                              "https://api.example.com",
                              "m",
                              {"  "},
                              std::string("pt-BR"),
                              "wss://api.example.com/v1/meetings/m/stream?language=pt-BR"},
                      UrlCase{"empty_language_not_sent",
                              "https://api.example.com",
                              "m",
                              {},
                              std::string(),
                              "wss://api.example.com/v1/meetings/m/stream"}),
    [](const ::testing::TestParamInfo<UrlCase>& info) { return info.param.name; });

TEST(LiveStreamUrlTest, RefusesAnInvalidMeetingId) {
  for (const char* id : {"", ".", ".."}) {
    try {
      live_stream_url("https://api.example.com", id, {}, std::nullopt);
      ADD_FAILURE() << "accepted " << id;
    } catch (const core::ValueError& error) {
      EXPECT_STREQ(error.what(), "meeting_id must be a valid non-empty identifier.");
    }
  }
}

TEST(LiveHandshakeHeadersTest, CarriesTokenPlatformVersionAndSealedCapabilities) {
  const net::HttpHeaders headers = live_handshake_headers("tok-1", "1.2.3");
  ASSERT_EQ(headers.size(), 4u);
  EXPECT_EQ(net::find_header(headers, "Authorization")->value, "Bearer tok-1");
  EXPECT_EQ(net::find_header(headers, "X-Elvarin-Platform")->value, "windows");
  EXPECT_EQ(net::find_header(headers, "X-Elvarin-Client-Version")->value, "1.2.3");
  EXPECT_EQ(net::find_header(headers, "Elvarin-Client-Capabilities")->value, "sealed-v1, sealed-v2");
  EXPECT_EQ(net::find_header(headers, "accept"), nullptr);
  EXPECT_EQ(net::find_header(headers, "X-Elvarin-Capabilities"), nullptr);
}

}  // namespace
}  // namespace elvarin::live
