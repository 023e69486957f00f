// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "document_export/document_model.h"

namespace elvarin::document_export {

// The PDF writer: one Document laid out by Qt's text document and painted
// into a PDF writer over an in-memory buffer. Text enters only through a
// cursor as plain text, so nothing in a meeting can turn into markup. The
// document id and every date are pinned, so the same document gives the
// same bytes on one machine. Needs a QGuiApplication (fonts); runs on the
// calling thread and shares nothing with other calls.

inline constexpr std::string_view CREATOR = "Elvarin";
inline constexpr std::string_view DOCUMENT_ID = "8f2a6c14-5b7d-4e39-9a10-3c6d4b8e51a7";
inline constexpr std::string_view FIXED_CREATION_DATE = "D:20260101000000+00'00'";
inline constexpr std::string_view FIXED_CREATION_DATE_UTC = "D:20260101000000Z";
inline constexpr std::string_view FIXED_METADATA_DATE = "2026-01-01T00:00:00+00:00";
inline constexpr int RESOLUTION_DPI = 300;
inline constexpr double PAGE_MARGIN_POINTS = 72.0;
inline constexpr double BODY_POINT_SIZE = 10.5;
inline constexpr double CONTENT_WIDTH_POINTS = 468.0;
inline constexpr double CONTENT_HEIGHT_POINTS = 648.0;
inline constexpr int MAX_PAGES = 5000;
inline constexpr std::size_t MAX_BYTES = 268435456;

// ExportRefusal for a malformed document (before any Qt object exists), a
// layout past MAX_PAGES (before anything is painted), a result past
// MAX_PAGES or MAX_BYTES, or any renderer failure. No bytes on a refusal.
std::vector<std::uint8_t> render_pdf(const Document& document);

// Rewrites every clock-derived date in PDF bytes to the fixed instant, each
// match by one of exactly its length so no offset moves.
void pin_pdf_dates(std::vector<std::uint8_t>& bytes);

}  // namespace elvarin::document_export
