// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "custody/recovery_words_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <mutex>
#include <optional>
#include <span>
#include <thread>
#include <utility>

#include "core/unicode.h"
#include "custody/recovery_words_temporaries.h"
#include "security/secure_random.h"

namespace elvarin::custody {
namespace {

using security::SecureBytes;

constexpr int kPermissionAttempts = 5;
constexpr std::chrono::milliseconds kPermissionPause{100};
constexpr int kNameAttempts = 8;
constexpr mode_t kOwnerOnly = 0600;

// The code point starting at `at` in valid UTF-8, and its length.
std::pair<char32_t, std::size_t> code_point_at(std::string_view text, std::size_t at) noexcept {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[at + i]); };
  const unsigned char lead = byte(0);
  if (lead < 0x80) return {lead, 1};
  if (lead < 0xE0) return {static_cast<char32_t>(((lead & 0x1F) << 6) | (byte(1) & 0x3F)), 2};
  if (lead < 0xF0) {
    return {static_cast<char32_t>(((lead & 0x0F) << 12) | ((byte(1) & 0x3F) << 6) | (byte(2) & 0x3F)), 3};
  }
  return {static_cast<char32_t>(((lead & 0x07) << 18) | ((byte(1) & 0x3F) << 12) | ((byte(2) & 0x3F) << 6) |
                                (byte(3) & 0x3F)),
          4};
}

// The words as views of the caller's text (no copy of a word is made).
std::array<std::string_view, 12> split_words(std::string_view words) {
  const core::ValueError wrong_count{std::string(kWrongWordCount)};
  if (!core::unicode::is_valid_utf8(words)) throw wrong_count;
  std::array<std::string_view, 12> found{};
  std::size_t count = 0;
  std::optional<std::size_t> start;
  std::size_t at = 0;
  while (at <= words.size()) {
    bool space = true;
    std::size_t length = 1;
    if (at < words.size()) {
      const auto [code_point, size] = code_point_at(words, at);
      space = core::unicode::is_space(code_point);
      length = size;
    }
    if (space && start) {
      if (count == found.size()) throw wrong_count;
      found[count++] = words.substr(*start, at - *start);
      start.reset();
    } else if (!space && !start) {
      start = at;
    }
    at += length;
  }
  if (count != found.size()) throw wrong_count;
  return found;
}

// Appends into a buffer sized beforehand, so the secret is never in a
// growing string.
class Filler {
 public:
  explicit Filler(SecureBytes& out) : out_(out) {}
  void add(std::string_view text) {
    for (const char c : text) out_.bytes()[at_++] = static_cast<std::byte>(c);
  }
  std::size_t at() const noexcept { return at_; }

 private:
  SecureBytes& out_;
  std::size_t at_ = 0;
};

constexpr std::string_view kLineEnd = "\r\n";

std::string_view number_text(std::size_t position) noexcept {
  static constexpr std::array<std::string_view, 12> kNumbers = {"1", "2", "3", "4",  "5",  "6",
                                                                "7", "8", "9", "10", "11", "12"};
  return kNumbers[position];
}

bool is_permission_failure(int error) noexcept { return error == EACCES || error == EPERM; }

// The file system refuses hard links altogether.
bool links_unsupported(int error) noexcept {
  return error == EPERM || error == EOPNOTSUPP || error == ENOSYS || error == EMLINK || error == EXDEV;
}

class Folder {
 public:
  explicit Folder(const std::filesystem::path& path) {
    // The folder the user chose, links on its path followed; every later
    // step is relative to this descriptor, so a swap of the path changes
    // nothing.
    fd_ = ::open(path.empty() ? "." : path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd_ < 0) throw WordsFileError();
  }
  Folder(const Folder&) = delete;
  Folder& operator=(const Folder&) = delete;
  ~Folder() {
    if (fd_ >= 0) ::close(fd_);
  }
  int fd() const noexcept { return fd_; }

 private:
  int fd_ = -1;
};

// The exclusive temporary and its clean-up: until release(), whatever it
// still names is emptied (while no other name shares it) and removed.
class Temporary {
 public:
  Temporary(const Folder& folder, const WordsFileCalls& calls) : folder_(folder), calls_(calls) {
    for (int attempt = 0; attempt < kNameAttempts && fd_ < 0; ++attempt) {
      name_ = std::string(kWordsTemporaryPrefix) + security::random_hex(kWordsTemporaryRandomBytes) +
              std::string(kWordsTemporarySuffix);
      // Owner-only from the first instant: never chmod after the fact.
      fd_ = ::openat(folder_.fd(), name_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, kOwnerOnly);
      if (fd_ < 0 && errno != EEXIST) break;
    }
    if (fd_ < 0) throw WordsFileError();
    exists_ = true;
    // The umask may only have narrowed the mode; make it exactly 0600 before
    // the first byte, and refuse to go on when it cannot be.
    struct stat status {};
    if (::fchmod(fd_, kOwnerOnly) != 0 || ::fstat(fd_, &status) != 0 || (status.st_mode & 07777) != kOwnerOnly) {
      clean_up();
      throw WordsFileError();
    }
  }
  Temporary(const Temporary&) = delete;
  Temporary& operator=(const Temporary&) = delete;
  ~Temporary() { clean_up(); }

  const std::string& name() const noexcept { return name_; }

  void write(std::string_view bytes) {
    if (core::write_fully(fd_, bytes, calls_.write) != bytes.size()) throw WordsFileError();
    if (::fsync(fd_) != 0) throw WordsFileError();
    const int fd = std::exchange(fd_, -1);
    if (::close(fd) != 0) throw WordsFileError();
  }

  // The temporary became the published file under another name.
  void renamed() noexcept { exists_ = false; }
  // The published file shares the temporary's inode from now on.
  void linked() noexcept { linked_ = true; }
  // Removes the temporary name only; false when it is still there.
  bool unlink() noexcept {
    const bool removed = with_permission_retries(calls_, [&] { return unlink_call(); }) == 0 || errno == ENOENT;
    if (removed) exists_ = false;
    return removed;
  }

  template <class Call>
  static int with_permission_retries(const WordsFileCalls& calls, Call&& call) {
    int result = -1;
    for (int attempt = 1; attempt <= kPermissionAttempts; ++attempt) {
      result = call();
      if (result == 0 || !is_permission_failure(errno) || attempt == kPermissionAttempts) break;
      const int saved = errno;
      if (calls.sleep) {
        calls.sleep(kPermissionPause);
      } else {
        std::this_thread::sleep_for(kPermissionPause);
      }
      errno = saved;
    }
    return result;
  }

 private:
  int unlink_call() {
    return calls_.unlink ? calls_.unlink(folder_.fd(), name_.c_str()) : ::unlinkat(folder_.fd(), name_.c_str(), 0);
  }

  void clean_up() noexcept {
    if (fd_ >= 0) {
      // Emptied before it goes, in case the removal fails (best effort: the
      // removal below is what must happen).
      if (!linked_) {
        [[maybe_unused]] const int emptied = ::ftruncate(fd_, 0);
      }
      ::close(std::exchange(fd_, -1));
    } else if (exists_ && !linked_) {
      const int fd = ::openat(folder_.fd(), name_.c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC);
      if (fd >= 0) {
        [[maybe_unused]] const int emptied = ::ftruncate(fd, 0);
        ::close(fd);
      }
    }
    // Once linked, the temporary is the published file: only its name goes.
    if (exists_) static_cast<void>(unlink());
  }

  const Folder& folder_;
  const WordsFileCalls& calls_;
  std::string name_;
  int fd_ = -1;
  bool exists_ = false;
  bool linked_ = false;
};

// A save's footprint in its folder: recorded before its temporary exists,
// with the leftovers of an earlier save removed; once the save is over
// (the temporary's own clean-up done), the record keeps the folder only
// while a temporary is still there.
class RecordedSave {
 public:
  RecordedSave(const Folder& folder, const std::filesystem::path& path, const WordsFileOptions& options)
      : folder_(folder), path_(path), options_(options) {
    if (!options_.save_record.empty()) {
      // Best effort: the save itself matters more than finding its leftovers.
      static_cast<void>(record_words_save_folder(options_.save_record, path_));
    }
    static_cast<void>(remove_words_temporaries(folder_.fd(), options_.calls.unlink));
  }
  RecordedSave(const RecordedSave&) = delete;
  RecordedSave& operator=(const RecordedSave&) = delete;
  ~RecordedSave() {
    const bool clean = remove_words_temporaries(folder_.fd(), options_.calls.unlink);
    if (clean && !options_.save_record.empty()) forget_words_save_folder(options_.save_record, path_);
  }

 private:
  const Folder& folder_;
  const std::filesystem::path& path_;
  const WordsFileOptions& options_;
};

int rename_call(const WordsFileCalls& calls, int folder, const std::string& from, const std::string& to,
                unsigned int flags) {
  return calls.rename ? calls.rename(folder, from.c_str(), to.c_str(), flags)
                      : ::renameat2(folder, from.c_str(), folder, to.c_str(), flags);
}

int link_call(const WordsFileCalls& calls, int folder, const std::string& from, const std::string& to) {
  return calls.link ? calls.link(folder, from.c_str(), to.c_str())
                    : ::linkat(folder, from.c_str(), folder, to.c_str(), 0);
}

bool name_exists(const Folder& folder, const std::string& name) {
  struct stat status {};
  if (::fstatat(folder.fd(), name.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0) return true;
  if (errno == ENOENT) return false;
  throw WordsFileError();
}

std::string lower_ascii(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

// Publishes under a name that must not exist: a hard link, or a rename
// that refuses to replace where the file system has no hard links.
void publish_new(const Folder& folder, Temporary& temporary, const std::string& name, const WordsFileCalls& calls) {
  bool renamed = false;
  const int result = Temporary::with_permission_retries(calls, [&] {
    if (link_call(calls, folder.fd(), temporary.name(), name) == 0) return 0;
    if (errno == EEXIST || !links_unsupported(errno)) return -1;
    if (rename_call(calls, folder.fd(), temporary.name(), name, RENAME_NOREPLACE) != 0) return -1;
    renamed = true;
    return 0;
  });
  if (result != 0) {
    if (errno == EEXIST) throw WordsFileExistsError();
    throw WordsFileError();
  }
  if (renamed) {
    temporary.renamed();
    return;
  }
  temporary.linked();
  // Two names share the file now; a failure to drop the temporary one is a
  // failed save, and the clean-up tries once more, never truncating.
  if (!temporary.unlink()) throw WordsFileError();
}

}  // namespace

std::string_view to_token(WordsFileFormat format) noexcept {
  switch (format) {
    case WordsFileFormat::TXT:
      return "txt";
    case WordsFileFormat::DOCX:
      return "docx";
  }
  return "";
}

SecureBytes render_words_text(std::string_view words) {
  const std::array<std::string_view, 12> split = split_words(words);
  std::size_t size = DEFAULT_FILE_STEM.size() + FILE_WARNING.size() + 4 * kLineEnd.size();
  for (std::size_t i = 0; i < split.size(); ++i) {
    size += number_text(i).size() + 2 + split[i].size() + kLineEnd.size();
  }
  SecureBytes out(static_cast<std::int64_t>(size));
  Filler fill(out);
  fill.add(DEFAULT_FILE_STEM);
  fill.add(kLineEnd);
  fill.add(kLineEnd);
  fill.add(FILE_WARNING);
  fill.add(kLineEnd);
  fill.add(kLineEnd);
  for (std::size_t i = 0; i < split.size(); ++i) {
    fill.add(number_text(i));
    fill.add(". ");
    fill.add(split[i]);
    fill.add(kLineEnd);
  }
  return out;
}

SecureBytes render_words_docx(std::string_view words, const WordsDocxRenderer& renderer) {
  const std::array<std::string_view, 12> split = split_words(words);
  try {
    WordsDocument document;
    document.title = std::string(DEFAULT_FILE_STEM);
    document.section_title = std::string(kWordsSectionTitle);
    document.warning = std::string(FILE_WARNING);
    document.words.reserve(split.size());
    for (std::size_t i = 0; i < split.size(); ++i) {
      document.words.push_back({std::string(number_text(i)), SecureBytes::copy_of(split[i])});
    }
    return renderer.render(document);
  } catch (...) {
    // Content-free: the renderer's failure is not carried.
    throw WordsFileError();
  }
}

std::filesystem::path write_words_file(std::string_view words, const std::filesystem::path& selected,
                                       WordsFileFormat format, const WordsFileOptions& options) {
  const std::filesystem::path selected_name = selected.filename();
  if (selected_name.empty() || selected_name == "." || selected_name == "..") throw WordsFileError();
  SecureBytes payload;
  if (format == WordsFileFormat::TXT) {
    payload = render_words_text(words);
  } else {
    split_words(words);
    if (options.docx_renderer == nullptr) throw WordsFileError();
    payload = render_words_docx(words, *options.docx_renderer);
  }

  const std::string suffix = "." + std::string(to_token(format));
  std::filesystem::path final_path = selected;
  if (lower_ascii(selected.extension().string()) != suffix) final_path.replace_extension(suffix);
  const bool replacing = final_path == selected;
  const std::string final_name = final_path.filename().string();

  try {
    const std::lock_guard guard(words_save_lock());
    const std::filesystem::path folder_path = final_path.parent_path();
    const Folder folder(folder_path);
    // The dialog asked about overwriting only the name the user typed.
    if (!replacing && name_exists(folder, final_name)) throw WordsFileExistsError();
    const RecordedSave recorded(folder, folder_path, options);
    Temporary temporary(folder, options.calls);
    temporary.write(payload.text());
    payload.wipe();
    if (replacing) {
      if (Temporary::with_permission_retries(options.calls, [&] {
            return rename_call(options.calls, folder.fd(), temporary.name(), final_name, 0);
          }) != 0) {
        throw WordsFileError();
      }
      temporary.renamed();
    } else {
      publish_new(folder, temporary, final_name, options.calls);
    }
    // Durability of the new entry is best effort: the file is complete.
    static_cast<void>(::fsync(folder.fd()));
  } catch (const WordsFileError&) {
    throw;
  } catch (...) {
    // Content-free: no path or system message leaves.
    throw WordsFileError();
  }
  return final_path;
}

}  // namespace elvarin::custody
