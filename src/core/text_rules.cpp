// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "core/text_rules.h"

#include <utf8proc.h>

#include "core/unicode.h"

namespace elvarin::core {
namespace {

constexpr char32_t kReplacement = 0xFFFD;
constexpr std::string_view kReplacementUtf8 = "\xEF\xBF\xBD";

// The rules walk UTF-8 in place rather than decoding to code points first:
// hostile input can be megabytes long, and a four-times larger copy costs
// more than the walk itself.
struct CodePoint {
  char32_t value;
  std::size_t length;  // bytes consumed
  bool valid;
};

// Reads the code point at text[i] as unicode::decode_lenient does: an
// invalid byte reads as U+FFFD and consumes one byte.
CodePoint read_at(std::string_view text, std::size_t i) noexcept {
  const auto byte = static_cast<unsigned char>(text[i]);
  if (byte < 0x80) return {byte, 1, true};
  utf8proc_int32_t cp = 0;
  const auto n = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(text.data() + i),
                                  static_cast<utf8proc_ssize_t>(text.size() - i), &cp);
  if (n <= 0) return {kReplacement, 1, false};
  return {static_cast<char32_t>(cp), static_cast<std::size_t>(n), true};
}

bool is_guarded_mark(char32_t c) noexcept { return c == U'!' || c == U'?' || c == U'.'; }

bool is_lexical(char32_t c) noexcept {
  if (c < 0x80) {
    return (c >= U'a' && c <= U'z') || (c >= U'A' && c <= U'Z') || (c >= U'0' && c <= U'9');
  }
  return unicode::is_letter(c) || unicode::is_numeric(c);
}

// Output that knows where its trailing whitespace begins, so a collapsing
// run drops it in constant time.
class Output {
 public:
  explicit Output(std::size_t capacity) { text_.reserve(capacity); }

  void append(std::string_view text, const CodePoint& cp) {
    if (cp.valid) {
      text_.append(text);
    } else {
      text_.append(kReplacementUtf8);
    }
    if (!unicode::is_space(cp.value)) content_end_ = text_.size();
  }
  // Whitespace only.
  void append_space(std::string_view text) { text_.append(text); }
  // A run of marks; it ends with a mark.
  void append_run(std::string_view text) {
    text_.append(text);
    content_end_ = text_.size();
  }
  void drop_trailing_space() { text_.resize(content_end_); }

  std::string take() { return std::move(text_); }

 private:
  std::string text_;
  std::size_t content_end_ = 0;
};

bool shorter_than_threshold(std::string_view text) noexcept {
  if (text.size() < kPathologicalPunctuationRun) return true;
  // Every code point takes at most four bytes.
  if (text.size() >= 4 * kPathologicalPunctuationRun) return false;
  return unicode::length(text) < kPathologicalPunctuationRun;
}

std::string valid_copy(std::string_view text) {
  if (unicode::is_valid_utf8(text)) return std::string(text);
  return unicode::encode(unicode::decode_lenient(text));
}

// One pass. Whitespace measured while looking for the next mark of a run is
// copied at once when the run ends there, so it is never measured twice.
std::string collapse_runs(std::string_view text) {
  if (shorter_than_threshold(text)) return valid_copy(text);
  Output out(text.size());
  const std::size_t n = text.size();
  std::size_t i = 0;
  while (i < n) {
    const CodePoint first = read_at(text, i);
    if (!is_guarded_mark(first.value)) {
      out.append(text.substr(i, first.length), first);
      i += first.length;
      continue;
    }
    const char mark = text[i];
    std::size_t count = 1;
    std::size_t run_end = i + 1;    // just after the last mark of the run
    std::size_t gap_end = run_end;  // end of the whitespace measured after it
    while (run_end < n) {
      if (text[run_end] == mark) {
        ++count;
        gap_end = ++run_end;
        continue;
      }
      gap_end = run_end;
      while (gap_end < n) {
        const CodePoint cp = read_at(text, gap_end);
        if (!unicode::is_space(cp.value)) break;
        gap_end += cp.length;
      }
      if (gap_end > run_end && gap_end < n && text[gap_end] == mark) {
        ++count;
        gap_end = run_end = gap_end + 1;
        continue;
      }
      break;
    }
    if (count >= kPathologicalPunctuationRun) {
      out.drop_trailing_space();
      out.append_run(std::string_view(&mark, 1));
    } else {
      out.append_run(text.substr(i, run_end - i));
    }
    // The whitespace after the run does not belong to it and is kept.
    out.append_space(text.substr(run_end, gap_end - run_end));
    i = gap_end;
  }
  return out.take();
}

}  // namespace

std::string sanitize_transcript_text(std::string_view text) { return collapse_runs(text); }

bool has_lexical_content(std::string_view text) noexcept {
  for (std::size_t i = 0; i < text.size();) {
    const CodePoint cp = read_at(text, i);
    if (is_lexical(cp.value)) return true;
    i += cp.length;
  }
  return false;
}

std::string sanitize_segment_text(std::string_view text) {
  std::string collapsed = collapse_runs(text);
  // Trim and look for lexical content in one forward pass.
  std::size_t begin = std::string::npos;
  std::size_t end = 0;
  bool lexical = false;
  for (std::size_t i = 0; i < collapsed.size();) {
    const CodePoint cp = read_at(collapsed, i);
    if (!unicode::is_space(cp.value)) {
      if (begin == std::string::npos) begin = i;
      end = i + cp.length;
      lexical = lexical || is_lexical(cp.value);
    }
    i += cp.length;
  }
  if (!lexical) return {};
  if (begin == 0 && end == collapsed.size()) return collapsed;
  return collapsed.substr(begin, end - begin);
}

}  // namespace elvarin::core
