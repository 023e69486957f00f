// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "api_errors/iso_datetime.h"

#include <cstddef>

namespace elvarin::api {
namespace {

using namespace std::chrono;

class Cursor {
 public:
  explicit Cursor(std::string_view text) : text_(text) {}

  bool at_end() const { return pos_ == text_.size(); }
  char peek() const { return at_end() ? '\0' : text_[pos_]; }
  bool take(char c) {
    if (peek() != c || at_end()) return false;
    ++pos_;
    return true;
  }
  // Exactly n ASCII digits.
  std::optional<int> digits(std::size_t n) {
    if (text_.size() - pos_ < n) return std::nullopt;
    int value = 0;
    for (std::size_t i = 0; i < n; ++i) {
      const char c = text_[pos_ + i];
      if (c < '0' || c > '9') return std::nullopt;
      value = value * 10 + (c - '0');
    }
    pos_ += n;
    return value;
  }
  bool is_digit() const { return !at_end() && peek() >= '0' && peek() <= '9'; }
  void advance() { ++pos_; }

 private:
  std::string_view text_;
  std::size_t pos_ = 0;
};

std::optional<seconds> parse_offset(Cursor& in) {
  if (in.take('Z')) return seconds{0};
  int sign = 0;
  if (in.take('+')) {
    sign = 1;
  } else if (in.take('-')) {
    sign = -1;
  } else {
    return std::nullopt;
  }
  const auto hours = in.digits(2);
  if (!hours) return std::nullopt;
  int minutes = 0;
  int secs = 0;
  if (in.take(':')) {
    const auto m = in.digits(2);
    if (!m) return std::nullopt;
    minutes = *m;
    if (in.take(':')) {
      const auto s = in.digits(2);
      if (!s) return std::nullopt;
      secs = *s;
    }
  } else if (in.is_digit()) {
    const auto m = in.digits(2);
    if (!m) return std::nullopt;
    minutes = *m;
  }
  if (*hours > 23 || minutes > 59 || secs > 59) return std::nullopt;
  return seconds{sign * (*hours * 3600 + minutes * 60 + secs)};
}

}  // namespace

sys_seconds IsoDateTime::wall_as_utc() const {
  const sys_days date{year_month_day{std::chrono::year{year}, std::chrono::month{static_cast<unsigned>(month)},
                                     std::chrono::day{static_cast<unsigned>(day)}}};
  return date + hours{hour} + minutes{minute} + seconds{second};
}

std::optional<sys_seconds> IsoDateTime::instant() const {
  if (!offset) return std::nullopt;
  return wall_as_utc() - *offset;
}

std::optional<IsoDateTime> parse_iso_datetime(std::string_view text) {
  Cursor in(text);
  IsoDateTime out;
  const auto year = in.digits(4);
  if (!year || !in.take('-')) return std::nullopt;
  const auto month = in.digits(2);
  if (!month || !in.take('-')) return std::nullopt;
  const auto day = in.digits(2);
  if (!day) return std::nullopt;
  if (!(in.take('T') || in.take('t') || in.take(' '))) return std::nullopt;
  const auto hour = in.digits(2);
  if (!hour) return std::nullopt;
  out.year = *year;
  out.month = *month;
  out.day = *day;
  out.hour = *hour;
  if (in.take(':')) {
    const auto minute = in.digits(2);
    if (!minute) return std::nullopt;
    out.minute = *minute;
    if (in.take(':')) {
      const auto second = in.digits(2);
      if (!second) return std::nullopt;
      out.second = *second;
      if (in.take('.')) {
        if (!in.is_digit()) return std::nullopt;
        std::int64_t nanos = 0;
        int count = 0;
        while (in.is_digit()) {
          if (count < 9) {
            nanos = nanos * 10 + (in.peek() - '0');
            ++count;
          }
          in.advance();
        }
        for (; count < 9; ++count) nanos *= 10;
        out.fraction = nanoseconds{nanos};
      }
    }
  }
  if (!in.at_end()) {
    out.offset = parse_offset(in);
    if (!out.offset || !in.at_end()) return std::nullopt;
  }
  if (out.year < 1 || out.hour > 23 || out.minute > 59 || out.second > 59) return std::nullopt;
  const year_month_day date{std::chrono::year{out.year}, std::chrono::month{static_cast<unsigned>(out.month)},
                            std::chrono::day{static_cast<unsigned>(out.day)}};
  if (!date.ok()) return std::nullopt;
  return out;
}

bool is_zoned_iso_datetime(std::string_view text) {
  const auto parsed = parse_iso_datetime(text);
  return parsed && parsed->offset.has_value();
}

}  // namespace elvarin::api
