// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "document_export/plain_export_formats.h"

#include "api/routes/content_routes.h"
#include "core/export_names.h"

namespace elvarin::document_export {
namespace {

// Maps the two export format enums to the fixed strings used for tokens, extensions, labels and
// media types, reads tokens back into enums, and builds export file names. Both public file name
// functions pass their extension to one shared helper, so the base name is put together in a
// single place.
std::string file_name(const core::Meeting& meeting, std::string_view extension, ExportSections sections,
                      const core::TimeZone& zone) {
  // Notes come before transcript here; both are plain bools, so swapping them would still compile
  // and name the file for the wrong section.
  std::string name = core::export_basename(meeting.title, meeting.started_at, sections.include_notes,
                                           sections.include_transcript, zone);
  name += '.';
  name += extension;
  return name;
}

}  // namespace

std::string_view to_token(TranscriptExportFormat format) noexcept {
  switch (format) {
    case TranscriptExportFormat::MARKDOWN:
      return "Markdown";
    case TranscriptExportFormat::JSON:
      return "JSON";
    case TranscriptExportFormat::PLAIN_TEXT:
      return "Plain text";
  }
  // Reached just for a value outside the enumerators, such as a cast integer; it then counts as
  // Markdown.
  return "Markdown";
}

std::optional<TranscriptExportFormat> transcript_format_from_token(std::string_view token) noexcept {
  // Comparing against to_token keeps both directions in step, but a new enumerator must be added
  // to this list too. The match is exact: "Markdown" is found, "markdown" gives nullopt.
  for (const auto format :
       {TranscriptExportFormat::MARKDOWN, TranscriptExportFormat::JSON, TranscriptExportFormat::PLAIN_TEXT}) {
    if (to_token(format) == token) return format;
  }
  return std::nullopt;
}

std::string_view file_extension(TranscriptExportFormat format) noexcept {
  switch (format) {
    case TranscriptExportFormat::MARKDOWN:
      return "md";
    case TranscriptExportFormat::JSON:
      return "json";
    case TranscriptExportFormat::PLAIN_TEXT:
      return "txt";
  }
  return "md";
}

std::string_view to_token(ProfessionalExportFormat format) noexcept {
  // Whatever is not PDF counts as Word, so a third enumerator would silently become "docx" here.
  return format == ProfessionalExportFormat::PDF ? "pdf" : "docx";
}

std::optional<ProfessionalExportFormat> professional_format_from_token(std::string_view token) noexcept {
  if (token == "docx") return ProfessionalExportFormat::WORD;
  if (token == "pdf") return ProfessionalExportFormat::PDF;
  return std::nullopt;
}

std::string_view label(ProfessionalExportFormat format) noexcept {
  return format == ProfessionalExportFormat::PDF ? "PDF (.pdf)" : "Microsoft Word (.docx)";
}

std::string_view media_type(ProfessionalExportFormat format) noexcept {
  return format == ProfessionalExportFormat::PDF ? api::kPdfMediaType : api::kDocxMediaType;
}

std::string transcript_file_name(const core::Meeting& meeting, TranscriptExportFormat format, ExportSections sections,
                                 const core::TimeZone& zone) {
  return file_name(meeting, file_extension(format), sections, zone);
}

std::string professional_file_name(const core::Meeting& meeting, ProfessionalExportFormat format,
                                   ExportSections sections, const core::TimeZone& zone) {
  return file_name(meeting, to_token(format), sections, zone);
}

}  // namespace elvarin::document_export
