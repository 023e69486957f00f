// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "core/json/float_text.h"

#include <charconv>
#include <string_view>

namespace elvarin::core::json {

// Takes the shortest digits and the exponent from std::to_chars, then lays them out again by the
// size of the exponent. The sign is written first, so the later branches handle only the
// magnitude. Text already in out is kept.
void append_float(std::string& out, double value) {
  // Shortest round-trip digits in scientific form, e.g. "-1.2345e+17".
  char buffer[64];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
  std::string_view text(buffer, static_cast<std::size_t>(result.ptr - buffer));

  if (!text.empty() && text.front() == '-') {
    out.push_back('-');
    text.remove_prefix(1);
  }
  const auto e_at = text.find('e');
  const std::string_view mantissa = text.substr(0, e_at);
  const std::string_view exponent_text = text.substr(e_at);  // "e+17"
  // to_chars always writes the exponent's sign.
  int exponent = 0;
  // Starts past the 'e' and the sign, since std::from_chars rejects a leading '+'.
  std::from_chars(exponent_text.data() + 2, exponent_text.data() + exponent_text.size(), exponent);
  if (exponent_text[1] == '-') exponent = -exponent;

  char digit_buffer[32];
  std::size_t digit_count = 0;
  for (char c : mantissa) {
    if (c != '.') digit_buffer[digit_count++] = c;
  }
  const std::string_view digits(digit_buffer, digit_count);

  if (exponent < -4 || exponent >= 16) {
    out.append(mantissa);
    out.append(exponent_text);
    return;
  }
  if (exponent < 0) {
    out.append("0.");
    // 1.5e-03 has exponent -3, so two zeros go before the digits: 0.0015.
    out.append(static_cast<std::size_t>(-exponent - 1), '0');
    out.append(digits);
    return;
  }
  const auto integer_digits = static_cast<std::size_t>(exponent) + 1;
  // 1500 arrives as 1.5e+03: two digits for four integer places, so two zeros are added, giving
  // 1500.0. Zero becomes 0.0.
  if (digits.size() <= integer_digits) {
    out.append(digits);
    out.append(integer_digits - digits.size(), '0');
    out.append(".0");
    return;
  }
  // 1.2345e+02 splits after three digits: 123.45.
  out.append(digits.substr(0, integer_digits));
  out.push_back('.');
  out.append(digits.substr(integer_digits));
}

}  // namespace elvarin::core::json
