// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "core/files.h"
#include "security/secure_bytes.h"

namespace elvarin::custody {

// The twelve recovery words saved to a file the user chose, as text or as a
// Word document. The file holds the secret in the clear by design, so it is
// never readable by others, never left half written and never published
// over a name the user did not choose. Pure functions of their arguments;
// any thread (the file system is the only shared thing).

enum class WordsFileFormat {
  TXT,   // "txt"
  DOCX,  // "docx"
};

// The format's token, which is also the file suffix without its dot.
std::string_view to_token(WordsFileFormat format) noexcept;

inline constexpr std::string_view DEFAULT_FILE_STEM = "Elvarin recovery words";
inline constexpr std::string_view FILE_WARNING =
    "Keep this file private. These 12 words alone open your Elvarin notes, and anyone who has this file can open "
    "them. Keep it somewhere only you can reach. If this folder syncs to OneDrive or another cloud service, the "
    "file is copied to the cloud. Elvarin keeps no copy of your words and cannot recover this file.";
inline constexpr std::string_view kWordsSectionTitle = "Your 12 recovery words";
inline constexpr std::string_view kWrongWordCount = "expected 12 recovery words";
inline constexpr std::string_view kWordsFileFailed = "could not save recovery words file";
inline constexpr std::string_view kWordsFileExists = "a different file with that name already exists";

// The content-free failure to save: no path, word or underlying cause.
class WordsFileError : public core::Error {
 public:
  WordsFileError() : core::Error(std::string(kWordsFileFailed)) {}
  std::string_view type_token() const noexcept override { return "WordsFileError"; }

 protected:
  explicit WordsFileError(std::string_view message) : core::Error(std::string(message)) {}
};

// The name to be written already names another file.
class WordsFileExistsError : public WordsFileError {
 public:
  WordsFileExistsError() : WordsFileError(kWordsFileExists) {}
  std::string_view type_token() const noexcept override { return "WordsFileExistsError"; }
};

// The Word form as a block-model document: the title, one section whose
// blocks are the warning paragraph and twelve labelled values ("1" to
// "12", each value a word).
struct WordsDocument {
  struct LabelledValue {
    std::string label;
    security::SecureBytes value;
  };
  std::string title;
  std::string section_title;
  std::string warning;
  std::vector<LabelledValue> words;
};

// Renders the Word form. The document export implements it: each labelled
// value one paragraph, the label in bold, then ": " and the word; the
// package rewritten deterministically (every member deflated with the time
// 1980-01-01 00:00:00, names, comments, attributes and versions kept, and
// docProps/core.xml without its created and modified elements, declared
// UTF-8 and standalone). Any failure may be raised; the caller makes it a
// WordsFileError.
class WordsDocxRenderer {
 public:
  virtual ~WordsDocxRenderer() = default;
  virtual security::SecureBytes render(const WordsDocument& document) const = 0;
};

// Seams for tests; each empty member is the system call.
struct WordsFileCalls {
  core::WriteCall write;
  std::function<int(int folder, const char* from, const char* to)> link;
  std::function<int(int folder, const char* from, const char* to, unsigned int flags)> rename;
  std::function<int(int folder, const char* name)> unlink;
  std::function<void(std::chrono::milliseconds)> sleep;
};

struct WordsFileOptions {
  // The Word writer; without one the Word form fails with WordsFileError.
  const WordsDocxRenderer* docx_renderer = nullptr;
  WordsFileCalls calls;
  // The save record (recovery_words_temporaries.h) that start-up sweeps;
  // empty: none, and only the next save into the folder finds leftovers.
  std::filesystem::path save_record;
};

// UTF-8 without a byte-order mark, CR LF after every line: the stem, an
// empty line, the warning, an empty line, then "1. word" to "12. word".
// Words that do not split into exactly twelve on white space (or are not
// UTF-8) are core::ValueError kWrongWordCount.
security::SecureBytes render_words_text(std::string_view words);
// The Word form through the renderer; its failures are WordsFileError.
security::SecureBytes render_words_docx(std::string_view words, const WordsDocxRenderer& renderer);

// Writes the words to `selected`, its suffix corrected to the format's, and
// returns the path written. The payload goes to an exclusive temporary
// ".elvarin-words-<random>.tmp" beside it, created with mode 0600, synced,
// then published: renamed over `selected` when the suffix needed no change
// (the user confirmed the overwrite), else hard-linked to the corrected
// name, which must not exist (rename without replacing where the file
// system has no hard links). On any failure nothing of the words is left
// under the temporary name, except when that name cannot be removed after
// the link: it is removed at the next save into the folder, or at start-up
// through the save record, as is a temporary a killed save left. Raises the
// value error of a wrong word count before touching anything,
// WordsFileExistsError, or WordsFileError.
std::filesystem::path write_words_file(std::string_view words, const std::filesystem::path& selected,
                                       WordsFileFormat format, const WordsFileOptions& options = {});

}  // namespace elvarin::custody
