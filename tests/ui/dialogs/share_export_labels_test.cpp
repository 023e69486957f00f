// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "ui/dialogs/share_export_labels.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <ostream>
#include <string>

namespace elvarin::ui {
namespace {

using document_export::ExportSections;
using document_export::ProfessionalExportFormat;

struct SelectionCase {
  const char* name;
  ExportSections sections;
  ExportFormats formats;
  const char* content;
  const char* copy;
  const char* save;
  const char* explanation;
};
void PrintTo(const SelectionCase& c, std::ostream* out) { *out << c.name; }

constexpr ExportSections kBoth{true, true};
constexpr ExportSections kNotes{true, false};
constexpr ExportSections kTranscript{false, true};
constexpr ExportSections kNeither{false, false};

const SelectionCase kSelections[] = {
    {"BothSectionsBothFormats",
     kBoth,
     {true, true},
     "Transcript & Notes",
     "Copy Transcript & Notes",
     "Save Transcript & Notes as Word & PDF",
     "Transcript and notes are combined in each file. Choosing Word and PDF creates two files total\u2014not four."},
    {"BothSectionsWord",
     kBoth,
     {true, false},
     "Transcript & Notes",
     "Copy Transcript & Notes",
     "Save Transcript & Notes as Word",
     "Transcript and notes are combined in one Word file."},
    {"BothSectionsPdf",
     kBoth,
     {false, true},
     "Transcript & Notes",
     "Copy Transcript & Notes",
     "Save Transcript & Notes as PDF",
     "Transcript and notes are combined in one PDF file."},
    {"NotesBothFormats",
     kNotes,
     {true, true},
     "Notes",
     "Copy Notes",
     "Save Notes as Word & PDF",
     "Word and PDF create two files total, each containing only notes."},
    {"TranscriptPdf",
     kTranscript,
     {false, true},
     "Transcript",
     "Copy Transcript",
     "Save Transcript as PDF",
     "The selected file contains only transcript."},
    {"NotesWord",
     kNotes,
     {true, false},
     "Notes",
     "Copy Notes",
     "Save Notes as Word",
     "The selected file contains only notes."},
    {"NoSection",
     kNeither,
     {true, true},
     "Selected Content",
     "Select Content to Copy",
     "Select Content to Save",
     "Select notes, transcript, or both."},
    {"NoSectionNoFormat",
     kNeither,
     {false, false},
     "Selected Content",
     "Select Content to Copy",
     "Select Content to Save",
     "Select notes, transcript, or both."},
    {"NoFormat",
     kBoth,
     {false, false},
     "Transcript & Notes",
     "Copy Transcript & Notes",
     "Select a File Type",
     "Select Word, PDF, or both."},
};

class ShareExportLabelsTest : public ::testing::TestWithParam<SelectionCase> {};

TEST_P(ShareExportLabelsTest, EachSelectionHasItsWording) {
  const SelectionCase& c = GetParam();
  EXPECT_EQ(selected_content_label(c.sections), c.content);
  EXPECT_EQ(copy_action_label(c.sections), c.copy);
  EXPECT_EQ(save_action_label(c.sections, c.formats), c.save);
  EXPECT_EQ(file_selection_explanation(c.sections, c.formats), c.explanation);
}

INSTANTIATE_TEST_SUITE_P(Selections, ShareExportLabelsTest, ::testing::ValuesIn(kSelections),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ShareExportLocalFallbackTest, NamesMarkdownAndOnlyASealedRepresentationOfAProtectedAccountNeedsIt) {
  EXPECT_EQ(local_fallback_label(), "Markdown (.md)");
  EXPECT_EQ(local_fallback_save_action_label(kNotes, {true, false}), "Save Notes as Markdown (.md)");
  EXPECT_EQ(local_fallback_save_action_label(kNotes, {false, false}), "Select a File Type");
  EXPECT_TRUE(local_export_required(sealing::ContentMode::SEALED, "sealed"));
  EXPECT_TRUE(local_export_required(sealing::ContentMode::SEALING, "sealed"));
  EXPECT_FALSE(local_export_required(sealing::ContentMode::PLAINTEXT, "sealed"));
  EXPECT_FALSE(local_export_required(sealing::ContentMode::SEALED, "plaintext"));
}

TEST(ShareExportButtonTextTest, AmpersandsAreDoubledSoTheyShow) {
  EXPECT_EQ(button_text("Copy Transcript & Notes"), "Copy Transcript && Notes");
  EXPECT_EQ(button_text("Copy Notes"), "Copy Notes");
}

struct SuffixCase {
  const char* name;
  ProfessionalExportFormat format;
  const char* chosen;
  const char* written;
};
void PrintTo(const SuffixCase& c, std::ostream* out) { *out << c.name; }

const SuffixCase kSuffixes[] = {
    {"OtherSuffixReplaced", ProfessionalExportFormat::PDF, "/out/Weekly.txt", "/out/Weekly.pdf"},
    {"DotInsideNameCutThere", ProfessionalExportFormat::WORD, "/out/Plan 3.1 review", "/out/Plan 3.docx"},
    {"NoSuffixAppended", ProfessionalExportFormat::WORD, "/out/Weekly", "/out/Weekly.docx"},
    {"SameSuffixAnyCaseKept", ProfessionalExportFormat::PDF, "/out/Weekly.PDF", "/out/Weekly.PDF"},
    {"LeadingDotIsNoSuffix", ProfessionalExportFormat::PDF, "/out/.hidden", "/out/.hidden.pdf"},
    {"FolderDotsIgnored", ProfessionalExportFormat::WORD, "/out.d/notes", "/out.d/notes.docx"},
};

class ShareExportSuffixTest : public ::testing::TestWithParam<SuffixCase> {};

TEST_P(ShareExportSuffixTest, TheFileGetsTheFormatsSuffix) {
  EXPECT_EQ(with_export_suffix(GetParam().chosen, GetParam().format), std::filesystem::path(GetParam().written));
}

INSTANTIATE_TEST_SUITE_P(Names, ShareExportSuffixTest, ::testing::ValuesIn(kSuffixes),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace elvarin::ui

namespace elvarin::ui {
namespace {

TEST(ExportFolderTest, TheFailureNoticeNamesTheFolderAndWhy) {
  struct Case {
    int error;
    const char* reason;
  };
  for (const Case c : {Case{EACCES, "Elvarin doesn't have permission to write there"},
                       Case{EPERM, "Elvarin doesn't have permission to write there"},
                       Case{EROFS, "the folder is on a read-only disk"}, Case{ENOSPC, "the disk is full"},
                       Case{ENOENT, "the folder no longer exists"}, Case{ENOTDIR, "that isn't a folder"}}) {
    SCOPED_TRACE(c.reason);
    EXPECT_EQ(folder_failure_notice("/home/ada/Shared", c.error),
              std::string("Couldn't save the files in /home/ada/Shared: ") + c.reason +
                  ". Choose another folder and try again.");
  }
  EXPECT_FALSE(folder_failure_reason(EIO).empty()) << "any other failure still says why";
}

TEST(ExportFolderTest, TheChoosersOpenInDocumentsOrHomeNeverTheWorkingFolder) {
  const std::filesystem::path root =
      std::filesystem::temp_directory_path() / ("elvarin-start-" + std::to_string(::getpid()));
  std::filesystem::create_directories(root / "Documents");
  EXPECT_EQ(export_start_folder(root / "Documents", root), root / "Documents");
  EXPECT_EQ(export_start_folder(root / "Missing", root), root);
  EXPECT_EQ(export_start_folder({}, root), root);
  std::filesystem::remove_all(root);

  EXPECT_EQ(proposed_save_path("/home/ada/Documents", "Weekly.pdf"), "/home/ada/Documents/Weekly.pdf");
  EXPECT_EQ(proposed_save_path("/home/ada/Documents", "/srv/Weekly.pdf"), "/srv/Weekly.pdf");
}

}  // namespace
}  // namespace elvarin::ui
