// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "export_flow/staged_publication.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <exception>
#include <optional>
#include <string>
#include <utility>

#include "core/error.h"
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
  // The fixed parts take 2 dots, 16 hex characters and 4 for the suffix, 22 bytes in all, which
  // leaves 255 - 22 = 233 for the stem.
  constexpr std::size_t kLongest = 255 - (2 + 2 * kRandomBytes + kTemporarySuffix.size());
  // The cut then steps back over UTF-8 continuation bytes. If a two-byte character sits at 232 and
  // 233, end moves from 233 to 232 and the whole character is dropped.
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
void stage_file(const fs::path& temporary, std::span<const std::uint8_t> bytes, const PublishOptions& options,
                const PublicationWarning& warn, const std::function<void()>& created) {
  // O_EXCL makes an existing name an error instead of overwriting it. A rename keeps the mode, so
  // the published file carries this one too.
  const int fd = ::open(temporary.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) core::raise_os_error("The export could not be staged.", errno);
  try {
    created();
    const std::string_view view(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    if (core::write_fully(fd, view, options.write_call) != view.size()) {
      core::raise_os_error("The export could not be written.", errno);
    }
    const int synced = options.sync_call ? options.sync_call(fd) : ::fsync(fd);
    if (synced != 0) core::raise_os_error("The export could not be written.", errno);
  } catch (...) {
    // The write or sync failure is the one to raise, so a failed close only warns here.
    if (::close(fd) != 0) warn(kPublicationCleanupFailed);
    throw;
  }
  // This close stands outside the try block so that the descriptor is not closed twice. Its
  // failure counts as a failed write, because some file systems report write errors only at close.
  if (::close(fd) != 0) core::raise_os_error("The export could not be written.", errno);
}

// The file's whole content, or none when there is no file.
std::optional<SecretString> read_previous(const fs::path& path) {
  try {
    std::string bytes = core::read_bytes_bounded(path, kMaxPreviousBytes);
    SecretString kept(bytes.begin(), bytes.end());
    // The plain buffer is wiped once its content has been copied into the SecretString.
    core::wipe_bytes(bytes.data(), bytes.size());
    return kept;
  } catch (const core::FileNotFoundError&) {
    return std::nullopt;
  }
}

}  // namespace

StagedPublication StagedPublication::stage(std::span<const ExportArtifact> artifacts,
                                           const document_export::VerifiedExportSnapshot& snapshot,
                                           const fs::path& folder, PublicationGate gate, PublishOptions options) {
  StagedPublication publication(std::move(gate), std::move(options));
  // The parameter has been moved from, so the options are read from the publication from here on.
  const PublishOptions& opts = publication.options_;
  publication.stem_ = opts.zone != nullptr ? snapshot.file_basename(*opts.zone) : snapshot.file_basename();
  auto& destinations = publication.destinations_;
  for (const ExportArtifact& artifact : artifacts)
    destinations.push_back(folder / (publication.stem_ + artifact.extension));
  // Paths differing only in case, such as "a.PDF" and "a.pdf", can name one file on some file
  // systems, where the second rename would replace the first artifact.
  for (std::size_t i = 0; i < destinations.size(); ++i) {
    for (std::size_t j = i + 1; j < destinations.size(); ++j) {
      if (folded(destinations[i]) == folded(destinations[j])) {
        throw core::ValueError(std::string(kDuplicateExportDestination));
      }
    }
  }

  try {
    for (std::size_t i = 0; i < artifacts.size(); ++i) {
      const fs::path temporary = folder / temporary_name(publication.stem_);
      // The path is recorded only after the exclusive open succeeded, so cleanup does not touch a
      // file this call failed to create.
      stage_file(temporary, artifacts[i].bytes, opts, publication.gate_.warn(), [&] {
        publication.staged_.push_back(StagedFile{temporary, destinations[i]});
      });
    }
    // A destination with no file gets no entry, while an empty file gets one with zero bytes, so
    // the two stay distinct for the rollback.
    for (const fs::path& destination : destinations) {
      if (std::optional<SecretString> previous = read_previous(destination)) {
        publication.kept_.push_back(KeptFile{destination, std::move(*previous)});
      }
    }
  } catch (...) {
    const std::exception_ptr failure = std::current_exception();
    // The state is still kStaged, so this removes the temporaries recorded so far and drops the
    // contents already read.
    publication.settle();
    if (is_disk_error(failure)) throw document_export::ExportAuthorityLost();
    std::rethrow_exception(failure);
  }
  // The temporaries now exist on disk, so the caller must follow with commit() or settle().
  return publication;
}

void StagedPublication::commit(const ExportAttempt& attempt) {
  if (state_ != State::kStaged) throw document_export::ExportAuthorityLost();
  try {
    // Set before the gate runs, so that an exception of any kind leaves settle() with a rollback
    // to do. Success overwrites it.
    state_ = State::kFailed;
    gate_.commit(staged_, attempt);
    state_ = State::kPublished;
  } catch (...) {
    const std::exception_ptr failure = std::current_exception();
    // The gate has already removed or renamed these, so the usual result is a missing file, which
    // stays silent; one it could not remove gets a second try.
    remove_temporaries();
    if (is_disk_error(failure)) throw document_export::ExportAuthorityLost();
    std::rethrow_exception(failure);
  }
}

void StagedPublication::remove_temporaries() noexcept {
  for (const StagedFile& file : staged_) remove_quietly(gate_.unlink(), file.temporary, gate_.warn());
}

void StagedPublication::settle() noexcept {
  if (state_ == State::kStaged) remove_temporaries();
  if (state_ == State::kFailed) {
    // Best effort: each path whose content differs from what it held gets
    // it back; a failure for one path warns and the next is tried.
    for (const KeptFile& file : kept_) {
      bool unchanged = false;
      try {
        const std::optional<SecretString> now = read_previous(file.path);
        // If the second of three renames failed, the first destination is now missing and is
        // restored, while the other two still hold their old bytes and are skipped. An unreadable
        // file counts as changed.
        unchanged = now && *now == file.bytes;
      } catch (...) {
        unchanged = false;
      }
      if (unchanged) continue;
      try {
        // Writing beside the destination and renaming keeps a failed write from leaving a partial
        // file under the real name.
        const fs::path temporary = file.path.parent_path() / temporary_name(stem_);
        try {
          const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(file.bytes.data()),
                                                    file.bytes.size());
          // The callback is empty because the temporary is unlinked below on either outcome; after
          // a successful rename it is simply gone.
          stage_file(temporary, bytes, options_, gate_.warn(), [] {});
          gate_.replace()(temporary, file.path);
        } catch (...) {
          gate_.warn()(kPublicationRestoreFailed);
        }
        remove_quietly(gate_.unlink(), temporary, gate_.warn());
      } catch (...) {
        gate_.warn()(kPublicationRestoreFailed);
      }
    }
  }
  kept_.clear();
  // This state matches neither branch above, and commit() refuses it.
  state_ = State::kSettled;
}

}  // namespace elvarin::export_flow
