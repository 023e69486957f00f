// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/clock.h"
#include "core/meeting.h"

namespace elvarin::document_export {

// Text renderings of one meeting; the token is also the label shown.
enum class TranscriptExportFormat {
  MARKDOWN,    // "Markdown", .md
  JSON,        // "JSON", .json
  PLAIN_TEXT,  // "Plain text", .txt
};

std::string_view to_token(TranscriptExportFormat format) noexcept;
std::optional<TranscriptExportFormat> transcript_format_from_token(std::string_view token) noexcept;
std::string_view file_extension(TranscriptExportFormat format) noexcept;

// Office files the backend renders; the token is both the request's
// "format" value and the file extension.
enum class ProfessionalExportFormat {
  WORD,  // "docx"
  PDF,   // "pdf"
};

std::string_view to_token(ProfessionalExportFormat format) noexcept;
std::optional<ProfessionalExportFormat> professional_format_from_token(std::string_view token) noexcept;
// "Microsoft Word (.docx)", "PDF (.pdf)".
std::string_view label(ProfessionalExportFormat format) noexcept;
// The Accept header of the server export, and the Content-Type it must answer.
std::string_view media_type(ProfessionalExportFormat format) noexcept;

// What office formats become when the device renders them itself.
inline constexpr TranscriptExportFormat LOCAL_FALLBACK_FORMAT = TranscriptExportFormat::MARKDOWN;

// The parts of a meeting an export carries.
struct ExportSections {
  bool include_notes = true;
  bool include_transcript = true;
};

// core::export_basename of the meeting's title and start, a point and the
// format's extension. `zone` shows a start that carries an offset.
std::string transcript_file_name(const core::Meeting& meeting,
                                 TranscriptExportFormat format = TranscriptExportFormat::MARKDOWN,
                                 ExportSections sections = {}, const core::TimeZone& zone = core::local_time_zone());
std::string professional_file_name(const core::Meeting& meeting, ProfessionalExportFormat format,
                                   ExportSections sections, const core::TimeZone& zone = core::local_time_zone());

}  // namespace elvarin::document_export
