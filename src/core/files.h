// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "core/clock.h"

namespace elvarin::core {

// Small-file routines shared by every account-bound state file: a bounded
// reader, an atomic writer, folder sync and a mover for corrupt files.
// Failures of the system are core::OSError (FileNotFoundError for a missing
// file) carrying errno and a fixed message that never names the path.
// All functions are safe to call from any thread.

inline constexpr std::string_view kSizeLimitNotPositive = "The local state size limit must be positive.";
inline constexpr std::string_view kFileTooLarge = "The local state file is too large.";
inline constexpr std::string_view kFileChangedWhileRead = "The local state file changed while it was being read.";
inline constexpr std::string_view kFileNotUtf8 = "The local state file is not valid UTF-8 text.";

enum class TextEncoding {
  kUtf8,                 // a leading byte-order mark is kept as U+FEFF
  kUtf8WithOptionalBom,  // a leading byte-order mark is accepted and dropped
};

struct BoundedReadOptions {
  TextEncoding encoding = TextEncoding::kUtf8;
  // Refuse a symbolic link as the last path component (OSError ELOOP).
  bool refuse_links = false;
};

// Reads a whole file of at most max_bytes bytes. The size the open file
// reports is checked first, and then at most max_bytes + 1 bytes are read,
// so a file that grows, or one whose size is not known (a pipe), is never
// read past the limit. Throws ValueError with kSizeLimitNotPositive,
// kFileTooLarge or kFileChangedWhileRead; UnicodeDecodeError (kFileNotUtf8)
// for text that is not strict UTF-8; OSError for I/O failures.
std::string read_bytes_bounded(const std::filesystem::path& file, long long max_bytes, bool refuse_links = false);
std::string read_text_bounded(const std::filesystem::path& file, long long max_bytes, BoundedReadOptions options = {});

// The write(2) a writer makes, as a seam for a full disk; empty: ::write.
using WriteCall = std::function<ssize_t(int fd, const char* data, std::size_t size)>;

// Writes `bytes` to fd, retrying interrupted and short writes, and returns how
// many were written. Stops early at the first failure (errno tells why) or at
// a write that takes nothing (errno is then EIO). Throws only what
// write_call throws.
std::size_t write_fully(int fd, std::string_view bytes, const WriteCall& write_call = {});
// As write_fully; a short write is OSError("The file could not be written.")
// with its errno.
void write_all(int fd, std::string_view bytes);

// Moves the generations of a size-rotated file along before a fresh file is
// started: file + "." + kept is removed, each older ".k" becomes ".k+1" and
// the file becomes ".1"; kept <= 0 removes the file instead. Missing
// generations are skipped and other failures ignored. True when nothing is
// left under the file's name, so a fresh file can be opened there.
bool rotate_generations(const std::filesystem::path& file, int kept) noexcept;

// Makes a finished rename in the folder durable: opens the folder
// read-only, syncs it and closes it.
void fsync_directory(const std::filesystem::path& folder);

// How the atomic writer's temporary descriptor was closed: after the body
// was written (or its write failed), or while unwinding an earlier failure.
enum class TemporaryClose { kAfterWrite, kUnwinding };

// Told of the atomic writer's temporary descriptor, for callers that log
// descriptor lifetimes. Every member may be empty. Called on the writing
// thread; what they throw fails the write (except while unwinding, where
// it is dropped in favour of the failure already under way).
struct TemporaryDescriptorObserver {
  // The exclusive temporary was created.
  std::function<void(int fd)> opened;
  // The writer's owner took the descriptor over; it is closed exactly once.
  std::function<void(int fd)> handed_over;
  // close(2) answered; `error` is 0 or its errno. The number is released
  // either way (Linux never keeps a descriptor whose close failed).
  std::function<void(int fd, int error, TemporaryClose when)> closed;
};

struct AtomicWriteOptions {
  mode_t mode = 0600;
  WriteCall write_call;  // empty: ::write
  TemporaryDescriptorObserver observer;
};

// Replaces destination with exactly these bytes, or leaves it as it was.
// Writes an exclusive temporary "." + name + "." + unique + ".tmp" (the name
// cut short, between code points, where the whole would pass 255 bytes) in the
// destination's folder (created with `mode`, less the umask), syncs it,
// closes it, renames it over the destination and syncs the folder. On any
// failure the temporary is closed and removed and the failure is rethrown;
// when both the write and the close fail, the write's failure is raised.
void atomic_write_bytes(const std::filesystem::path& destination, std::string_view bytes, mode_t mode = 0600);
void atomic_write_bytes(const std::filesystem::path& destination, std::string_view bytes,
                        const AtomicWriteOptions& options);
// As atomic_write_bytes; text that is not valid UTF-8 is refused with
// ValueError before anything is created.
void atomic_write_text(const std::filesystem::path& destination, std::string_view text, mode_t mode = 0600);

// Removes what atomic_write_bytes leaves behind when the process dies between
// creating its temporary and renaming it: regular files of this user lying
// directly in `folder` and named exactly "." + a name + "." + 16 lowercase
// hexadecimal digits + ".tmp". Links (the folder itself included), folders
// and every other name are left alone; nothing is followed or descended
// into. Only for folders the program owns, and only while no other writer of
// ours can be working there (after the single-instance guard). Returns how
// many were removed; a missing folder and any failure are ignored.
std::size_t remove_stale_atomic_temporaries(const std::filesystem::path& folder) noexcept;

// Creates the folder and any missing parents; each folder it creates gets
// mode 0700. Existing folders are left as they are. A path component that
// exists but is not a folder is OSError ENOTDIR.
void ensure_private_directory(const std::filesystem::path& folder);

// How move_aside_corrupt writes the time after ".corrupt-".
enum class CorruptSuffix {
  kUtcTime,      // YYYYMMDDTHHMMSSZ
  kUnixSeconds,  // whole seconds since the epoch, as an integer
};

// Renames a file that could not be trusted to name + ".corrupt-" + the
// clock's time written as `suffix` says, adding "-1", "-2", ... when that
// name is taken. Never replaces an existing file. Returns the new path.
std::filesystem::path move_aside_corrupt(const std::filesystem::path& file, const WallClock& clock,
                                         CorruptSuffix suffix = CorruptSuffix::kUtcTime);

}  // namespace elvarin::core
