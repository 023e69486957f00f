// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <cstddef>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/files.h"

namespace elvarin::storage {

inline constexpr std::size_t MAX_TERMS = 100;
inline constexpr std::string_view VOCABULARY_FILENAME = "custom_vocabulary.json";
inline constexpr long long kMaxVocabularyCacheBytes = 65536;
inline constexpr std::size_t kDefaultVocabularyPromptChars = 900;

// The device copy of the account's transcription vocabulary,
// "custom_vocabulary.json" in the data folder: plain JSON, never encrypted.
// Terms compare under full Unicode case folding; the list keeps insertion
// order and, of terms differing only in case, the first as written. Reading
// never fails: damage reads as empty and stays until the next save.
//
// One process-wide re-entrant lock serialises every read-modify-write,
// whichever store object makes it. Any thread.
class VocabularyStore {
 public:
  explicit VocabularyStore(const std::filesystem::path& data_folder) : path_(data_folder / VOCABULARY_FILENAME) {}

  const std::filesystem::path& path() const noexcept { return path_; }

  // The stored terms, trimmed, without non-strings, blanks and repeats, at
  // most MAX_TERMS.
  std::vector<std::string> list() const;
  // Appends the trimmed term; false (and nothing written) for a blank term,
  // a full list, a repeat or a file that would pass kMaxVocabularyCacheBytes.
  bool add(std::string_view term);
  // Removes every term equal to the given one regardless of case (the
  // argument is not trimmed); false and nothing written when none matched.
  bool remove(std::string_view term);
  // Writes the terms with white-space runs collapsed to one blank and ends
  // trimmed, without blanks and repeats, at most MAX_TERMS, and only those
  // that fit, in order, in a file of kMaxVocabularyCacheBytes.
  void replace_all(std::span<const std::string> terms);

  // The write(2) of saves, as a seam for a full disk (tests).
  void set_write_call(core::WriteCall write_call) { write_call_ = std::move(write_call); }

 private:
  void save(const std::string& text);

  std::filesystem::path path_;
  core::WriteCall write_call_;
};

// "Vocabulary: " and the trimmed, distinct terms joined by ", ", as many as
// fit in max_chars code points (stopping at the first that does not);
// empty when none fits.
std::string vocabulary_prompt(std::span<const std::string> terms,
                              std::size_t max_chars = kDefaultVocabularyPromptChars);

}  // namespace elvarin::storage
