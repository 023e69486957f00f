// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "core/search/code_points.h"

#include <utf8proc.h>

namespace elvarin::core::search_detail {

std::size_t decode_multibyte_at(std::string_view text, std::size_t pos, char32_t& out) noexcept {
  utf8proc_int32_t cp = 0;
  const auto n = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(text.data() + pos),
                                  static_cast<utf8proc_ssize_t>(text.size() - pos), &cp);
  if (n <= 0) {
    out = 0xFFFD;
    return 1;
  }
  out = static_cast<char32_t>(cp);
  return static_cast<std::size_t>(n);
}

std::size_t advance(std::string_view text, std::size_t pos, std::size_t count) noexcept {
  char32_t ignored = 0;
  for (; count > 0 && pos < text.size(); --count) pos += decode_at(text, pos, ignored);
  return pos;
}

char32_t lower_non_ascii(char32_t c) noexcept {
  return static_cast<char32_t>(utf8proc_tolower(static_cast<utf8proc_int32_t>(c)));
}

}  // namespace elvarin::core::search_detail
