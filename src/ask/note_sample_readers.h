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

// What one reader makes of a file: text in code points and whether a
// limit cut it short.
struct ReadText {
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
ReadText html_to_text(std::u32string_view markup, std::size_t bound);

// What a reader tells of each piece it joins (empty: nothing).
using TextObserver = std::function<void(std::u32string_view piece)>;

ReadText read_pdf(std::string_view bytes, const core::MonotonicClock& clock, const TextObserver& observer = {});
ReadText read_docx(const std::filesystem::path& path, std::string_view bytes, const core::MonotonicClock& clock,
                   const TextObserver& observer = {});
ReadText read_msg(std::string_view bytes);

std::u32string_view strip(std::u32string_view text) noexcept;
bool is_blank(std::u32string_view text) noexcept;

// Drops the parsers' own diagnostics for the life of the process, so no
// document content leaves through them. Idempotent.
void silence_parser_diagnostics();

// Appends pieces while they fit into `bound` code points, pieces after the
// first preceded by `separator`; the first piece that does not fit goes in
// as far as it fits and closes the joiner.
class BoundedJoiner {
 public:
  // `observer`, when set, hears each addition as it went in.
  BoundedJoiner(std::u32string_view separator, std::size_t bound, const TextObserver* observer = nullptr)
      : separator_(separator), bound_(bound), observer_(observer) {}
  // False once full; the piece then went in only in part.
  bool add(std::u32string_view piece);
  bool full() const noexcept { return full_; }
  std::u32string take() { return std::move(text_); }

 private:
  std::u32string separator_;
  std::size_t bound_;
  const TextObserver* observer_;
  std::u32string text_;
  bool first_ = true;
  bool full_ = false;
};

}  // namespace elvarin::ask::detail
