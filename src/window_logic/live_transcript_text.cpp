// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "window_logic/live_transcript_text.h"

#include <algorithm>
#include <bit>
#include <cstdint>

namespace elvarin::window_logic {
namespace {

// Bit equality, so a NaN start stays equal to itself.
bool same_turn(const core::Segment& a, const core::Segment& b) {
  return std::bit_cast<std::uint64_t>(a.start) == std::bit_cast<std::uint64_t>(b.start) && a.text == b.text &&
         a.speaker == b.speaker;
}

bool continuation_byte(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

}  // namespace

LiveTranscriptText::Edit LiveTranscriptText::update(const std::vector<core::Segment>& segments,
                                                    const std::optional<LiveCaptureStart>& capture_start,
                                                    const LiveTimeFormatter& format_time, std::string_view style) {
  std::size_t first = 0;
  if (capture_start == capture_start_ && style == style_) {
    const std::size_t limit = std::min(segments.size(), turns_.size());
    while (first < limit && same_turn(segments[first], turns_[first].source)) ++first;
    if (first == segments.size() && first == turns_.size()) return {};
  } else {
    capture_start_ = capture_start;
    style_ = std::string(style);
  }

  const std::size_t kept = first > 0 ? turns_[first - 1].end : 0;
  std::string old_end = text_.substr(kept);
  text_.resize(kept);
  turns_.resize(first);
  for (std::size_t i = first; i < segments.size(); ++i) {
    const std::string block = format_live_turn(segments[i], capture_start, format_time);
    if (!block.empty()) {
      if (!text_.empty()) text_ += "\n\n";
      text_ += block;
    }
    turns_.push_back(Turn{segments[i], text_.size()});
  }

  // A growing partial shares most of its block with the last one: send
  // only what differs, cut where a character starts.
  const std::string_view new_end = std::string_view(text_).substr(kept);
  std::size_t common = static_cast<std::size_t>(
      std::mismatch(old_end.begin(), old_end.end(), new_end.begin(), new_end.end()).first - old_end.begin());
  while (common > 0 && ((common < old_end.size() && continuation_byte(old_end[common])) ||
                        (common < new_end.size() && continuation_byte(new_end[common])))) {
    --common;
  }
  Edit edit;
  edit.removed = old_end.substr(common);
  edit.inserted = new_end.substr(common);
  return edit;
}

void LiveTranscriptText::clear() {
  turns_.clear();
  text_.clear();
  capture_start_.reset();
  style_.clear();
}

}  // namespace elvarin::window_logic
