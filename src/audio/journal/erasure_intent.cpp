// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "audio/journal/erasure_intent.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <optional>

#include "audio/journal/journal_format.h"
#include "audio/journal/recording_folder.h"
#include "core/error.h"
#include "core/folder_fd.h"

namespace elvarin::audio {

// Keeps a recording's erasure state as a file whose mere presence is the signal, and classifies
// what a recording folder holds from the names in it. Both leftover_in overloads end in
// leftover_at, which looks for the mark before the manifest, so a marked folder counts as an
// erasure whether or not its manifest is still there. Names are resolved relative to an open
// folder descriptor.
void record_erasure_intent(JournalFileSystem& fs, int folder) {
  const std::string name(kErasureIntentFileName);
  // With neither O_EXCL nor O_TRUNC, a mark left by an earlier attempt is accepted, so an
  // interrupted erasure can start again. O_NOFOLLOW makes a symbolic link at this name an error.
  const int fd = fs.open_at(folder, name.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) core::raise_os_error("recording journal erasure mark failed", errno);
  if (fs.close(fd) != 0) core::raise_os_error("recording journal erasure mark failed", errno);
  // The file holds no bytes, so it is the directory entry that must survive a power cut, and
  // syncing the folder covers that.
  if (fs.fsync(folder) != 0) core::raise_os_error("recording journal folder fsync failed", errno);
}

bool withdraw_erasure_intent(JournalFileSystem& fs, int folder) {
  const std::string name(kErasureIntentFileName);
  if (fs.unlink_at(folder, name.c_str()) == 0) return true;
  if (errno == ENOENT) return false;
  core::raise_os_error("recording journal unlink failed", errno);
}

namespace {

bool present(JournalFileSystem& fs, int folder, std::string_view name) {
  const std::string component(name);
  struct stat info {};
  if (fs.lstat_at(folder, component.c_str(), &info) == 0) return true;
  // Only ENOENT means absent. Reading another failure, such as EACCES, as absence would let
  // leftover_at call a folder with a manifest an orphan.
  if (errno != ENOENT) core::raise_os_error("recording journal lstat failed", errno);
  return false;
}

JournalLeftover leftover_at(JournalFileSystem& fs, int folder) {
  if (present(fs, folder, kErasureIntentFileName)) return JournalLeftover::kErasure;
  if (!present(fs, folder, kManifestFileName)) return JournalLeftover::kOrphan;
  return JournalLeftover::kNone;
}

}  // namespace

JournalLeftover leftover_in(const std::shared_ptr<const JournalRoot>& root, const std::string& recording_id) {
  validated_id(recording_id, "recording_id");
  const std::optional<core::FolderFd> folder = root->folder().open_folder(recording_id);
  if (!folder) return JournalLeftover::kNone;  // gone meanwhile: nothing left
  return leftover_at(root->fs(), folder->descriptor());
}

JournalLeftover leftover_in(const RecordingFolder& folder) { return leftover_at(folder.fs(), folder.descriptor()); }

bool erasure_marked(const RecordingFolder& folder) {
  return present(folder.fs(), folder.descriptor(), kErasureIntentFileName);
}

}  // namespace elvarin::audio
