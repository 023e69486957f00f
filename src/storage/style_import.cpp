// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "storage/style_import.h"

#include <zip.h>

#include <algorithm>
#include <cctype>
#include <memory>
#include <optional>

#include "core/error.h"
#include "core/files.h"
#include "core/unicode.h"
#include "storage/note_style_cache.h"

namespace elvarin::storage {
namespace {

// Turns chosen files into style candidates by sending each path, according to its extension, to an
// archive reader or a plain text reader. Both readers pass the bytes they obtain to
// decode_candidate, which yields a candidate, drops the input quietly or throws when a length
// limit is passed. They also share one ImportBudget, so its allowances cover the import as a whole
// and not a single file. Because a limit is reported by an exception, candidates gathered before
// it are lost with it.
constexpr std::string_view kMacResourceFolder = "__MACOSX/";
constexpr std::string_view kMacResourcePrefix = "._";

std::string lower_ascii(std::string text) {
  // The lambda takes unsigned char because std::tolower is undefined for negative values, which
  // bytes above 127 can be as plain char.
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

bool has_extension(std::string_view extension, std::span<const std::string_view> extensions) {
  const std::string lowered = lower_ascii(std::string(extension));
  return std::find(extensions.begin(), extensions.end(), lowered) != extensions.end();
}

// One allowance of entries and expanded bytes for a whole import.
class ImportBudget {
 public:
  void take_entries(std::size_t count) {
    // Compared before subtracting, since the unsigned counter would wrap. After an archive of 200
    // entries 56 are left: 56 more pass and leave 0, while 57 throw.
    if (count > entries_left_) throw core::ValueError(std::string(kTooManyImportEntries));
    entries_left_ -= count;
  }
  void take_bytes(std::size_t count) {
    if (count > bytes_left_) throw core::ValueError(std::string(kImportTooLarge));
    bytes_left_ -= count;
  }

 private:
  std::size_t entries_left_ = MAX_IMPORT_ENTRIES;
  std::size_t bytes_left_ = MAX_IMPORT_TOTAL_EXPANDED_BYTES;
};

// The candidate of one file's bytes, named after `file_name`; none when the
// bytes are no UTF-8, the text is blank or the name is empty.
std::optional<ImportedStyle> decode_candidate(const std::string& file_name, const std::string& bytes) {
  if (!core::unicode::is_valid_utf8(bytes)) return std::nullopt;
  std::string text = core::unicode::trim(bytes);
  if (text.empty()) return std::nullopt;
  // Measured after trimming, so white space around the text does not count toward the limit.
  if (core::unicode::length(text) > MAX_STYLE_TEXT_CHARS) {
    throw core::ValueError(file_name + " exceeds the 8,000-character style limit.");
  }
  // The stem, as a file name without its last extension: ".md" alone is a
  // name, not an extension.
  std::string name = core::unicode::trim(std::filesystem::path(file_name).stem().string());
  if (name.empty()) return std::nullopt;
  if (core::unicode::length(name) > MAX_STYLE_NAME_CHARS) {
    throw core::ValueError(file_name + " has a style name longer than 80 characters.");
  }
  return ImportedStyle{std::move(name), std::move(text)};
}

std::optional<ImportedStyle> read_text_file(const std::filesystem::path& path, ImportBudget& budget) {
  const std::string file_name = path.filename().string();
  std::string bytes;
  try {
    bytes = core::read_bytes_bounded(path, MAX_IMPORT_TEXT_BYTES);
  } catch (const core::OSError&) {
    return std::nullopt;  // missing, unreadable or a folder: nothing to import
  } catch (const core::ValueError& error) {
    // Both failures arrive as ValueError and differ only in their message, so this depends on the
    // reader throwing exactly that constant.
    if (error.message() == core::kFileChangedWhileRead) {
      throw core::ValueError(file_name + " changed size while it was being imported.");
    }
    throw core::ValueError(file_name + " is too large to import safely.");
  }
  // Charged before decoding, so a file dropped as blank or invalid UTF-8 still uses up allowance.
  budget.take_bytes(bytes.size());
  return decode_candidate(file_name, bytes);
}

struct ArchiveCloser {
  void operator()(zip_t* archive) const noexcept { zip_discard(archive); }
};
struct EntryCloser {
  void operator()(zip_file_t* file) const noexcept { zip_fclose(file); }
};
using Archive = std::unique_ptr<zip_t, ArchiveCloser>;
using ArchiveEntry = std::unique_ptr<zip_file_t, EntryCloser>;

// An archive read in memory: a file already checked against its bound
// cannot change under libzip.
Archive open_archive(const std::string& bytes) {
  zip_error_t error;
  zip_error_init(&error);
  // The 0 leaves the buffer owned by the caller, so `bytes` must outlive the returned archive.
  // read_archive declares its buffer first, which destroys it last.
  zip_source_t* source = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
  if (source == nullptr) {
    zip_error_fini(&error);
    return nullptr;
  }
  zip_t* archive = zip_open_from_source(source, ZIP_RDONLY | ZIP_CHECKCONS, &error);
  zip_error_fini(&error);
  // A successful open takes over the source; after a failed one it is still ours to free.
  if (archive == nullptr) zip_source_free(source);
  return Archive(archive);
}

// Never extracted, but an entry naming a place outside the archive is not a
// style someone meant to share.
bool climbs_out(std::string_view entry_path) {
  // Both slash kinds are separators here, since an entry name may have been written with Windows
  // paths.
  if (entry_path.starts_with('/') || entry_path.starts_with('\\')) return true;
  std::size_t start = 0;
  while (start <= entry_path.size()) {
    // The minimum turns "not found" into the end of the path, so the last element is tested too.
    // For "a/.." the elements are "a" and then "..", which matches; "a..b.md" is one element and
    // passes.
    const std::size_t end = std::min(entry_path.find_first_of("/\\", start), entry_path.size());
    if (entry_path.substr(start, end - start) == "..") return true;
    start = end + 1;
  }
  return false;
}

std::string last_element(std::string_view entry_path) {
  const std::size_t slash = entry_path.rfind('/');
  return std::string(slash == std::string_view::npos ? entry_path : entry_path.substr(slash + 1));
}

// The archive's candidates, at most `allowance`; none at all when it is no
// readable ZIP archive.
std::vector<ImportedStyle> read_archive(const std::filesystem::path& path, std::size_t allowance,
                                        ImportBudget& budget) {
  const std::string archive_name = path.filename().string();
  std::string bytes;
  try {
    bytes = core::read_bytes_bounded(path, MAX_IMPORT_ARCHIVE_BYTES);
  } catch (const core::OSError&) {
    return {};  // cannot be opened: contributes nothing
  } catch (const core::ValueError&) {
    throw core::ValueError(archive_name + " is too large to inspect safely.");
  }
  Archive archive = open_archive(bytes);
  if (!archive) return {};
  const zip_int64_t count = zip_get_num_entries(archive.get(), 0);
  // Must come before the cast below, which would turn a negative count into a huge one.
  if (count < 0) return {};
  // Charges the full entry count up front, so folders and entries skipped later count as well.
  budget.take_entries(static_cast<std::size_t>(count));

  std::vector<ImportedStyle> found;
  for (zip_int64_t index = 0; index < count && found.size() < allowance; ++index) {
    zip_stat_t info;
    zip_stat_init(&info);
    // libzip marks in `valid` which fields it filled in; a field is used here only after its bit
    // has been tested.
    if (zip_stat_index(archive.get(), static_cast<zip_uint64_t>(index), 0, &info) != 0 ||
        (info.valid & ZIP_STAT_NAME) == 0) {
      continue;
    }
    const std::string_view entry_path = info.name;
    const std::string element = last_element(entry_path);
    // The macOS companions need their own test because a name such as "__MACOSX/._notes.md" would
    // pass the extension check below.
    if (entry_path.empty() || entry_path.ends_with('/') || entry_path.starts_with(kMacResourceFolder) ||
        element.starts_with(kMacResourcePrefix) || climbs_out(entry_path)) {
      continue;
    }
    const std::filesystem::path element_path(element);
    // An entry called just ".md" has no extension by std::filesystem rules and is skipped.
    if (!element_path.has_extension() || !has_extension(element_path.extension().string(), TEXT_EXTENSIONS)) {
      continue;
    }
    if ((info.valid & ZIP_STAT_SIZE) == 0 || info.size > static_cast<zip_uint64_t>(MAX_IMPORT_TEXT_BYTES)) {
      throw core::ValueError(element + " is too large to import safely.");
    }
    // Comes after the size test, so an oversized encrypted text entry ends the import instead of
    // being skipped.
    if ((info.valid & ZIP_STAT_ENCRYPTION_METHOD) == 0 || info.encryption_method != ZIP_EM_NONE) continue;

    // Declared after `archive`, so the entry is closed before the archive it belongs to.
    ArchiveEntry entry(zip_fopen_index(archive.get(), static_cast<zip_uint64_t>(index), 0));
    if (!entry) continue;  // damaged or an unsupported compression
    // The declared size is only a claim: read one byte past the bound.
    std::string content(static_cast<std::size_t>(MAX_IMPORT_TEXT_BYTES) + 1, '\0');
    std::size_t have = 0;
    bool failed = false;
    // One zip_fread may return less than asked for, so reading goes on until the end or a full
    // buffer. A text of 65,536 bytes stops at got == 0 and is accepted; one more byte fills the
    // buffer and throws below.
    while (have < content.size()) {
      const zip_int64_t got = zip_fread(entry.get(), content.data() + have, content.size() - have);
      if (got < 0) {
        failed = true;
        break;
      }
      if (got == 0) break;
      have += static_cast<std::size_t>(got);
    }
    if (have > static_cast<std::size_t>(MAX_IMPORT_TEXT_BYTES)) {
      throw core::ValueError(element + " expanded beyond its safe import limit.");
    }
    // A read that broke off leaves only part of the text, which must not become a style.
    if (failed) continue;
    content.resize(have);
    // Charges the bytes really expanded, not the size the archive declares.
    budget.take_bytes(content.size());
    if (auto candidate = decode_candidate(element, content)) found.push_back(std::move(*candidate));
  }
  return found;
}

}  // namespace

std::vector<ImportedStyle> import_style_files(std::span<const std::filesystem::path> paths) {
  if (paths.size() > MAX_IMPORT_PATHS) throw core::ValueError(std::string(kTooManyImportPaths));
  ImportBudget budget;
  std::vector<ImportedStyle> candidates;
  for (const auto& path : paths) {
    // Once the list is full, later paths are not opened, so they cannot raise a limit error
    // either.
    if (candidates.size() >= MAX_CUSTOM_STYLES) break;
    // A file named only ".md" yields an empty extension here, and is read as text below like other
    // names without one.
    const std::string extension = path.filename().has_extension() ? path.filename().extension().string() : "";
    if (has_extension(extension, ZIP_EXTENSIONS)) {
      // Passing on the remaining room keeps the total within the cap; the check above ensures the
      // subtraction cannot wrap.
      auto found = read_archive(path, MAX_CUSTOM_STYLES - candidates.size(), budget);
      std::move(found.begin(), found.end(), std::back_inserter(candidates));
    } else if (extension.empty() || has_extension(extension, TEXT_EXTENSIONS)) {
      // Each text path costs one entry even if the file then proves missing or blank.
      budget.take_entries(1);
      if (auto candidate = read_text_file(path, budget)) candidates.push_back(std::move(*candidate));
    }
  }
  return candidates;
}

}  // namespace elvarin::storage
