// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <QString>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

#include "custody/recovery_words_file.h"
#include "ui/protection/first_run_protection_view.h"

class QWidget;

namespace elvarin::ui {

inline constexpr std::string_view kWordsSaveTitle = "Save recovery words";
inline constexpr std::string_view kWordsTextFilter = "Text file (*.txt)";
inline constexpr std::string_view kWordsWordFilter = "Word document (*.docx)";

struct ChosenWordsFile {
  std::filesystem::path path;
  std::string filter;  // the filter the person left selected
};

// Asks where the words go. Modal; GUI thread.
class WordsFileChooser {
 public:
  virtual ~WordsFileChooser() = default;
  // None when the person chose nothing.
  virtual std::optional<ChosenWordsFile> choose(QWidget* parent, const QString& title,
                                                const std::filesystem::path& proposed, const QString& filters) = 0;
};

// The desktop's save dialog; the toolkit's own dialog when `non_native`.
std::shared_ptr<WordsFileChooser> desktop_words_file_chooser(bool non_native);

// The folder the file is first proposed in: the Desktop, else the home folder.
std::filesystem::path default_words_folder();

struct WordsSaveRequest {
  WordsFileChooser* chooser = nullptr;  // required
  custody::WordsFileOptions options;
  std::filesystem::path folder;
  // Asked after the dialog returns: false abandons the save silently (the
  // account, the attempt or the words' exposure changed meanwhile).
  std::function<bool()> still_current;
};

// Saves the page's words to the file the person chooses and shows how it
// went on the page. Nothing happens while the page is busy, covered or
// holds no words; a save whose page changed while the dialog was open is
// dropped without a status. Returns the status shown, if any. The words
// never reach an error or a log.
std::optional<SaveKind> save_first_run_words(FirstRunProtectionView* view, const WordsSaveRequest& request);

}  // namespace elvarin::ui
