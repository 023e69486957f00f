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

FoldForm fold_non_ascii(char32_t c) noexcept {
  // The same call as unicode::casefold, so the two never disagree.
  utf8proc_int32_t buffer[8];
  int last_boundclass = 0;
  const auto n =
      utf8proc_decompose_char(static_cast<utf8proc_int32_t>(c), buffer, 8, UTF8PROC_CASEFOLD, &last_boundclass);
  if (n <= 0 || n > 3) return FoldForm{{c, 0, 0}, 1};
  FoldForm form{{0, 0, 0}, static_cast<std::size_t>(n)};
  for (utf8proc_ssize_t k = 0; k < n; ++k) form.code_points[k] = static_cast<char32_t>(buffer[k]);
  return form;
}

}  // namespace elvarin::core::search_detail
