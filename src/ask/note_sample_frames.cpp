// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "ask/note_sample_frames.h"

namespace elvarin::ask {
namespace {

constexpr std::size_t kHeader = 5;

bool known(char kind) noexcept {
  return kind == static_cast<char>(SampleFrameKind::kPiece) || kind == static_cast<char>(SampleFrameKind::kDone) ||
         kind == static_cast<char>(SampleFrameKind::kRefused);
}

}  // namespace

std::string encode_sample_frame(SampleFrameKind kind, std::string_view payload) {
  std::string frame;
  frame.reserve(kHeader + payload.size());
  append_sample_frame(frame, kind, payload);
  return frame;
}

void append_sample_frame(std::string& out, SampleFrameKind kind, std::string_view payload) {
  out.push_back(static_cast<char>(kind));
  const auto length = static_cast<std::uint32_t>(payload.size());
  for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<char>((length >> shift) & 0xff));
  out.append(payload);
}

void SampleFrameReader::feed(std::string_view bytes) {
  if (broken_) return;
  // The frames taken so far leave the buffer only now, once per feed, so a
  // read holding many small frames is not moved down once per frame.
  buffer_.erase(0, taken_);
  taken_ = 0;
  buffer_.append(bytes);
}

std::optional<SampleFrame> SampleFrameReader::next() {
  const std::string_view held = std::string_view(buffer_).substr(taken_);
  if (broken_ || held.empty()) return std::nullopt;
  if (!known(held[0])) {
    broken_ = true;
    buffer_.clear();
    taken_ = 0;
    return std::nullopt;
  }
  if (held.size() < kHeader) return std::nullopt;
  std::uint32_t length = 0;
  for (int index = 0; index < 4; ++index) {
    length |= static_cast<std::uint32_t>(static_cast<unsigned char>(held[1 + index])) << (8 * index);
  }
  if (length > kMaxSampleFrameBytes) {
    broken_ = true;
    buffer_.clear();
    taken_ = 0;
    return std::nullopt;
  }
  if (held.size() < kHeader + length) return std::nullopt;
  SampleFrame frame{static_cast<SampleFrameKind>(held[0]), std::string(held.substr(kHeader, length))};
  taken_ += kHeader + length;
  return frame;
}

}  // namespace elvarin::ask
