// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace elvarin::core {

// Characters of context a search hit shows, ellipses not counted.
inline constexpr std::size_t kSnippetWidth = 160;

// The context around a match at code point `index` spanning `match_len`
// code points: the whole text when it has at most kSnippetWidth characters,
// else a window of exactly kSnippetWidth characters centred on the match
// (slid back inside the text at either end), with "…" before and after
// wherever the text was cut. Counts code points, never bytes; an index past
// the end is treated as the end.
std::string search_snippet(std::string_view text, std::size_t index, std::size_t match_len);

}  // namespace elvarin::core
