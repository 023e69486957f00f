// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace elvarin::ask {

// What the note-sample reader process writes back, one frame at a time:
// a kind byte, the payload's length (4 bytes, little-endian) and the
// payload. Pieces carry text as it is read; exactly one of done, joined and
// refused ends a well-behaved run. The reader is not trusted: the parent
// bounds every frame, checks what a refusal says and where a joined frame
// points.
enum class SampleFrameKind : char {
  kPiece = 'P',    // UTF-8 text joined so far, in order
  kDone = 'D',     // one byte (1: truncated) and the whole UTF-8 text
  kJoined = 'J',   // one byte (1: truncated), then where the whole text lies in
                   // the pieces sent before: its offset and length in bytes,
                   // 4 bytes each, little-endian
  kRefused = 'R',  // the refusal's reason, UTF-8
};

// Far above what a document may hold (200,000 code points of at most four
// bytes, and a flag); a longer frame is a broken reader.
inline constexpr std::size_t kMaxSampleFrameBytes = 4 * 200'000 + 16;

std::string encode_sample_frame(SampleFrameKind kind, std::string_view payload);
// The same frame, appended to `out`.
void append_sample_frame(std::string& out, SampleFrameKind kind, std::string_view payload);

// A joined frame, for text that lies in the pieces at `offset`.
std::string encode_joined_frame(bool truncated, std::uint32_t offset, std::uint32_t length);

struct SampleFrame {
  SampleFrameKind kind;
  std::string payload;
};

struct FinishedText {
  std::string_view text;  // the frame's own or the pieces'; not yet checked as UTF-8
  bool truncated = false;
};

// The whole text a done or joined frame gives after `pieces` (every piece's
// text received before it, in order); none when the frame is of another
// kind, too short, or points outside the pieces.
std::optional<FinishedText> finished_text(const SampleFrame& frame, std::string_view pieces) noexcept;

// Reassembles frames from bytes as they arrive. After a malformed frame
// (unknown kind, a length over the bound) it stays broken and takes nothing
// more. Any thread; one reader.
class SampleFrameReader {
 public:
  void feed(std::string_view bytes);
  // The next whole frame, or none until more bytes came.
  std::optional<SampleFrame> next();
  bool broken() const noexcept { return broken_; }
  // Bytes held of a frame not yet whole.
  bool partial() const noexcept { return buffer_.size() > taken_; }

 private:
  std::string buffer_;
  std::size_t taken_ = 0;  // the bytes of buffer_ already handed out as frames
  bool broken_ = false;
};

}  // namespace elvarin::ask
