// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <filesystem>
#include <functional>
#include <span>
#include <string_view>

#include "export_flow/export_attempt.h"

namespace elvarin::export_flow {

inline constexpr std::string_view kPublicationCleanupFailed = "Export publication cleanup failed";
inline constexpr std::string_view kPublicationRestoreFailed = "Export publication restore failed";

// Renames `source` over `destination`; raises core::OSError. Must neither
// dispatch toolkit events nor call back into the application.
using ReplaceFile = std::function<void(const std::filesystem::path& source, const std::filesystem::path& destination)>;
// Removes one file; raises core::OSError (FileNotFoundError when it is gone).
using UnlinkFile = std::function<void(const std::filesystem::path& path)>;
// A fixed line for the process's general warning log (never the
// diagnostics file); it never carries a path, an id or content.
using PublicationWarning = std::function<void(std::string_view line)>;

void replace_file(const std::filesystem::path& source, const std::filesystem::path& destination);
void unlink_file(const std::filesystem::path& path);
void warn_to_stderr(std::string_view line);

// A written temporary and the destination it is to replace.
struct StagedFile {
  std::filesystem::path temporary;
  std::filesystem::path destination;
};

// True for a failure of the operating system (core::OSError, std::system_error).
bool is_disk_error(std::exception_ptr failure) noexcept;
// Unlinks `path`; a file already gone is fine, another failure warns once.
void remove_quietly(const UnlinkFile& unlink, const std::filesystem::path& path, const PublicationWarning& warn);

// The last step of a publication: the attempt's final check, then the
// destinations replaced in order. On any failure it removes what it already
// published and the temporaries not yet used, then raises: a disk error as
// ExportAuthorityLost, anything else (the check's own refusal included)
// unchanged. GUI thread, in one turn that never yields to the event loop.
class PublicationGate {
 public:
  explicit PublicationGate(ReplaceFile replace = replace_file, UnlinkFile unlink = unlink_file,
                           PublicationWarning warn = warn_to_stderr);

  void commit(std::span<const StagedFile> staged, const ExportAttempt& attempt) const;

  const ReplaceFile& replace() const noexcept { return replace_; }
  const UnlinkFile& unlink() const noexcept { return unlink_; }
  const PublicationWarning& warn() const noexcept { return warn_; }

 private:
  ReplaceFile replace_;
  UnlinkFile unlink_;
  PublicationWarning warn_;
};

}  // namespace elvarin::export_flow
