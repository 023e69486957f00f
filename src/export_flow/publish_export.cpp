// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "export_flow/publish_export.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <utility>

#include "core/error.h"
#include "core/json/secret_value.h"
#include "core/unicode.h"
#include "core/wipe.h"
#include "document_export/export_errors.h"
#include "security/secure_random.h"

namespace elvarin::export_flow {
namespace {

namespace fs = std::filesystem;
using core::json::SecretString;

// Previous files are read back whole; anything larger fails the publication.
constexpr long long kMaxPreviousBytes = 1LL << 30;
constexpr std::size_t kRandomBytes = 8;  // 16 hex characters
constexpr std::string_view kTemporarySuffix = ".tmp";

// The stem cut between code points so the temporary's name fits NAME_MAX
// whenever the destination's does.
std::string temporary_name(std::string_view stem) {
  constexpr std::size_t kLongest = 255 - (2 + 2 * kRandomBytes + kTemporarySuffix.size());
  std::size_t end = std::min(stem.size(), kLongest);
  while (end > 0 && end < stem.size() && (static_cast<unsigned char>(stem[end]) & 0xC0) == 0x80) --end;
  return "." + std::string(stem.substr(0, end)) + "." + security::random_hex(kRandomBytes) +
         std::string(kTemporarySuffix);
}

std::u32string folded(const fs::path& path) {
  return core::unicode::casefold(core::unicode::decode_lenient(path.string()));
}

// Creates the temporary exclusively and reports it through `created` before
// anything is written, so a failed write is still cleaned up; then writes,
// syncs and closes it.
void stage(const fs::path& temporary, std::span<const std::uint8_t> bytes, const core::WriteCall& write_call,
           const PublicationWarning& warn, const std::function<void()>& created) {
  const int fd = ::open(temporary.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) core::raise_os_error("The export could not be staged.", errno);
  try {
    created();
    const std::string_view view(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    if (core::write_fully(fd, view, write_call) != view.size()) {
      core::raise_os_error("The export could not be written.", errno);
    }
    if (::fsync(fd) != 0) core::raise_os_error("The export could not be written.", errno);
  } catch (...) {
    if (::close(fd) != 0) warn(kPublicationCleanupFailed);
    throw;
  }
  if (::close(fd) != 0) core::raise_os_error("The export could not be written.", errno);
}

// The file's whole content, or none when there is no file.
std::optional<SecretString> read_previous(const fs::path& path) {
  try {
    std::string bytes = core::read_bytes_bounded(path, kMaxPreviousBytes);
    SecretString kept(bytes.begin(), bytes.end());
    core::wipe_bytes(bytes.data(), bytes.size());
    return kept;
  } catch (const core::FileNotFoundError&) {
    return std::nullopt;
  }
}

struct KeptFile {
  fs::path path;
  SecretString bytes;
};

// Best effort: each path whose content differs from what it held gets it
// back; a failure for one path warns and the next is tried.
void restore(const std::vector<KeptFile>& kept, const std::string& stem, const PublicationGate& gate,
             const core::WriteCall& write_call) {
  for (const KeptFile& file : kept) {
    bool unchanged = false;
    try {
      const std::optional<SecretString> now = read_previous(file.path);
      unchanged = now && *now == file.bytes;
    } catch (...) {
      unchanged = false;
    }
    if (unchanged) continue;
    const fs::path temporary = file.path.parent_path() / temporary_name(stem);
    try {
      const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(file.bytes.data()),
                                                file.bytes.size());
      stage(temporary, bytes, write_call, gate.warn(), [] {});
      gate.replace()(temporary, file.path);
    } catch (...) {
      gate.warn()(kPublicationRestoreFailed);
    }
    remove_quietly(gate.unlink(), temporary, gate.warn());
  }
}

}  // namespace

std::vector<fs::path> publish_export(std::span<const ExportArtifact> artifacts,
                                     const document_export::VerifiedExportSnapshot& snapshot, const fs::path& folder,
                                     const ExportAttempt& attempt, const PublicationGate& gate,
                                     const PublishOptions& options) {
  const std::string stem = options.zone != nullptr ? snapshot.file_basename(*options.zone) : snapshot.file_basename();
  std::vector<fs::path> destinations;
  for (const ExportArtifact& artifact : artifacts) destinations.push_back(folder / (stem + artifact.extension));
  for (std::size_t i = 0; i < destinations.size(); ++i) {
    for (std::size_t j = i + 1; j < destinations.size(); ++j) {
      if (folded(destinations[i]) == folded(destinations[j])) {
        throw core::ValueError(std::string(kDuplicateExportDestination));
      }
    }
  }

  std::vector<StagedFile> staged;
  std::vector<KeptFile> kept;
  bool committing = false;
  try {
    for (std::size_t i = 0; i < artifacts.size(); ++i) {
      const fs::path temporary = folder / temporary_name(stem);
      stage(temporary, artifacts[i].bytes, options.write_call, gate.warn(), [&] {
        staged.push_back(StagedFile{temporary, destinations[i]});
      });
    }
    for (const fs::path& destination : destinations) {
      if (std::optional<SecretString> previous = read_previous(destination)) {
        kept.push_back(KeptFile{destination, std::move(*previous)});
      }
    }
    committing = true;
    gate.commit(staged, attempt);
  } catch (...) {
    const std::exception_ptr failure = std::current_exception();
    for (const StagedFile& file : staged) remove_quietly(gate.unlink(), file.temporary, gate.warn());
    if (committing) restore(kept, stem, gate, options.write_call);
    if (is_disk_error(failure)) throw document_export::ExportAuthorityLost();
    std::rethrow_exception(failure);
  }
  return destinations;
}

}  // namespace elvarin::export_flow
