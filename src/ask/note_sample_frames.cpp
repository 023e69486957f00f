// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "ask/note_sample_frames.h"

namespace elvarin::ask {
namespace {

// Writes and reassembles the frames that carry a document's text over a byte stream. Encoders put
// a kind byte and a little-endian length before the payload; the reader buffers arriving bytes and
// hands out whole frames in order. A closing frame is then resolved to its text, either its own or
// a range of the pieces received earlier.
constexpr std::size_t kHeader = 5;
constexpr std::size_t kJoinedPayload = 9;

bool known(char kind) noexcept {
  return kind == static_cast<char>(SampleFrameKind::kPiece) || kind == static_cast<char>(SampleFrameKind::kDone) ||
         kind == static_cast<char>(SampleFrameKind::kJoined) || kind == static_cast<char>(SampleFrameKind::kRefused);
}

// Lowest byte first whatever the machine's order: 300 goes out as 2C 01 00 00.
void append_u32(std::string& out, std::uint32_t value) {
  for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<char>((value >> shift) & 0xff));
}

// Needs at least four bytes in the view. The cast through unsigned char stops a byte of 0x80 or
// more from being sign-extended over the higher ones.
std::uint32_t u32_at(std::string_view bytes) noexcept {
  std::uint32_t value = 0;
  for (int index = 0; index < 4; ++index) {
    value |= static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[index])) << (8 * index);
  }
  return value;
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
  append_u32(out, static_cast<std::uint32_t>(payload.size()));
  out.append(payload);
}

std::string encode_joined_frame(bool truncated, std::uint32_t offset, std::uint32_t length) {
  std::string payload(1, truncated ? '\1' : '\0');
  append_u32(payload, offset);
  append_u32(payload, length);
  return encode_sample_frame(SampleFrameKind::kJoined, payload);
}

// The text is a view into `frame` or `pieces`, so both must outlive the result.
std::optional<FinishedText> finished_text(const SampleFrame& frame, std::string_view pieces) noexcept {
  const std::string_view payload(frame.payload);
  if (payload.empty()) return std::nullopt;
  const bool truncated = payload[0] != '\0';
  if (frame.kind == SampleFrameKind::kDone) return FinishedText{payload.substr(1), truncated};
  if (frame.kind != SampleFrameKind::kJoined || payload.size() != kJoinedPayload) return std::nullopt;
  // Widened to 64 bits so the sum below cannot wrap: offset 4294967295 with length 2 would come to
  // 1 in 32 bits and pass the check.
  const std::uint64_t offset = u32_at(payload.substr(1));
  const std::uint64_t length = u32_at(payload.substr(5));
  if (offset + length > pieces.size()) return std::nullopt;
  return FinishedText{pieces.substr(offset, length), truncated};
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
  // Judged on the first byte alone, before the header is complete, so a wrong kind breaks the
  // reader at once.
  if (!known(held[0])) {
    broken_ = true;
    buffer_.clear();
    taken_ = 0;
    return std::nullopt;
  }
  if (held.size() < kHeader) return std::nullopt;
  const std::uint32_t length = u32_at(held.substr(1));
  // Checked before waiting for the payload, so an oversized length does not make the buffer grow
  // towards it.
  if (length > kMaxSampleFrameBytes) {
    broken_ = true;
    buffer_.clear();
    taken_ = 0;
    return std::nullopt;
  }
  if (held.size() < kHeader + length) return std::nullopt;
  // The payload is copied because the next feed shifts the buffer beneath `held`.
  SampleFrame frame{static_cast<SampleFrameKind>(held[0]), std::string(held.substr(kHeader, length))};
  // Only the mark moves: after frames with payloads of 2 and 1 bytes it stands at 7, then 13.
  taken_ += kHeader + length;
  return frame;
}

}  // namespace elvarin::ask
