// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "pipeline/scan_frame.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace elvarin::pipeline {
namespace {

using Frames = std::vector<std::vector<std::string>>;

Frames keys(const std::vector<std::vector<MeetingCandidate>>& frames) {
  Frames out;
  for (const auto& frame : frames) {
    out.emplace_back();
    for (const MeetingCandidate& c : frame) out.back().push_back(c.session_key());
  }
  return out;
}

TEST(ParseScanRowTest, AcceptsOnlyExactRows) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"zoom\t42\tZoom", "zoom:42"},
      {"google_meet\t7\tGoogle Meet", "google_meet:7"},
      {"teams\t007\tMicrosoft Teams", "teams:7"},
      {"webex\t3\tWeb\xff"
       "ex",
       "webex:3"},  // invalid bytes are dropped first
      {"zoom\t42\tzoom", ""},
      {"zoom\t0\tZoom", ""},
      {"zoom\t-5\tZoom", ""},
      {"zoom\t+5\tZoom", ""},
      {"zoom\t\xd9\xa5\tZoom", ""},  // ARABIC-INDIC DIGIT FIVE
      {"zoom\t5\tZoom\textra", ""},
      {"zoom\t5", ""},
      {"skype\t5\tSkype", ""},
      {"zoom\t99999999999999999999\tZoom", ""},
      {"", ""},
  };
  for (const auto& [row, key] : cases) {
    SCOPED_TRACE(row);
    const auto candidate = parse_scan_row(row);
    EXPECT_EQ(candidate ? candidate->session_key() : std::string(), key);
  }
}

TEST(ScanFrameReaderTest, CutsFramesAndKeepsTheFirstRowOfAKey) {
  ScanFrameReader reader;
  const std::string stream =
      "zoom\t1\tZoom\r\n"
      "zoom\t1\tZoom\n"
      "bogus row\n"
      "teams\t2\tMicrosoft Teams\n"
      "ELVARIN_SCAN_END\r\n"
      "ELVARIN_SCAN_END\n"
      "webex\t3\tWebex\n";
  // Fed a byte at a time, as a pipe may deliver it.
  Frames frames;
  for (const char c : stream) {
    for (auto& f : keys(reader.feed(std::string_view(&c, 1)))) frames.push_back(f);
  }
  EXPECT_EQ(frames, (Frames{{"zoom:1", "teams:2"}, {}}));
  EXPECT_EQ(keys(reader.feed("ELVARIN_SCAN_END")), Frames{});
  EXPECT_EQ(keys(reader.finish()), (Frames{{"webex:3"}}));
}

TEST(ScanFrameReaderTest, AFrameOverTheLimitsIsPublishedEmpty) {
  std::string rows32;
  for (int pid = 1; pid <= 32; ++pid) rows32 += "zoom\t" + std::to_string(pid) + "\tZoom\n";
  // 16384 bytes of rows exactly, then one byte more.
  const std::string filler = "zoom\t1\tZoom" + std::string(16384 - 12, 'x') + "\n";
  const std::string long_row = "zoom\t9\tZoom\n";
  struct Case {
    std::string name;
    std::string frame;
    std::vector<std::string> expected;
  };
  const std::vector<Case> cases = {
      {"32 rows", rows32, std::vector<std::string>(1, "zoom:1")},
      {"33 rows", rows32 + "zoom\t33\tZoom\n", {}},
      {"16384 bytes", filler.substr(0, 16383 - long_row.size()) + "\n" + long_row, {"zoom:9"}},
      {"16385 bytes", filler.substr(0, 16384 - long_row.size()) + "\n" + long_row, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScanFrameReader reader;
    const Frames frames = keys(reader.feed(c.frame + "ELVARIN_SCAN_END\n"));
    ASSERT_EQ(frames.size(), 1u);
    if (c.name == "32 rows") {
      EXPECT_EQ(frames[0].size(), 32u);
    } else {
      EXPECT_EQ(frames[0], c.expected);
    }
  }
}

TEST(ScanFrameReaderTest, AnOverlongLineEmptiesItsFrameAndIsSkippedToItsEnd) {
  ScanFrameReader reader;
  const std::string overlong = "zoom\t1\tZoom" + std::string(40000, 'x') + "ELVARIN_SCAN_END\n";
  const Frames frames =
      keys(reader.feed("zoom\t2\tZoom\n" + overlong + "ELVARIN_SCAN_END\n" + "zoom\t3\tZoom\nELVARIN_SCAN_END\n"));
  EXPECT_EQ(frames, (Frames{{}, {"zoom:3"}}));
}

}  // namespace
}  // namespace elvarin::pipeline
