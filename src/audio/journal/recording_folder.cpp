// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "audio/journal/recording_folder.h"

#include <fcntl.h>

#include <cerrno>

#include "audio/journal/journal_diagnostics.h"
#include "audio/journal/journal_errors.h"
#include "audio/journal/journal_format.h"
#include "core/error.h"

namespace elvarin::audio {
namespace {

// Gives access to a recording's files through folder descriptors held open, and refuses links and
// replaced folders or files. Opening a recording walks from the data folder to the journal
// directory to the recording's own folder and remembers the device and inode of the last two. File
// opens then look both folders up by name again, compare them with the remembered pair, and check
// the file before and after opening it. System failures surface either as an OSError or as a
// corrupt-recording error that carries the OSError as its cause.
constexpr const char* kUnsafeLink = "The encrypted recording contains an unsafe filesystem link.";
constexpr const char* kDirectoryUnverified = "The encrypted recording directory identity cannot be verified.";
constexpr const char* kDirectoryChanged = "The encrypted recording directory changed during a file operation.";
constexpr const char* kChannelUnverified = "The encrypted recording channel identity cannot be verified.";
constexpr const char* kChannelChanged = "The encrypted recording channel changed while it was opened.";

// An inode number is unique only within its device, so both are needed.
FileIdentity identity_of(const struct stat& info) { return {info.st_dev, info.st_ino}; }

[[noreturn]] void corrupt(const char* message, std::exception_ptr cause = nullptr) {
  RecordingCorruptError error(message);
  error.set_cause(std::move(cause));
  throw error;
}

std::exception_ptr os_error(const char* message, int errno_value) {
  // Builds the exception without throwing it, so it can be attached as the cause of another.
  return std::make_exception_ptr(core::OSError(message, errno_value));
}

// The tests every journal file must pass: no link, a regular file, one link.
void check_file_attributes(const struct stat& info) {
  if (S_ISLNK(info.st_mode)) corrupt(kUnsafeLink);
  if (!S_ISREG(info.st_mode)) corrupt("The encrypted recording channel is not a regular file.");
  // A second hard link would let the same contents be reached and changed under another name.
  if (info.st_nlink != 1) corrupt("The encrypted recording channel has an unsafe hard link.");
}

// A child folder held open, refusing a link with the given text.
core::FolderFd open_child(const core::FolderFd& parent, std::string_view name, bool create, const char* link_message) {
  try {
    std::optional<core::FolderFd> folder = parent.open_folder(name);
    if (!folder) {
      // ENOENT stays an OSError, which lets callers tell a missing folder from an unacceptable
      // one.
      if (!create) core::raise_os_error("recording journal folder is missing", ENOENT);
      folder = parent.make_folder(name, 0700);
      // Flushes the parent so that the new folder's entry survives a crash.
      parent.sync();
    }
    return std::move(*folder);
  } catch (const core::OSError& error) {
    // ELOOP is how a no-follow open reports a symbolic link; other system errors pass through
    // unchanged.
    if (error.errno_value() == ELOOP) corrupt(link_message, std::current_exception());
    throw;
  }
}

// The identity of a folder held open; makes it owner-only, best effort. A
// folder that is owner-only already is left alone: changing its mode to
// the same value would still rewrite its inode.
FileIdentity held_folder(JournalFileSystem& fs, const core::FolderFd& folder) {
  struct stat info {};
  if (fs.fstat(folder.descriptor(), &info) != 0) corrupt(kDirectoryUnverified, os_error("fstat failed", errno));
  // The mask includes the set-id and sticky bits: 0755 or 01700 is changed to 0700, while exactly
  // 0700 causes no call. A failed change is ignored. Device and inode do not depend on the mode,
  // so the earlier fstat still serves.
  if ((info.st_mode & 07777) != 0700) (void)fs.fchmod(folder.descriptor(), 0700);
  return identity_of(info);
}

}  // namespace

JournalRoot::JournalRoot(JournalFileSystem& fs, core::FolderFd data, core::FolderFd root)
    : fs_(fs), data_(std::move(data)), root_(std::move(root)), identity_(held_folder(fs_, root_)) {}

std::shared_ptr<const JournalRoot> JournalRoot::open(const std::filesystem::path& data_folder, bool create,
                                                     JournalFileSystem& fs) {
  core::FolderFd data = core::FolderFd::open(data_folder);
  // `create` applies to the journal directory inside the data folder.
  core::FolderFd root =
      open_child(data, JOURNAL_DIRECTORY_NAME, create, "The recording recovery root is an unsafe filesystem link.");
  return adopt(std::move(data), std::move(root), fs);
}

std::shared_ptr<const JournalRoot> JournalRoot::adopt(core::FolderFd data, core::FolderFd root, JournalFileSystem& fs) {
  // Both descriptors move into the new object, whose construction also records the root's
  // identity.
  return std::shared_ptr<const JournalRoot>(new JournalRoot(fs, std::move(data), std::move(root)));
}

RecordingFolder::RecordingFolder(std::shared_ptr<const JournalRoot> root, core::FolderFd recording,
                                 std::string recording_name)
    : fs_(root->fs()),
      root_(std::move(root)),
      recording_(std::move(recording)),
      recording_name_(std::move(recording_name)) {
  // These identities are the reference for every later folder check, so they are read from the
  // open descriptors and not looked up by name.
  held_.root = root_->identity();
  held_.recording = held_folder(fs_, recording_);
}

std::shared_ptr<const RecordingFolder> RecordingFolder::open(const std::filesystem::path& data_folder,
                                                             const std::string& recording_id, bool create,
                                                             JournalFileSystem& fs) {
  // Validated before the root is opened, so a bad id with `create` does not leave a new journal
  // directory behind.
  validated_id(recording_id, "recording_id");
  return open(JournalRoot::open(data_folder, create, fs), recording_id, create);
}

std::shared_ptr<const RecordingFolder> RecordingFolder::open(std::shared_ptr<const JournalRoot> root,
                                                             const std::string& recording_id, bool create) {
  validated_id(recording_id, "recording_id");
  core::FolderFd recording =
      open_child(root->folder(), recording_id, create, "The secure recording directory is an unsafe filesystem link.");
  return std::shared_ptr<const RecordingFolder>(
      new RecordingFolder(std::move(root), std::move(recording), recording_id));
}

RecordingFolder::FolderIdentities RecordingFolder::check_folders() const {
  FolderIdentities found;
  // Each folder is looked up by name in its parent: the journal directory in the data folder, then
  // the recording in the journal directory. This shows what the names refer to now, while the held
  // descriptors keep referring to the original folders.
  const std::pair<int, const char*> entries[] = {{root_->data().descriptor(), JOURNAL_DIRECTORY_NAME.data()},
                                                 {root_->folder().descriptor(), recording_name_.c_str()}};
  FileIdentity* targets[] = {&found.root, &found.recording};
  for (int i = 0; i < 2; ++i) {
    struct stat info {};
    if (fs_.lstat_at(entries[i].first, entries[i].second, &info) != 0) {
      corrupt(kDirectoryUnverified, os_error("lstat failed", errno));
    }
    if (S_ISLNK(info.st_mode) || !S_ISDIR(info.st_mode)) corrupt(kUnsafeLink);
    *targets[i] = identity_of(info);
  }
  return found;
}

void RecordingFolder::check_folders_unchanged(const FolderIdentities& remembered) const {
  // Both must match. A folder moved away and replaced by another of the same name has a different
  // inode and is refused here.
  if (!(remembered.root == held_.root) || !(remembered.recording == held_.recording)) corrupt(kDirectoryChanged);
}

struct stat RecordingFolder::validate_open_file(std::string_view name, int fd) const {
  check_folders_unchanged(check_folders());
  // The copy supplies the terminating null that the C-string calls need; a string_view does not
  // promise one.
  const std::string component(name);
  struct stat at_path {};
  if (fs_.lstat_at(recording_.descriptor(), component.c_str(), &at_path) != 0) {
    corrupt(kChannelUnverified, os_error("lstat failed", errno));
  }
  check_file_attributes(at_path);
  struct stat handle {};
  if (fs_.fstat(fd, &handle) != 0) corrupt(kChannelUnverified, os_error("fstat failed", errno));
  check_file_attributes(handle);
  // The name and the descriptor must lead to the same file. If the name was re-pointed after the
  // open, the inodes differ and the descriptor is refused.
  if (!(identity_of(at_path) == identity_of(handle))) corrupt(kChannelChanged);
  return handle;
}

bool RecordingFolder::check_file_entry(std::string_view name, std::string_view unreadable_message) const {
  const std::string component(name);
  struct stat info {};
  if (fs_.lstat_at(recording_.descriptor(), component.c_str(), &info) != 0) {
    // Absence is an ordinary answer, returned as false; other lookup failures throw with the
    // caller's message.
    if (errno == ENOENT) return false;
    RecordingCorruptError error{std::string(unreadable_message)};
    error.set_cause(os_error("lstat failed", errno));
    throw error;
  }
  check_file_attributes(info);
  return true;
}

std::optional<int> RecordingFolder::open_file(std::string_view name, int flags, bool missing_ok, std::string_view stage,
                                              mode_t mode, struct stat* attributes) const {
  // Folders are checked here and again after the open, so a swap in between is noticed.
  const FolderIdentities remembered = check_folders();
  check_folders_unchanged(remembered);
  const std::string component(name);
  const bool creates = (flags & O_CREAT) != 0;
  std::optional<FileIdentity> prior;
  struct stat info {};
  if (fs_.lstat_at(recording_.descriptor(), component.c_str(), &info) == 0) {
    check_file_attributes(info);
    prior = identity_of(info);
  } else if (errno == ENOENT) {
    // When the file is missing but allowed to be, or is to be created, `prior` stays empty and the
    // open still goes ahead.
    if (!missing_ok && !creates) core::raise_os_error("recording journal file is missing", ENOENT);
  } else {
    const std::exception_ptr cause = os_error("lstat failed", errno);
    note_read_failed("lstat", cause);
    corrupt(kChannelUnverified, cause);
  }

  // O_NOFOLLOW covers the gap since the lstat: a link put in place meanwhile makes the open fail.
  const int fd = fs_.open_at(recording_.descriptor(), component.c_str(), flags | O_NOFOLLOW | O_CLOEXEC, mode);
  if (fd < 0) {
    // Saved at once, because later calls may change errno.
    const int failure = errno;
    if (failure == ENOENT) {
      // None is returned only if the file was absent at the lookup too. One that was seen and then
      // vanished is an error even with `missing_ok`.
      if (!prior && missing_ok && !creates) return std::nullopt;
      corrupt("The encrypted recording channel disappeared while it was opened.", os_error("open failed", failure));
    }
    const std::exception_ptr cause = os_error("open failed", failure);
    note_read_failed("open", cause);
    corrupt("The encrypted recording channel could not be opened safely.", cause);
  }
  note_fd_opened(fd, stage);

  try {
    const struct stat handle = validate_open_file(name, fd);
    check_folders_unchanged(remembered);
    // Catches a file replaced between the lookup and the open, when the name and the descriptor
    // agree with each other but not with what was seen first.
    if (prior && !(*prior == identity_of(handle))) corrupt(kChannelChanged);
    if (attributes != nullptr) *attributes = handle;
  } catch (...) {
    const std::exception_ptr first = std::current_exception();
    // The caller has not received the descriptor yet, so it must be closed here. A failing close
    // is recorded, but the first error is the one rethrown.
    const int close_result = fs_.close(fd);
    const int close_errno = errno;
    note_fd_closed(fd, "cleanup_close", close_result == 0 ? std::nullopt : std::optional<int>(close_errno));
    note_read_failed(close_result == 0 ? "fstat" : "cleanup_close", first,
                     close_result == 0 ? nullptr : os_error("close failed", close_errno));
    throw;
  }
  return fd;
}

void RecordingFolder::verify_folders() const { check_folders_unchanged(check_folders()); }

void RecordingFolder::rename_file(std::string_view from, std::string_view to) const {
  const std::string source(from);
  const std::string target(to);
  // Both names are resolved in the held folder, and an existing target is replaced. Nothing is
  // checked here, so write_manifest verifies the folders and both entries beforehand.
  if (fs_.rename_at(recording_.descriptor(), source.c_str(), target.c_str()) != 0) {
    core::raise_os_error("recording journal rename failed", errno);
  }
}

bool RecordingFolder::remove_file(std::string_view name) const {
  const std::string component(name);
  if (fs_.unlink_at(recording_.descriptor(), component.c_str()) == 0) return true;
  // An already absent file is not an error, so cleanup can call this without knowing whether the
  // file was ever created.
  if (errno == ENOENT) return false;
  core::raise_os_error("recording journal unlink failed", errno);
}

// Best effort: the result is dropped, so callers do not learn of a failed flush.
void RecordingFolder::sync() const noexcept { (void)fs_.fsync(recording_.descriptor()); }

std::optional<std::uint64_t> RecordingFolder::free_bytes() const { return fs_.free_bytes(recording_.descriptor()); }

std::optional<int> RecordingFolder::close_file(int fd, std::string_view stage) const noexcept {
  const int result = fs_.close(fd);
  // Returns the errno of a failed close instead of throwing, so it can be used while another
  // exception is handled. The descriptor must not be used or closed again, whatever the result.
  const std::optional<int> failure = result == 0 ? std::nullopt : std::optional<int>(errno);
  note_fd_closed(fd, stage, failure);
  return failure;
}

void write_all(JournalFileSystem& fs, int fd, std::span<const std::byte> bytes) {
  while (!bytes.empty()) {
    const ssize_t written = fs.write(fd, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      core::raise_os_error("recording journal write failed", errno);
    }
    // Zero bytes written for a non-empty request would otherwise repeat this loop without end.
    if (written == 0) core::raise_os_error("recording journal write made no progress", EIO);
    // A write may be partial: if 4 of 10 bytes are taken, the next turn offers the remaining 6.
    bytes = bytes.subspan(static_cast<std::size_t>(written));
  }
}

std::vector<std::byte> read_exact(JournalFileSystem& fs, int fd, std::uint64_t offset, std::size_t count) {
  std::vector<std::byte> out(count);
  // The result is cut to what was read, so a file that ends early gives a shorter vector, not an
  // error. Callers must compare its size.
  out.resize(read_exact_into(fs, fd, offset, out));
  return out;
}

std::size_t read_exact_into(JournalFileSystem& fs, int fd, std::uint64_t offset, std::span<std::byte> out) {
  std::size_t have = 0;
  while (have < out.size()) {
    // pread takes an explicit offset and leaves the file position alone. For 8 bytes at offset
    // 100, a first result of 5 makes the next call ask for 3 at 105.
    const ssize_t got = fs.pread(fd, out.data() + have, out.size() - have, static_cast<off_t>(offset + have));
    if (got < 0) {
      if (errno == EINTR) continue;
      core::raise_os_error("recording journal read failed", errno);
    }
    // End of file: the count so far is returned and the rest of `out` is left untouched.
    if (got == 0) break;
    have += static_cast<std::size_t>(got);
  }
  return have;
}

}  // namespace elvarin::audio
