// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "api/request_helpers.h"

#include <charconv>
#include <cmath>

#include "core/error.h"
#include "core/unicode.h"
#include "core/url.h"

namespace elvarin::api {
namespace {

bool unreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_' || c == '~';
}

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// A decimal number: optional sign, digits with an optional fraction (or a
// fraction alone), optional exponent. No "inf", "nan", hex or grouping.
bool is_decimal_number(std::string_view s) {
  std::size_t i = 0;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
  std::size_t digits = 0;
  while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++digits;
  if (i < s.size() && s[i] == '.') {
    ++i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++digits;
  }
  if (digits == 0) return false;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    std::size_t exponent_digits = 0;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++exponent_digits;
    if (exponent_digits == 0) return false;
  }
  return i == s.size();
}

}  // namespace

std::string path_segment(std::string_view value, std::string_view label) {
  const bool valid = core::unicode::is_valid_utf8(value) && !value.empty() && value != "." && value != ".." &&
                     core::unicode::length(value) <= 512;
  if (!valid) throw core::ValueError(std::string(label) + " must be a valid non-empty identifier.");
  std::string out;
  out.reserve(value.size() * 3);
  append_percent_encoded(out, value);
  return out;
}

void append_percent_encoded(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (unreserved(c)) {
      out.push_back(ch);
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0x0F]);
    }
  }
}

std::optional<Seconds> retry_after_seconds(std::optional<std::string_view> header_value) {
  if (!header_value) return std::nullopt;
  std::string_view text = *header_value;
  while (!text.empty() && is_blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_blank(text.back())) text.remove_suffix(1);
  if (!is_decimal_number(text)) return std::nullopt;
  if (text.front() == '+') text.remove_prefix(1);  // from_chars takes no plus sign
  double value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  if (!std::isfinite(value) || value < 0) return std::nullopt;
  return Seconds{value == 0 ? 0.0 : value};
}

bool is_pairing_path(std::string_view path) {
  const auto parts = core::split_url(path);
  if (!parts || !parts->scheme.empty() || parts->has_authority) return false;
  std::string_view route = parts->path;
  while (!route.empty() && route.back() == '/') route.remove_suffix(1);
  constexpr std::string_view kRoot = "/v1/pairing";
  return route == kRoot || (route.size() > kRoot.size() && route.substr(0, kRoot.size() + 1) == "/v1/pairing/");
}

}  // namespace elvarin::api
