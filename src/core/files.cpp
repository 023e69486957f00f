// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "core/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <openssl/rand.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <exception>
#include <vector>

#include "core/error.h"
#include "core/unicode.h"

namespace elvarin::core {
namespace {

// Reads files under a size limit and replaces them so that a reader finds either the old content
// or the new. A write goes to a uniquely named temporary beside the destination, is synced, closed
// and renamed over it, and then the folder is synced so that the rename lasts. Temporaries left by
// an interrupted run are found again by their name shape, so the code that makes names and the
// code that recognises them must change together. The other functions rotate numbered generations,
// create private folders and move damaged files aside. System call failures mostly surface through
// raise_os_error, while rotation and the sweep never throw.
constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";
// Step by which the read buffer grows once a file outruns its reported size.
constexpr std::size_t kReadChunk = 64 * 1024;

// Owns one file descriptor; close() reports its failure, the destructor
// ignores it (the caller is already failing).
class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  // A copy would close the same descriptor twice, and the second close could hit a file opened
  // since.
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  // Linux releases the descriptor even when close fails, so never retry.
  int close() {
    // The member is cleared first, so the destructor does not close the number again. The result
    // is 0 or the errno of the failed close.
    const int fd = fd_;
    fd_ = -1;
    return ::close(fd) == 0 ? 0 : errno;
  }

 private:
  int fd_;
};

// The writer's temporaries and the start-up sweep share this name shape.
constexpr std::size_t kUniqueBytes = 8;
constexpr std::size_t kUniquePartLength = 2 * kUniqueBytes;  // hex digits of unique_part()
constexpr std::string_view kTemporarySuffix = ".tmp";

// Eight random bytes become sixteen lowercase hex digits. is_atomic_temporary_name accepts just
// that form, so another alphabet or length here would hide left-over temporaries from the sweep.
std::string unique_part() {
  unsigned char random[kUniqueBytes];
  if (RAND_bytes(random, sizeof random) != 1) {
    throw RuntimeError("The random generator failed.");
  }
  std::string hex;
  for (unsigned char byte : random) hex += fmt::format("{:02x}", byte);
  return hex;
}

// "." + a non-empty name + "." + kUniquePartLength lowercase hex + ".tmp",
// the shape atomic_write_bytes gives its temporaries.
bool is_atomic_temporary_name(std::string_view name) {
  // The tail is the dot, 16 hex digits and ".tmp", 21 characters. Two more, the leading dot and at
  // least one character of name, make 23 the shortest match.
  const std::size_t tail = 1 + kUniquePartLength + kTemporarySuffix.size();
  if (name.size() < 2 + tail || name.front() != '.' || !name.ends_with(kTemporarySuffix)) return false;
  const std::string_view unique =
      name.substr(name.size() - kTemporarySuffix.size() - kUniquePartLength, kUniquePartLength);
  const auto lowercase_hex = [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); };
  return name[name.size() - tail] == '.' && std::all_of(unique.begin(), unique.end(), lowercase_hex);
}

// The name the temporary of `name` carries: the whole name unless that would
// pass NAME_MAX once dressed, else its longest head that fits, cut between
// code points. A name the destination can take never fails for its temporary.
std::string temporary_stem(std::string_view name) {
  // The dressing takes 22 bytes (two dots, 16 digits, ".tmp"), which leaves 233 for the stem.
  constexpr std::size_t kLongest = 255 - (2 + kUniquePartLength + kTemporarySuffix.size());
  if (name.size() <= kLongest) return std::string(name);
  // name[end] is the first byte to be dropped. While it is a UTF-8 continuation byte the cut would
  // fall inside a character, so it moves back.
  std::size_t end = kLongest;
  while (end > 0 && (static_cast<unsigned char>(name[end]) & 0xC0) == 0x80) --end;
  return std::string(name.substr(0, end));
}

// A bare file name has an empty parent, which open() would refuse; "." names the same folder.
std::filesystem::path folder_of(const std::filesystem::path& file) {
  const auto parent = file.parent_path();
  return parent.empty() ? std::filesystem::path(".") : parent;
}

}  // namespace

// Reads at most one byte past the limit, enough to tell a file that fits exactly from one that is
// too large. A limit below 1 is refused, an empty file gives an empty string.
std::string read_bytes_bounded(const std::filesystem::path& file, long long max_bytes, bool refuse_links) {
  if (max_bytes < 1) {
    throw ValueError(std::string(kSizeLimitNotPositive));
  }
  // O_NOFOLLOW covers only the last part of the path; links among the parent folders are still
  // followed.
  const int flags = O_RDONLY | O_CLOEXEC | (refuse_links ? O_NOFOLLOW : 0);
  int raw = -1;
  do {
    raw = ::open(file.c_str(), flags);
  } while (raw < 0 && errno == EINTR);
  if (raw < 0) {
    raise_os_error("The file could not be opened.", errno);
  }
  Descriptor fd(raw);
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0) {
    raise_os_error("The file could not be inspected.", errno);
  }
  // Opening a folder read-only succeeds, so it has to be turned away here.
  if (S_ISDIR(info.st_mode)) {
    raise_os_error("The file could not be opened.", EISDIR);
  }
  if (info.st_size < 0 || info.st_size > max_bytes) {
    throw ValueError(std::string(kFileTooLarge));
  }
  // The reported size is only a hint: a pipe reports 0, a file may grow.
  // Room for the size it reports and one byte more, so a file that keeps
  // its size costs one read and the read that sees its end.
  const auto ceiling = static_cast<std::size_t>(max_bytes) + 1;
  // With a limit of 10, a file of 5 bytes gets a buffer of 6: one read takes the 5, the next finds
  // the end. The buffer never passes 11.
  std::string bytes(std::min(static_cast<std::size_t>(info.st_size) + 1, ceiling), '\0');
  std::size_t have = 0;
  for (;;) {
    if (have == bytes.size()) {
      // The byte beyond the limit has arrived, so the check after the loop will refuse the
      // content.
      if (have >= ceiling) break;
      bytes.resize(std::min(have + kReadChunk, ceiling));
    }
    const ssize_t got = ::read(fd.get(), bytes.data() + have, bytes.size() - have);
    if (got < 0) {
      if (errno == EINTR) continue;
      raise_os_error("The file could not be read.", errno);
    }
    if (got == 0) break;
    have += static_cast<std::size_t>(got);
  }
  bytes.resize(have);
  // The size passed the earlier check, so more bytes than that mean the file grew or its reported
  // size was not the real one.
  if (bytes.size() > static_cast<unsigned long long>(max_bytes)) {
    throw ValueError(std::string(kFileChangedWhileRead));
  }
  return bytes;
}

// The limit applies to the raw bytes, so a byte order mark counts towards it even when it is then
// removed. The other encoding choice leaves the mark in the text.
std::string read_text_bounded(const std::filesystem::path& file, long long max_bytes, BoundedReadOptions options) {
  std::string text = read_bytes_bounded(file, max_bytes, options.refuse_links);
  if (options.encoding == TextEncoding::kUtf8WithOptionalBom && text.starts_with(kUtf8Bom)) {
    text.erase(0, kUtf8Bom.size());
  }
  if (!unicode::is_valid_utf8(text)) {
    throw UnicodeDecodeError(std::string(kFileNotUtf8));
  }
  return text;
}

// Loops over short writes and interruptions. A result below bytes.size() means failure, with the
// reason in errno, so callers must read errno before any other call. An empty write_call selects
// the system's write.
std::size_t write_fully(int fd, std::string_view bytes, const WriteCall& write_call) {
  std::size_t written = 0;
  while (written < bytes.size()) {
    const char* data = bytes.data() + written;
    const std::size_t left = bytes.size() - written;
    const ssize_t n = write_call ? write_call(fd, data, left) : ::write(fd, data, left);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) break;
    if (n == 0) {
      // Retrying a write that takes nothing would never end.
      errno = EIO;
      break;
    }
    written += static_cast<std::size_t>(n);
  }
  return written;
}

void write_all(int fd, std::string_view bytes) {
  if (write_fully(fd, bytes) != bytes.size()) {
    raise_os_error("The file could not be written.", errno);
  }
}

// With kept = 3, ".3" is deleted, ".2" becomes ".3", ".1" becomes ".2" and the file becomes ".1".
// Going from the oldest down keeps a rename from overwriting a generation not yet moved. Gaps in
// the series are ignored, and a missing file counts as success.
bool rotate_generations(const std::filesystem::path& file, int kept) noexcept {
  try {
    const auto generation = [&file](int index) { return file.string() + "." + std::to_string(index); };
    // Keeping no generations means the file itself is simply deleted.
    if (kept <= 0) return ::unlink(file.c_str()) == 0 || errno == ENOENT;
    (void)::unlink(generation(kept).c_str());
    for (int index = kept - 1; index >= 1; --index) {
      (void)::rename(generation(index).c_str(), generation(index + 1).c_str());
    }
    return ::rename(file.c_str(), generation(1).c_str()) == 0 || errno == ENOENT;
  } catch (...) {
    // Only building a name can fail (allocation); the file then keeps growing.
    return false;
  }
}

// Syncing a file does not make its directory entry durable; a new or renamed entry needs its
// folder synced as well.
void fsync_directory(const std::filesystem::path& folder) {
  int raw = -1;
  do {
    raw = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  } while (raw < 0 && errno == EINTR);
  if (raw < 0) {
    raise_os_error("The folder could not be opened.", errno);
  }
  Descriptor fd(raw);
  if (::fsync(fd.get()) != 0) {
    raise_os_error("The folder could not be synced to disk.", errno);
  }
  if (const int error = fd.close(); error != 0) {
    raise_os_error("The folder could not be closed.", error);
  }
}

void atomic_write_bytes(const std::filesystem::path& destination, std::string_view bytes, mode_t mode) {
  AtomicWriteOptions options;
  options.mode = mode;
  atomic_write_bytes(destination, bytes, options);
}

// On failure before the rename the destination is untouched and the temporary is removed.
void atomic_write_bytes(const std::filesystem::path& destination, std::string_view bytes,
                        const AtomicWriteOptions& options) {
  // The temporary lives in the destination's own folder because rename cannot cross file systems.
  const std::filesystem::path folder = folder_of(destination);
  const std::string stem = temporary_stem(destination.filename().string());
  const TemporaryDescriptorObserver& observer = options.observer;

  std::filesystem::path temporary;
  int raw = -1;
  // A clash of 64 random bits means someone else is making names there.
  for (int attempt = 0; attempt < 4 && raw < 0; ++attempt) {
    temporary = folder / ("." + stem + "." + unique_part() + std::string(kTemporarySuffix));
    // O_EXCL guarantees a newly made file, never one that already stood under that name. The
    // process umask still narrows options.mode.
    raw = ::open(temporary.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC | O_NOFOLLOW, options.mode);
    if (raw < 0 && errno != EEXIST && errno != EINTR) break;
  }
  if (raw < 0) {
    raise_os_error("A temporary file could not be created.", errno);
  }

  Descriptor fd(raw);
  const auto close_and_tell = [&](TemporaryClose when) {
    const int error = fd.close();
    if (observer.closed) observer.closed(raw, error, when);
    return error;
  };
  bool renamed = false;
  try {
    if (observer.opened) observer.opened(raw);
    if (observer.handed_over) observer.handed_over(raw);
    // Kept in variables because the close and the observer that follow may overwrite errno.
    int write_error = 0;
    const char* write_failure = nullptr;
    if (write_fully(fd.get(), bytes, options.write_call) != bytes.size()) {
      write_error = errno;
      write_failure = "The file could not be written.";
    } else if (::fsync(fd.get()) != 0) {
      write_error = errno;
      write_failure = "The file could not be synced to disk.";
    }
    // Closed before the write's failure is raised, so a failed close is
    // still told; the write's failure is the one that counts.
    const int close_error = close_and_tell(TemporaryClose::kAfterWrite);
    if (write_error != 0) raise_os_error(write_failure, write_error);
    if (close_error != 0) raise_os_error("The file could not be closed.", close_error);
    if (::rename(temporary.c_str(), destination.c_str()) != 0) {
      raise_os_error("The file could not be replaced.", errno);
    }
    // From here on the new content is in place. If syncing the folder fails, the caller gets an
    // exception although the destination has already been replaced.
    renamed = true;
    fsync_directory(folder);
  } catch (...) {
    // Still open only if the failure came before the regular close, for instance from an observer;
    // this way closed is not called twice for one descriptor.
    if (fd.get() >= 0) {
      try {
        (void)close_and_tell(TemporaryClose::kUnwinding);
      } catch (...) {
        // The failure already under way is the one to report.
      }
    }
    // After the rename the name is the destination's: nothing to remove.
    if (!renamed) (void)::unlink(temporary.c_str());
    throw;
  }
}

// The check comes before any file is made, so invalid text leaves the disk untouched.
void atomic_write_text(const std::filesystem::path& destination, std::string_view text, mode_t mode) {
  if (!unicode::is_valid_utf8(text)) {
    throw ValueError("The text to write is not valid UTF-8.");
  }
  atomic_write_bytes(destination, text, mode);
}

// Gives the number of files removed, and 0 when the folder cannot be opened or listed. A temporary
// still being written looks the same as a left-over one, so this must run before writers use the
// folder.
std::size_t remove_stale_atomic_temporaries(const std::filesystem::path& folder) noexcept {
  try {
    const int raw = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (raw < 0) return 0;
    Descriptor fd(raw);
    // The listing gets its own descriptor, so `fd` stays ours for the removals.
    const int listing = ::dup(fd.get());
    if (listing < 0) return 0;
    DIR* dir = ::fdopendir(listing);
    if (dir == nullptr) {
      ::close(listing);
      return 0;
    }
    // Names are collected first and removed after the listing is closed, so that deleting does not
    // disturb readdir.
    std::vector<std::string> candidates;
    while (const dirent* entry = ::readdir(dir)) {
      if (is_atomic_temporary_name(entry->d_name)) candidates.emplace_back(entry->d_name);
    }
    ::closedir(dir);

    const uid_t self = ::geteuid();
    std::size_t removed = 0;
    for (const std::string& name : candidates) {
      struct stat info {};
      if (::fstatat(fd.get(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) continue;
      // Only regular files owned by the effective user go. Links are inspected themselves, not
      // followed, so a link with a matching name stays.
      if (!S_ISREG(info.st_mode) || info.st_uid != self) continue;
      if (::unlinkat(fd.get(), name.c_str(), 0) == 0) ++removed;
    }
    if (removed > 0) (void)::fsync(fd.get());
    return removed;
  } catch (...) {
    return 0;
  }
}

void ensure_private_directory(const std::filesystem::path& folder) {
  std::filesystem::path current;
  // Creates one level after another. Normalising first folds "a/../b" into "b", so no "a" is made
  // on the way.
  for (const auto& part : folder.lexically_normal()) {
    current /= part;
    if (part.empty() || part == "/" || part == "." || part == "..") continue;
    // 0700 applies only to folders made here; an existing one keeps its permissions.
    if (::mkdir(current.c_str(), 0700) == 0) continue;
    const int error = errno;
    struct stat info {};
    // stat follows links, so a link to a folder is accepted as that level. The errno of mkdir was
    // saved beforehand because stat may change it.
    if (error == EEXIST && ::stat(current.c_str(), &info) == 0) {
      if (S_ISDIR(info.st_mode)) continue;
      raise_os_error("The folder could not be created.", ENOTDIR);
    }
    raise_os_error("The folder could not be created.", error);
  }
}

namespace {

// Gives whole seconds since the epoch, or a UTC form such as "20240301T090500Z", which has no
// colons and sorts by time.
std::string corrupt_stamp(const WallClock& clock, CorruptSuffix suffix) {
  const auto now = clock.now();
  if (suffix == CorruptSuffix::kUnixSeconds) {
    return std::to_string(std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count());
  }
  const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
  std::tm utc{};
  if (::gmtime_r(&seconds, &utc) == nullptr) {
    throw ValueError("The clock reading cannot be written as a UTC time.");
  }
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y%m%dT%H%M%SZ", &utc);
  return stamp;
}

}  // namespace

// Renames within the same folder and returns the new path. Two files set aside in the same second
// get different names: the second one ends in "-1".
std::filesystem::path move_aside_corrupt(const std::filesystem::path& file, const WallClock& clock,
                                         CorruptSuffix suffix) {
  const std::string base = file.filename().string() + ".corrupt-" + corrupt_stamp(clock, suffix);

  for (int suffix = 0; suffix < 1000; ++suffix) {
    const std::filesystem::path target =
        file.parent_path() / (suffix == 0 ? base : base + "-" + std::to_string(suffix));
    // RENAME_NOREPLACE makes the test and the move one step, so a file already set aside is not
    // overwritten.
    if (::renameat2(AT_FDCWD, file.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0) {
      return target;
    }
    int error = errno;
    if (error == EINVAL) {
      // The file system cannot refuse to replace: check first instead.
      struct stat info {};
      // lstat also sees a dangling link, so such a name counts as taken.
      if (::lstat(target.c_str(), &info) == 0) continue;
      if (::rename(file.c_str(), target.c_str()) == 0) return target;
      error = errno;
    }
    // A taken name leads to the next number; any other error would recur with each name, so it is
    // raised at once.
    if (error != EEXIST) {
      raise_os_error("The file could not be moved aside.", error);
    }
  }
  // Reached when all 1000 candidate names are taken.
  raise_os_error("The file could not be moved aside.", EEXIST);
}

}  // namespace elvarin::core
