// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "core/crash/iso_timestamp.h"

#include <fmt/format.h>

#include <chrono>
#include <cmath>

#include "core/diagnostics/iso_time.h"

namespace elvarin::core::crash {
namespace {

// Turns timestamps into canonical ISO-8601 text, either from text that is parsed and rewritten or
// from a count of Unix seconds. The text path moves a cursor once from left to right, and the
// first required piece that does not match ends the parse with nullopt. Its output is built from
// the parsed numbers, not copied from the input. The numeric path checks the range first and
// leaves the formatting to the diagnostics helper.
class Reader {
 public:
  explicit Reader(std::string_view text) : text_(text) {}

  // Moves the position only on success; on a bad character `out` may hold part of a number.
  bool digits(std::size_t count, int& out) {
    if (pos_ + count > text_.size()) return false;
    out = 0;
    for (std::size_t i = 0; i < count; ++i) {
      char c = text_[pos_ + i];
      if (c < '0' || c > '9') return false;
      out = out * 10 + (c - '0');
    }
    pos_ += count;
    return true;
  }
  bool take(char c) {
    if (pos_ < text_.size() && text_[pos_] == c) {
      ++pos_;
      return true;
    }
    return false;
  }
  std::optional<char> peek() const { return pos_ < text_.size() ? std::optional<char>(text_[pos_]) : std::nullopt; }
  bool done() const { return pos_ == text_.size(); }

 private:
  std::string_view text_;
  std::size_t pos_ = 0;
};

}  // namespace

std::optional<std::string> normalize_iso_timestamp(std::string_view text) {
  using namespace std::chrono;
  Reader in(text);
  int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0, micros = 0;
  if (!in.digits(4, y) || !in.take('-') || !in.digits(2, mo) || !in.take('-') || !in.digits(2, d)) {
    return std::nullopt;
  }
  // ok() refuses 2023-02-29 but accepts 2024-02-29. Year 0000 is valid to chrono, so it needs its
  // own test.
  if (!year_month_day{year{y}, month{static_cast<unsigned>(mo)}, day{static_cast<unsigned>(d)}}.ok() || y < 1) {
    return std::nullopt;
  }
  if (!(in.take('T') || in.take(' ')) || !in.digits(2, h) || !in.take(':') || !in.digits(2, mi)) {
    return std::nullopt;
  }
  if (in.take(':')) {
    if (!in.digits(2, s)) return std::nullopt;
    if (in.take('.')) {
      int digit = 0, count = 0;
      // Digits past the sixth are consumed but dropped, so the fraction is cut, not rounded:
      // ".1234567" gives 123456, and ".5" is padded below to 500000.
      while (in.peek() && *in.peek() >= '0' && *in.peek() <= '9') {
        in.digits(1, digit);
        if (count < 6) micros = micros * 10 + digit;
        ++count;
      }
      if (count == 0) return std::nullopt;
      for (int i = count; i < 6; ++i) micros *= 10;
    }
  }
  // Two digits can still read 24:00 or a leap second's :60; both are refused here.
  if (h > 23 || mi > 59 || s > 59) return std::nullopt;
  std::string offset;
  if (in.take('Z')) {
    offset = "+00:00";
  } else if (auto sign = in.peek(); sign && (*sign == '+' || *sign == '-')) {
    in.take(*sign);
    int oh = 0, om = 0;
    if (!in.digits(2, oh) || !in.take(':') || !in.digits(2, om) || oh > 23 || om > 59) return std::nullopt;
    offset = fmt::format("{}{:02}:{:02}", *sign, oh, om);
  }
  if (!in.done()) return std::nullopt;
  std::string out = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", y, mo, d, h, mi, s);
  if (micros != 0) out += fmt::format(".{:06}", micros);
  return out + offset;
}

std::optional<std::string> iso_from_unix_seconds(double seconds) {
  using namespace std::chrono;
  // Years 1 to 9999, as far as ISO-8601 text of four digits reaches.
  constexpr double kEarliest = -62135596800.0;
  constexpr double kLatest = 253402300799.0;
  // NaN compares false against both limits, so only isfinite catches it.
  if (!std::isfinite(seconds) || seconds < kEarliest || seconds > kLatest) return std::nullopt;
  const auto micros = microseconds{static_cast<long long>(std::llround(seconds * 1e6))};
  return diagnostics::format_iso_utc(system_clock::time_point{duration_cast<system_clock::duration>(micros)});
}

}  // namespace elvarin::core::crash
