// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <array>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/clock.h"
#include "core/error.h"

namespace elvarin::ask {

// Notes a user wrote themselves, read locally into bounded plain text.
// Nothing is written and no file content reaches a log or an error text
// other than the refusals below. Every function is safe on any thread.

inline constexpr long long MAX_FILE_BYTES = 26'214'400;
inline constexpr std::size_t MAX_PDF_PAGES = 200;
inline constexpr std::size_t MAX_DOCX_BLOCKS = 5'000;
inline constexpr long long MAX_DOCX_EXPANDED_BYTES = 83'886'080;
inline constexpr std::chrono::seconds MAX_FILE_SECONDS{20};
inline constexpr std::size_t MAX_DOCUMENT_CHARS = 200'000;
inline constexpr std::array<std::string_view, 7> SUPPORTED_EXTENSIONS = {".md",  ".txt",  ".htm", ".html",
                                                                         ".pdf", ".docx", ".msg"};
inline constexpr std::size_t DEFAULT_SAMPLE_LIMIT = 30'000;

inline constexpr std::string_view kDefaultHint = "Save it as DOCX or PDF and try again";

struct ExtractedDocument {
  std::filesystem::path path;
  std::string name;
  std::string text;  // UTF-8, at most MAX_DOCUMENT_CHARS code points
  std::string format;
  bool truncated = false;
};

struct AssembledSamples {
  std::string text;
  std::vector<std::string> truncated;
  std::vector<std::string> included;
  std::size_t total_chars = 0;
};

// A file that cannot be extracted safely; the message is the reason.
class UnsupportedDocumentError : public core::ValueError {
 public:
  explicit UnsupportedDocumentError(std::string reason, std::string hint = std::string(kDefaultHint))
      : core::ValueError(std::move(reason)), hint_(std::move(hint)) {}
  const std::string& reason() const noexcept { return message(); }
  const std::string& hint() const noexcept { return hint_; }
  std::string_view type_token() const noexcept override { return "UnsupportedDocumentError"; }

 private:
  std::string hint_;
};

class DocumentTooLargeError : public UnsupportedDocumentError {
 public:
  DocumentTooLargeError(const std::filesystem::path& path, long long limit_bytes, bool expanded = false);
  const std::string& file_name() const noexcept { return file_name_; }
  long long limit_bytes() const noexcept { return limit_bytes_; }
  bool expanded() const noexcept { return expanded_; }
  std::string_view type_token() const noexcept override { return "DocumentTooLargeError"; }

 private:
  std::string file_name_;
  long long limit_bytes_;
  bool expanded_;
};

struct ExtractOptions {
  // Times the PDF and Word reading deadline (and, for an isolated read,
  // the reader process's limit).
  const core::MonotonicClock* clock = &core::system_monotonic_clock();
  // Called with each piece of text the PDF and Word readers join (the
  // separator before it included), as UTF-8, as they go; the reader process
  // streams them back. Empty: nothing is told.
  std::function<void(std::string_view piece)> on_text;
};

// One file to text. Never follows a link in the last path component.
// Throws UnsupportedDocumentError (or DocumentTooLargeError) with a fixed
// reason; nothing else escapes for a file's content.
ExtractedDocument extract_text(const std::filesystem::path& path, const ExtractOptions& options = {});

// The lower-case extension of the file name with its point; empty when
// there is none.
std::string note_file_extension(const std::filesystem::path& path);

// The checks extract_text makes before reading, on `path` opened without
// following a link: a regular file of at most MAX_FILE_BYTES with a
// supported extension. Returns the open (close-on-exec) descriptor, which
// the caller closes, and its reported size; throws as extract_text.
int open_note_file(const std::filesystem::path& path, long long& size);
// At most MAX_FILE_BYTES bytes of `fd` from where it stands; a read error
// or a file that grew past the limit throws as extract_text.
std::string read_note_bytes(int fd, const std::filesystem::path& path, long long reported_size);

// The same, over bytes already read, as a file named `name` (the
// extension decides the reader). The fuzz target's entry.
ExtractedDocument extract_bytes(const std::filesystem::path& path, std::string_view bytes,
                                const ExtractOptions& options = {});

// Several texts to one block of marked, fairly shared sections, at most
// `limit` code points long. Does not fail.
AssembledSamples assemble_samples(std::span<const ExtractedDocument> documents,
                                  long long limit = static_cast<long long>(DEFAULT_SAMPLE_LIMIT));

// Shares `budget` among documents of these lengths: short ones whole, the
// rest evenly, the remainder to the first in order.
std::vector<std::size_t> allocate_body_budget(std::span<const std::size_t> lengths, std::size_t budget);

}  // namespace elvarin::ask
