// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "pipeline/scan_frame.h"

#include <algorithm>
#include <limits>

#include "core/unicode.h"

namespace elvarin::pipeline {
namespace {

// Sequence length announced by a UTF-8 lead byte; 0 for a byte that leads none.
std::size_t sequence_length(unsigned char lead) noexcept {
  if (lead < 0x80) return 1;
  if (lead >= 0xC2 && lead <= 0xDF) return 2;
  if (lead >= 0xE0 && lead <= 0xEF) return 3;
  if (lead >= 0xF0 && lead <= 0xF4) return 4;
  return 0;
}

// The text with every invalid UTF-8 sequence dropped.
std::string drop_invalid_utf8(std::string_view bytes) {
  std::string text;
  text.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size();) {
    const std::size_t length = sequence_length(static_cast<unsigned char>(bytes[i]));
    if (length != 0 && i + length <= bytes.size() && core::unicode::is_valid_utf8(bytes.substr(i, length))) {
      text.append(bytes.substr(i, length));
      i += length;
    } else {
      ++i;
    }
  }
  return text;
}

std::optional<std::int64_t> positive_ascii_integer(std::string_view text) {
  if (text.empty()) return std::nullopt;
  std::int64_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    if (value > (std::numeric_limits<std::int64_t>::max() - (c - '0')) / 10) return std::nullopt;
    value = value * 10 + (c - '0');
  }
  if (value <= 0) return std::nullopt;
  return value;
}

}  // namespace

std::optional<MeetingCandidate> parse_scan_row(std::string_view row) {
  const std::string text = drop_invalid_utf8(row);
  const std::string_view view(text);
  const std::size_t first = view.find('\t');
  if (first == std::string_view::npos) return std::nullopt;
  const std::size_t second = view.find('\t', first + 1);
  if (second == std::string_view::npos || view.find('\t', second + 1) != std::string_view::npos) return std::nullopt;
  const std::string_view provider = view.substr(0, first);
  const std::string_view pid_text = view.substr(first + 1, second - first - 1);
  const std::string_view display_name = view.substr(second + 1);
  const std::optional<std::string_view> expected = provider_display_name(provider);
  if (!expected || *expected != display_name) return std::nullopt;
  const std::optional<std::int64_t> pid = positive_ascii_integer(pid_text);
  if (!pid) return std::nullopt;
  return MeetingCandidate::make(provider, *pid);
}

std::vector<std::vector<MeetingCandidate>> ScanFrameReader::feed(std::string_view bytes) {
  std::vector<std::vector<MeetingCandidate>> frames;
  pending_.append(bytes);
  std::size_t start = 0;
  for (;;) {
    const std::size_t newline = pending_.find('\n', start);
    const std::size_t available = (newline == std::string::npos ? pending_.size() : newline + 1) - start;
    if (available > kMaxLineRead || (newline == std::string::npos && available == kMaxLineRead)) {
      // One read of the longest allowed size without reaching a line feed.
      take_line(std::string_view(pending_).substr(start, kMaxLineRead), frames);
      start += kMaxLineRead;
      continue;
    }
    if (newline == std::string::npos) break;
    take_line(std::string_view(pending_).substr(start, available), frames);
    start += available;
  }
  pending_.erase(0, start);
  return frames;
}

std::vector<std::vector<MeetingCandidate>> ScanFrameReader::finish() {
  std::vector<std::vector<MeetingCandidate>> frames;
  if (!pending_.empty()) take_line(pending_, frames);
  pending_.clear();
  return frames;
}

void ScanFrameReader::take_line(std::string_view chunk, std::vector<std::vector<MeetingCandidate>>& frames) {
  const bool terminated = !chunk.empty() && chunk.back() == '\n';
  if (skipping_) {
    if (terminated) skipping_ = false;
    return;
  }
  if (chunk.size() == kMaxLineRead && !terminated) {
    invalid_ = true;
    skipping_ = true;
    return;
  }
  std::string_view line = chunk;
  if (!line.empty() && line.back() == '\n') line.remove_suffix(1);
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  if (line == kScanFrameEnd) {
    frames.push_back(invalid_ ? std::vector<MeetingCandidate>{} : std::move(rows_));
    rows_.clear();
    invalid_ = false;
    frame_bytes_ = 0;
    frame_lines_ = 0;
    return;
  }
  frame_bytes_ += chunk.size();
  frame_lines_ += 1;
  if (frame_bytes_ > kMaxFrameBytes || frame_lines_ > kMaxFrameLines) {
    invalid_ = true;
    return;
  }
  if (invalid_) return;
  std::optional<MeetingCandidate> candidate = parse_scan_row(line);
  if (!candidate) return;
  const bool known = std::any_of(rows_.begin(), rows_.end(), [&](const MeetingCandidate& c) {
    return c.session_key() == candidate->session_key();
  });
  if (!known) rows_.push_back(std::move(*candidate));
}

}  // namespace elvarin::pipeline
