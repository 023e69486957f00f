// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace elvarin::app {

// A one-page PDF 1.4 whose page shows `text` as selectable Helvetica;
// core::ValueError when the text holds a parenthesis or a backslash.
std::string synthetic_pdf(std::string_view text);

// An MS-CFB version 3 compound file holding up to three streams of exactly
// 4096 bytes each (payload then zero padding), in the regular allocation
// table. core::ValueError for more streams, a name over 31 characters or a
// payload over 4096 bytes.
std::string synthetic_compound_file(const std::vector<std::pair<std::string, std::string>>& streams);

// UTF-16LE of ASCII text.
std::string utf16le(std::string_view ascii);

}  // namespace elvarin::app
