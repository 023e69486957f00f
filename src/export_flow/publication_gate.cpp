// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "export_flow/publication_gate.h"

#include <stdio.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <exception>
#include <system_error>
#include <utility>

#include "core/error.h"
#include "document_export/export_errors.h"

namespace elvarin::export_flow {

// Renames staged files over their destinations after the attempt's last check, and clears up when
// a step fails. Rollback here only deletes: it does not bring back what a destination held before,
// which is left to StagedPublication. The file operations and the warning go through the callables
// held by the gate, so cleanup uses the same unlink as its caller.
void replace_file(const std::filesystem::path& source, const std::filesystem::path& destination) {
  if (::rename(source.c_str(), destination.c_str()) != 0)
    core::raise_os_error("The export could not be published.", errno);
}

void unlink_file(const std::filesystem::path& path) {
  if (::unlink(path.c_str()) != 0) core::raise_os_error("The export file could not be removed.", errno);
}

void warn_to_stderr(std::string_view line) { std::fprintf(stderr, "%.*s\n", int(line.size()), line.data()); }

bool is_disk_error(std::exception_ptr failure) noexcept {
  try {
    // Rethrowing is how the type behind an exception_ptr is found; the throw never leaves this
    // function.
    std::rethrow_exception(std::move(failure));
  } catch (const core::OSError&) {
    return true;
  } catch (const std::system_error&) {
    return true;
  } catch (...) {
    return false;
  }
}

void remove_quietly(const UnlinkFile& unlink, const std::filesystem::path& path, const PublicationWarning& warn) {
  try {
    unlink(path);
  } catch (const core::OSError& error) {
    if (error.errno_value() != ENOENT) warn(kPublicationCleanupFailed);
  } catch (...) {
    warn(kPublicationCleanupFailed);
  }
}

PublicationGate::PublicationGate(ReplaceFile replace, UnlinkFile unlink, PublicationWarning warn)
    : replace_(std::move(replace)), unlink_(std::move(unlink)), warn_(std::move(warn)) {
  // An empty callable would throw when called, in the middle of a cleanup.
  if (!warn_) warn_ = warn_to_stderr;
}

void PublicationGate::commit(std::span<const StagedFile> staged, const ExportAttempt& attempt) const {
  // Counts finished renames. With three files and a failure on the third, it is 2: destinations 0
  // and 1 are removed, then temporary 2. If the check refuses, it is 0 and only temporaries go.
  std::size_t replaced = 0;
  try {
    attempt.check();
    for (const StagedFile& file : staged) {
      replace_(file.temporary, file.destination);
      ++replaced;
    }
  } catch (...) {
    const std::exception_ptr failure = std::current_exception();
    // The destinations already published, in order, then the temporaries
    // not yet used: pairs are replaced in order, so index order is both.
    for (std::size_t i = 0; i < staged.size(); ++i) {
      remove_quietly(unlink_, i < replaced ? staged[i].destination : staged[i].temporary, warn_);
    }
    if (is_disk_error(failure)) throw document_export::ExportAuthorityLost();
    std::rethrow_exception(failure);
  }
}

}  // namespace elvarin::export_flow
