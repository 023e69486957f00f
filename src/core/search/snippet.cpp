// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "core/search/snippet.h"

#include <algorithm>

#include "core/search/code_points.h"
#include "core/unicode.h"

namespace elvarin::core {
namespace {

constexpr std::string_view kEllipsis = "\u2026";

}  // namespace

std::string search_snippet(std::string_view text, std::size_t index, std::size_t match_len) {
  const std::size_t length = unicode::length(text);
  if (length <= kSnippetWidth) return std::string(text);

  const std::size_t centre = std::min(index, length) + match_len / 2;
  std::size_t start = centre > kSnippetWidth / 2 ? centre - kSnippetWidth / 2 : 0;
  const std::size_t end = std::min(length, start + kSnippetWidth);
  start = end - kSnippetWidth;  // end >= kSnippetWidth here, as length > kSnippetWidth

  const std::size_t first_byte = search_detail::advance(text, 0, start);
  const std::size_t last_byte = search_detail::advance(text, first_byte, end - start);
  std::string out;
  out.reserve(last_byte - first_byte + 2 * kEllipsis.size());
  if (start > 0) out += kEllipsis;
  out.append(text.substr(first_byte, last_byte - first_byte));
  if (end < length) out += kEllipsis;
  return out;
}

}  // namespace elvarin::core
