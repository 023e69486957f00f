// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "document_export/document_model.h"
#include "security/secure_bytes.h"

namespace elvarin::document_export {

// The Word writer: one Document to the bytes of a .docx package, built and
// zipped in memory from our own blank base package. Structure is semantic
// (built-in heading and list styles, a real bullet numbering, speaker and
// time stamp as runs of their own); every character enters as text, never
// as markup. Properties and member times are fixed, so the same document
// gives the same bytes. No file, network or state; any thread.

inline constexpr std::string_view FIXED_CORE_TIMESTAMP = "2001-01-01T00:00:00Z";
inline constexpr std::string_view CREATOR_NAME = "Elvarin";
inline constexpr std::string_view DOCUMENT_LANGUAGE = "en-US";
inline constexpr std::string_view EAST_ASIAN_FONT = "Microsoft YaHei";
inline constexpr std::string_view COMPLEX_SCRIPT_FONT = "Arial";
inline constexpr int MAX_LIST_LEVEL = 8;
inline constexpr int MAX_HEADING_LEVEL = 9;
inline constexpr std::size_t MAX_CORE_PROPERTY_CHARS = 255;

// ExportRefusal for text XML 1.0 cannot carry (named by its code point;
// never stripped) or that is not UTF-8, before any part is built.
std::vector<std::uint8_t> render_docx(const Document& document);

// The same bytes for a document that holds secrets, in a self-scrubbing
// buffer; the writer's own copies of the text (strings, parts, the package
// as it is written) are zeroed before their memory goes back. What libxml2
// and zlib keep inside their own state is beyond its reach.
security::SecureBytes render_docx_secure(const Document& document);

}  // namespace elvarin::document_export
