// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
// The escapes of JSON text, shared by the serializer and the writers that
// build a body in a wiping buffer of their own.
#pragma once

#include <array>

namespace elvarin::core::json {

// The short escape of an ASCII byte ('n' for a line feed), or 0 where the
// byte is written as itself or as \u00XX.
constexpr char short_escape(unsigned char c) noexcept {
  switch (c) {
    case '"':
      return '"';
    case '\\':
      return '\\';
    case '\n':
      return 'n';
    case '\r':
      return 'r';
    case '\t':
      return 't';
    case '\b':
      return 'b';
    case '\f':
      return 'f';
    default:
      return 0;
  }
}

// "\uXXXX" for one UTF-16 unit, lower-case hex.
constexpr std::array<char, 6> unit_escape(unsigned unit) noexcept {
  constexpr char kHex[] = "0123456789abcdef";
  return {'\\', 'u', kHex[(unit >> 12) & 0xF], kHex[(unit >> 8) & 0xF], kHex[(unit >> 4) & 0xF], kHex[unit & 0xF]};
}

}  // namespace elvarin::core::json
