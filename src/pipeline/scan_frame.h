// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pipeline/meeting_candidate.h"

namespace elvarin::pipeline {

// The scan helper's output: frames of rows ("provider\tpid\tdisplay name"),
// each ended by the line "ELVARIN_SCAN_END".
inline constexpr std::string_view kScanFrameEnd = "ELVARIN_SCAN_END";
// Most bytes of rows in one frame (line terminators included), and the
// longest line.
inline constexpr std::size_t kMaxFrameBytes = 16384;
inline constexpr std::size_t kMaxFrameLines = 32;
// The most bytes one read of a line takes: one more than the longest line.
inline constexpr std::size_t kMaxLineRead = kMaxFrameBytes + 1;

// One row as a candidate: exactly three tab-separated fields, a known
// provider id, that provider's exact display name and a process id of
// ASCII digits above 0. Invalid UTF-8 sequences are dropped first. None
// for any other row.
std::optional<MeetingCandidate> parse_scan_row(std::string_view row);

// Cuts the helper's byte stream into frames with the frame limits: a frame
// over the limits, or with an overlong line, comes out as an empty list
// (the rest of an overlong line is skipped to its line feed). Within a
// frame the first row of a key wins. Not thread-safe.
class ScanFrameReader {
 public:
  // Feeds bytes as they arrive; answers the frames they completed, in order.
  std::vector<std::vector<MeetingCandidate>> feed(std::string_view bytes);
  // The end of the stream: a last line without a line feed still counts.
  std::vector<std::vector<MeetingCandidate>> finish();

 private:
  void take_line(std::string_view chunk, std::vector<std::vector<MeetingCandidate>>& frames);

  std::string pending_;
  bool skipping_ = false;
  bool invalid_ = false;
  std::size_t frame_bytes_ = 0;
  std::size_t frame_lines_ = 0;
  std::vector<MeetingCandidate> rows_;
};

}  // namespace elvarin::pipeline
