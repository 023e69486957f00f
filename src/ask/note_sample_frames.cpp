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
  frame.push_back(static_cast<char>(kind));
  const auto length = static_cast<std::uint32_t>(payload.size());
  for (int shift = 0; shift < 32; shift += 8) frame.push_back(static_cast<char>((length >> shift) & 0xff));
  frame.append(payload);
  return frame;
}

void SampleFrameReader::feed(std::string_view bytes) {
  if (broken_) return;
  buffer_.append(bytes);
}

std::optional<SampleFrame> SampleFrameReader::next() {
  if (broken_ || buffer_.empty()) return std::nullopt;
  if (!known(buffer_[0])) {
    broken_ = true;
    buffer_.clear();
    return std::nullopt;
  }
  if (buffer_.size() < kHeader) return std::nullopt;
  std::uint32_t length = 0;
  for (int index = 0; index < 4; ++index) {
    length |= static_cast<std::uint32_t>(static_cast<unsigned char>(buffer_[1 + index])) << (8 * index);
  }
  if (length > kMaxSampleFrameBytes) {
    broken_ = true;
    buffer_.clear();
    return std::nullopt;
  }
  if (buffer_.size() < kHeader + length) return std::nullopt;
  SampleFrame frame{static_cast<SampleFrameKind>(buffer_[0]), buffer_.substr(kHeader, length)};
  buffer_.erase(0, kHeader + length);
  return frame;
}

}  // namespace elvarin::ask
