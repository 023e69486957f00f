// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/clock.h"

namespace elvarin::ask::detail {

// What one reader makes of a file: valid UTF-8 text and whether a limit
// cut it short.
struct ReadText {
  std::string text;
  bool truncated = false;
};

// The visible text of HTML, in code points, for readers that go on with it.
struct HtmlText {
  std::u32string text;
  bool truncated = false;
};

// Strict decoders; none when the bytes are not valid in that encoding.
std::optional<std::u32string> decode_utf8(std::string_view bytes);
std::optional<std::u32string> decode_cp1252(std::string_view bytes);
std::optional<std::u32string> decode_utf16le(std::string_view bytes);

// UTF-8, else Windows-1252; both failing is the decoding refusal naming
// `format_name`.
std::u32string decode_text_file(std::string_view bytes, std::string_view format_name);

// Visible text of HTML markup (already decoded), at most `bound` code points.
HtmlText html_to_text(std::u32string_view markup, std::size_t bound);

// What a reader tells of each piece it joins, as UTF-8 (empty: nothing).
using TextObserver = std::function<void(std::string_view piece)>;

ReadText read_pdf(std::string_view bytes, const core::MonotonicClock& clock, const TextObserver& observer = {});
ReadText read_docx(const std::filesystem::path& path, std::string_view bytes, const core::MonotonicClock& clock,
                   const TextObserver& observer = {});
ReadText read_msg(std::string_view bytes);

std::u32string_view strip(std::u32string_view text) noexcept;
// The same over UTF-8 (a byte that is not UTF-8 is kept, as text).
std::string_view strip(std::string_view utf8);
bool is_blank(std::u32string_view text) noexcept;

// The code points of `utf8` when it is valid UTF-8; none otherwise.
std::optional<std::size_t> valid_utf8_length(std::string_view utf8) noexcept;
// The bytes of the first `count` code points of valid UTF-8 (all of it
// when it has fewer).
std::size_t utf8_prefix_bytes(std::string_view utf8, std::size_t count) noexcept;

// Drops the parsers' own diagnostics for the life of the process, so no
// document content leaves through them. Idempotent.
void silence_parser_diagnostics();

// Appends pieces of valid UTF-8 while they fit into `bound` code points,
// pieces after the first preceded by `separator`; the first piece that
// does not fit goes in as far as it fits and closes the joiner.
class BoundedJoiner {
 public:
  // `observer`, when set, hears each addition as it went in.
  BoundedJoiner(std::string_view separator, std::size_t bound, const TextObserver* observer = nullptr);
  // False once full; the piece then went in only in part. `code_points`
  // is the piece's length.
  bool add(std::string_view piece, std::size_t code_points);
  bool add(std::string_view piece) { return add(piece, valid_utf8_length(piece).value_or(piece.size())); }
  bool full() const noexcept { return full_; }
  std::string take() { return std::move(text_); }

 private:
  std::string separator_;
  std::size_t separator_points_;
  std::size_t bound_;
  const TextObserver* observer_;
  std::string text_;
  std::size_t points_ = 0;  // the code points of text_
  bool first_ = true;
  bool full_ = false;
};

}  // namespace elvarin::ask::detail
