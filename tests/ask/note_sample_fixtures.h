// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace elvarin::test_support {

// Small sample documents, made in the test, in each format the note
// samples read.

void write_bytes(const std::filesystem::path& path, const std::string& bytes);

// A PDF with one page per entry; an empty entry is a page without text.
// With `encrypted`, the trailer declares the standard security handler.
std::string make_pdf(const std::vector<std::string>& pages, bool encrypted = false);
// The same with each page's content stream as given.
std::string make_pdf_from_streams(const std::vector<std::string>& streams, bool encrypted = false);

// A Word package whose body holds `body_xml` (w: elements); `extra`
// entries are added as they are.
std::string make_docx(const std::string& body_xml, const std::map<std::string, std::string>& extra = {});
// A ZIP archive of these entries.
std::string make_zip(const std::map<std::string, std::string>& entries);
std::string docx_paragraph(const std::string& text);

// An Outlook message: a compound file whose root holds these streams.
std::string make_msg(const std::vector<std::pair<std::string, std::string>>& streams);
// UTF-16LE of ASCII text, padded with zero bytes to `size` when given.
std::string utf16le(const std::string& ascii, std::size_t size = 0);
// A property stream declaring these code-page properties (tag, value).
std::string msg_properties(const std::vector<std::pair<std::uint32_t, std::uint32_t>>& entries);

}  // namespace elvarin::test_support
