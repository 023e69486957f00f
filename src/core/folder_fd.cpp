// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "core/folder_fd.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <exception>
#include <memory>
#include <optional>
#include <utility>

#include "core/error.h"
#include "core/files.h"

namespace elvarin::core {
namespace {

// For folders opened by name below an open descriptor: O_NOFOLLOW refuses a link and O_DIRECTORY
// anything else that is no folder. FolderFd::open leaves O_NOFOLLOW out, since it follows links on
// the caller's path.
constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// Owns one descriptor; closing failures are ignored (the data was synced
// before, or the caller is already failing).
class Descriptor {
 public:
  explicit Descriptor(int fd) noexcept : fd_(fd) {}
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const noexcept { return fd_; }

 private:
  int fd_;
};

// Runs before the name is copied for a system call. A "/" would make the kernel resolve several
// components, while O_NOFOLLOW guards just the last one; a NUL would cut the name short, so that
// "a\0b" would act on "a".
void check_name(std::string_view name) {
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string_view::npos ||
      name.find('\0') != std::string_view::npos) {
    throw ValueError("A folder entry name must be one path component.");
  }
}

FolderFd::EntryKind kind_of_mode(mode_t mode) noexcept {
  if (S_ISREG(mode)) return FolderFd::EntryKind::kFile;
  if (S_ISDIR(mode)) return FolderFd::EntryKind::kFolder;
  if (S_ISLNK(mode)) return FolderFd::EntryKind::kLink;
  // FIFOs, sockets and devices end up here.
  return FolderFd::EntryKind::kOther;
}

// The kind a folder listing names, or none when it names none.
std::optional<FolderFd::EntryKind> kind_of_listed(unsigned char type) noexcept {
  switch (type) {
    case DT_REG:
      return FolderFd::EntryKind::kFile;
    case DT_DIR:
      return FolderFd::EntryKind::kFolder;
    case DT_LNK:
      return FolderFd::EntryKind::kLink;
    case DT_UNKNOWN:
      // None differs from kOther: it makes entries() ask fstatat for the kind, while kOther is a
      // final answer.
      return std::nullopt;
    default:
      return FolderFd::EntryKind::kOther;
  }
}

// Writes and syncs a file just opened for writing.
void write_synced(int fd, std::string_view bytes) {
  // Throws on a short write, so the sync is reached only once all bytes are written.
  write_all(fd, bytes);
  if (::fsync(fd) != 0) raise_os_error("The file could not be synced.", errno);
}

}  // namespace

FolderFd FolderFd::open(const std::filesystem::path& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) raise_os_error("The folder could not be opened.", errno);
  return FolderFd(fd);
}

// The source is left with -1, which its destructor skips, so the descriptor has one owner and is
// closed once.
FolderFd::FolderFd(FolderFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

FolderFd& FolderFd::operator=(FolderFd&& other) noexcept {
  // Without this test a self-move would close the descriptor and then keep its stale number, which
  // a later open may reuse for another file.
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

FolderFd::~FolderFd() {
  if (fd_ >= 0) ::close(fd_);
}

std::optional<FolderFd> FolderFd::open_folder(std::string_view name) const {
  check_name(name);
  // A string_view need not end in a NUL, which openat expects; the copy supplies it.
  const std::string component(name);
  const int fd = ::openat(fd_, component.c_str(), kFolderFlags);
  if (fd < 0) {
    // Saved first, because kind_of makes a system call of its own that can overwrite errno.
    int error = errno;
    if (error == ENOENT) return std::nullopt;
    // With O_DIRECTORY the kernel reports a link as "not a folder"; tell
    // the two apart, a link being the one a caller must treat as planted.
    if (error == ENOTDIR && kind_of(name) == EntryKind::kLink) error = ELOOP;
    raise_os_error("The folder could not be opened.", error);
  }
  return FolderFd(fd);
}

FolderFd FolderFd::make_folder(std::string_view name, mode_t mode) const {
  check_name(name);
  const std::string component(name);
  // EEXIST says only that the name is taken, perhaps by a file or a link. open_folder below
  // settles that and throws for anything but a real folder.
  if (::mkdirat(fd_, component.c_str(), mode) != 0 && errno != EEXIST) {
    raise_os_error("The folder could not be created.", errno);
  }
  std::optional<FolderFd> folder = open_folder(name);
  // Removed again between the two calls: nothing else of ours does that.
  if (!folder) raise_os_error("The folder could not be opened.", ENOENT);
  return std::move(*folder);
}

std::optional<FolderFd::EntryKind> FolderFd::kind_of(std::string_view name) const {
  check_name(name);
  const std::string component(name);
  struct stat info {};
  // Without AT_SYMLINK_NOFOLLOW a link would be reported as its target's kind, and a dangling one
  // as missing.
  if (::fstatat(fd_, component.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == ENOENT) return std::nullopt;
    raise_os_error("The folder entry could not be examined.", errno);
  }
  return kind_of_mode(info.st_mode);
}

std::vector<FolderFd::Entry> FolderFd::entries() const {
  // The listing gets its own descriptor: closedir closes it, and the
  // folder's own descriptor keeps its offset.
  const int listing = ::openat(fd_, ".", kFolderFlags);
  if (listing < 0) raise_os_error("The folder could not be listed.", errno);
  // Once fdopendir succeeds, the stream owns the descriptor and closedir releases both. When it
  // fails, unique_ptr holds null and never calls closedir, so the descriptor is closed by hand
  // below.
  const std::unique_ptr<DIR, int (*)(DIR*)> dir(::fdopendir(listing), &::closedir);
  if (!dir) {
    const int error = errno;
    ::close(listing);
    raise_os_error("The folder could not be listed.", error);
  }
  std::vector<Entry> found;
  while (true) {
    // readdir returns null both at the end and on failure, and only errno tells them apart. It is
    // cleared on each round because an earlier step may have left it set, such as the ENOENT of an
    // entry that vanished.
    errno = 0;
    const dirent* entry = ::readdir(dir.get());
    if (entry == nullptr) {
      if (errno != 0) raise_os_error("The folder could not be listed.", errno);
      break;
    }
    // Points into the stream's own storage, which the next readdir may overwrite, so each Entry
    // takes a copy.
    const std::string_view name(entry->d_name);
    if (name == "." || name == "..") continue;
    // The kind the listing reports, as the entry's own attributes give it
    // without following a link; only a file system that reports none is
    // asked for them.
    if (const std::optional<EntryKind> kind = kind_of_listed(entry->d_type)) {
      found.push_back(Entry{std::string(name), *kind});
      continue;
    }
    struct stat info {};
    if (::fstatat(fd_, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0) {
      // Removed while we listed: it is no longer an entry.
      if (errno == ENOENT) continue;
      raise_os_error("The folder entry could not be examined.", errno);
    }
    found.push_back(Entry{std::string(name), kind_of_mode(info.st_mode)});
  }
  return found;
}

std::optional<std::string> FolderFd::read(std::string_view name, std::size_t limit) const {
  check_name(name);
  const std::string component(name);
  // Non-blocking, so a planted FIFO cannot hold the open; it is refused below.
  const int fd = ::openat(fd_, component.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) {
    if (errno == ENOENT) return std::nullopt;
    raise_os_error("The file could not be opened.", errno);
  }
  const Descriptor file(fd);
  struct stat info {};
  // Asks the open descriptor rather than the name, so the file examined is the very one read
  // below, even if the name is replaced meanwhile.
  if (::fstat(file.get(), &info) != 0) raise_os_error("The file could not be examined.", errno);
  if (!S_ISREG(info.st_mode)) raise_os_error("The entry is not a regular file.", EINVAL);
  std::string bytes;
  // Allocates the whole limit up front, however small the file is, so the limit should stay
  // modest. With a limit of 0 the loop is skipped and an existing regular file gives an empty
  // string.
  bytes.resize(limit);
  std::size_t filled = 0;
  // One read may return less than asked, so it repeats until the limit or the end of the file.
  // With a limit of 10 and a 4-byte file, the first read gets 4, the next asks for 6 and gets 0,
  // and the result is cut to 4 bytes.
  while (filled < limit) {
    const ssize_t got = ::read(file.get(), bytes.data() + filled, limit - filled);
    if (got < 0) {
      if (errno == EINTR) continue;
      raise_os_error("The file could not be read.", errno);
    }
    if (got == 0) break;
    filled += static_cast<std::size_t>(got);
  }
  bytes.resize(filled);
  return bytes;
}

void FolderFd::create_file(std::string_view name, std::string_view bytes, mode_t mode) const {
  check_name(name);
  const std::string component(name);
  const int fd = ::openat(fd_, component.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
  // Thrown outside the try block, so when the name is already taken the cleanup below cannot
  // remove a file this call did not create.
  if (fd < 0) raise_os_error("The file could not be created.", errno);
  const Descriptor file(fd);
  try {
    write_synced(file.get(), bytes);
  } catch (...) {
    ::unlinkat(fd_, component.c_str(), 0);
    throw;
  }
}

void FolderFd::replace_file(std::string_view name, std::string_view temporary, std::string_view bytes,
                            mode_t mode) const {
  check_name(name);
  check_name(temporary);
  // Stays outside the try block: create_file removes its own partial file, and if `temporary`
  // already existed, that file belongs to someone else and must survive.
  create_file(temporary, bytes, mode);
  try {
    rename_file(temporary, name);
  } catch (...) {
    const std::string staging(temporary);
    ::unlinkat(fd_, staging.c_str(), 0);
    throw;
  }
}

void FolderFd::rename_file(std::string_view from, std::string_view to) const {
  check_name(from);
  check_name(to);
  const std::string source(from);
  const std::string target(to);
  if (::renameat(fd_, source.c_str(), fd_, target.c_str()) != 0) {
    raise_os_error("The file could not be renamed.", errno);
  }
  // replace_file relies on this sync and makes none of its own.
  sync();
}

void FolderFd::touch_file(std::string_view name, mode_t mode) const {
  check_name(name);
  const std::string component(name);
  // Neither O_EXCL nor O_TRUNC is given, so an existing file opens with its bytes intact; `mode`
  // matters only when the file is created.
  const int fd = ::openat(fd_, component.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_CLOEXEC, mode);
  if (fd < 0) raise_os_error("The file could not be created.", errno);
  const Descriptor file(fd);
  if (::fsync(file.get()) != 0) raise_os_error("The file could not be synced.", errno);
}

bool FolderFd::remove_file(std::string_view name) const {
  check_name(name);
  const std::string component(name);
  // With flags 0 unlinkat removes no folders. A missing name is an ordinary answer, so removing
  // the same name twice gives true, then false.
  if (::unlinkat(fd_, component.c_str(), 0) == 0) return true;
  if (errno == ENOENT) return false;
  raise_os_error("The file could not be removed.", errno);
}

void FolderFd::sync() const {
  // Syncing a file does not cover its entry in the folder. Of the methods here only rename_file
  // calls this itself; after create_file, touch_file or make_folder the caller does, and one call
  // can cover several new entries.
  if (::fsync(fd_) != 0) raise_os_error("The folder could not be synced.", errno);
}

}  // namespace elvarin::core
