// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <filesystem>
#include <string>

#include "document_export/plain_export_formats.h"
#include "sealing_vocabulary/content_mode.h"

namespace elvarin::ui {

// The office formats a save writes.
struct ExportFormats {
  bool word = true;
  bool pdf = true;
  bool any() const noexcept { return word || pdf; }
};

// The Share & Export dialog's wording, pure functions of the selection.
// Any thread.

// "Transcript & Notes", "Notes", "Transcript" or "Selected Content".
std::string selected_content_label(document_export::ExportSections sections);
// "Select Content to Copy", or "Copy " and the content label.
std::string copy_action_label(document_export::ExportSections sections);
// The office form: "Save {content} as Word & PDF" (or as Word, as PDF),
// "Select Content to Save" without a section, "Select a File Type" without
// a format.
std::string save_action_label(document_export::ExportSections sections, ExportFormats formats);
// "Markdown (.md)".
std::string local_fallback_label();
// "Save {content} as Markdown (.md)", "Select a File Type" without a format.
std::string local_fallback_save_action_label(document_export::ExportSections sections, ExportFormats formats);
// The file summary under the format boxes.
std::string file_selection_explanation(document_export::ExportSections sections, ExportFormats formats);
// True only for a sealed representation on a sealing or sealed account.
bool local_export_required(sealing::ContentMode mode, std::string_view representation) noexcept;

// A button text that shows its ampersands rather than taking one as a mnemonic.
std::string button_text(std::string_view label);

// `chosen` with the format's suffix: the part of its file name from the last
// dot (a leading dot does not count) is replaced unless it already is the
// format's suffix in any letter case; a name without one gets it appended.
std::filesystem::path with_export_suffix(const std::filesystem::path& chosen,
                                         document_export::ProfessionalExportFormat format);

// Why a file cannot be made in a folder, from the failure's errno: a
// short clause such as "Elvarin doesn't have permission to write there".
std::string folder_failure_reason(int error);
// The lasting notice of a save the chosen folder refused:
// "Couldn't save the files in {folder}: {reason}. Choose another folder and
// try again."
std::string folder_failure_notice(const std::filesystem::path& folder, int error);

// Where the file and folder choosers open: the Documents folder when it
// exists, else the home folder (never the program's working folder).
std::filesystem::path export_start_folder(const std::filesystem::path& documents, const std::filesystem::path& home);
// The proposal of the save chooser: a bare file name goes into `start`.
std::filesystem::path proposed_save_path(const std::filesystem::path& start, const std::filesystem::path& proposed);

}  // namespace elvarin::ui
