// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "ui/dialogs/share_export_labels.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>

namespace elvarin::ui {

using document_export::ExportSections;
using document_export::ProfessionalExportFormat;

namespace {

bool any_section(ExportSections sections) { return sections.include_notes || sections.include_transcript; }

std::string lowered(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text;
}

}  // namespace

std::string selected_content_label(ExportSections sections) {
  if (sections.include_notes && sections.include_transcript) return "Transcript & Notes";
  if (sections.include_notes) return "Notes";
  if (sections.include_transcript) return "Transcript";
  return "Selected Content";
}

std::string copy_action_label(ExportSections sections) {
  if (!any_section(sections)) return "Select Content to Copy";
  return "Copy " + selected_content_label(sections);
}

std::string save_action_label(ExportSections sections, ExportFormats formats) {
  if (!any_section(sections)) return "Select Content to Save";
  if (!formats.any()) return "Select a File Type";
  const std::string content = selected_content_label(sections);
  if (formats.word && formats.pdf) return "Save " + content + " as Word & PDF";
  return "Save " + content + (formats.word ? " as Word" : " as PDF");
}

std::string local_fallback_label() {
  const auto format = document_export::LOCAL_FALLBACK_FORMAT;
  return std::string(document_export::to_token(format)) + " (." + std::string(document_export::file_extension(format)) +
         ")";
}

std::string local_fallback_save_action_label(ExportSections sections, ExportFormats formats) {
  if (!formats.any()) return "Select a File Type";
  return "Save " + selected_content_label(sections) + " as " + local_fallback_label();
}

std::string file_selection_explanation(ExportSections sections, ExportFormats formats) {
  if (!any_section(sections)) return "Select notes, transcript, or both.";
  if (!formats.any()) return "Select Word, PDF, or both.";
  const bool both_sections = sections.include_notes && sections.include_transcript;
  const bool both_formats = formats.word && formats.pdf;
  if (both_sections && both_formats) {
    return "Transcript and notes are combined in each file. Choosing Word and PDF creates two files total\u2014not "
           "four.";
  }
  if (both_sections) {
    return std::string("Transcript and notes are combined in one ") + (formats.word ? "Word" : "PDF") + " file.";
  }
  const std::string content = lowered(selected_content_label(sections));
  if (both_formats) return "Word and PDF create two files total, each containing only " + content + ".";
  return "The selected file contains only " + content + ".";
}

bool local_export_required(sealing::ContentMode mode, std::string_view representation) noexcept {
  return mode != sealing::ContentMode::PLAINTEXT && representation == "sealed";
}

std::string button_text(std::string_view label) {
  std::string out;
  for (const char c : label) {
    out.push_back(c);
    if (c == '&') out.push_back('&');
  }
  return out;
}

std::filesystem::path with_export_suffix(const std::filesystem::path& chosen, ProfessionalExportFormat format) {
  const std::string suffix = "." + std::string(document_export::to_token(format));
  std::string name = chosen.filename().string();
  const auto dot = name.rfind('.');
  if (dot != std::string::npos && dot > 0) {
    if (lowered(name.substr(dot)) == suffix) return chosen;
    name.erase(dot);
  }
  return chosen.parent_path() / (name + suffix);
}

std::string folder_failure_reason(int error) {
  switch (error) {
    case EACCES:
    case EPERM:
      return "Elvarin doesn't have permission to write there";
    case EROFS:
      return "the folder is on a read-only disk";
    case ENOSPC:
    case EDQUOT:
      return "the disk is full";
    case ENOENT:
      return "the folder no longer exists";
    case ENOTDIR:
      return "that isn't a folder";
    case ENAMETOOLONG:
      return "the folder's path is too long";
    default:
      break;
  }
  char buffer[256];
  // The GNU strerror_r returns the text, which need not be in the buffer.
  return ::strerror_r(error, buffer, sizeof buffer);
}

std::string folder_failure_notice(const std::filesystem::path& folder, int error) {
  return "Couldn't save the files in " + folder.string() + ": " + folder_failure_reason(error) +
         ". Choose another folder and try again.";
}

std::filesystem::path export_start_folder(const std::filesystem::path& documents, const std::filesystem::path& home) {
  std::error_code error;
  if (!documents.empty() && std::filesystem::is_directory(documents, error)) return documents;
  return home;
}

std::filesystem::path proposed_save_path(const std::filesystem::path& start, const std::filesystem::path& proposed) {
  if (proposed.is_absolute() || start.empty()) return proposed;
  return start / proposed;
}

}  // namespace elvarin::ui
