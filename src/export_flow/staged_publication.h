// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/clock.h"
#include "core/files.h"
#include "core/json/secret_value.h"
#include "document_export/export_snapshot.h"
#include "export_flow/export_attempt.h"
#include "export_flow/publication_gate.h"

namespace elvarin::export_flow {

inline constexpr std::string_view kDuplicateExportDestination = "Duplicate export destination";

// One rendered file: its extension (".docx", ".pdf") and its bytes, which
// the caller owns for the duration of the call.
struct ExportArtifact {
  std::string extension;
  std::span<const std::uint8_t> bytes;
};

// fsync(2) of one staged file; returns 0 or -1 with errno set.
using SyncCall = std::function<int(int fd)>;

struct PublishOptions {
  // The zone of the start time in the file names; null: the local zone.
  const core::TimeZone* zone = nullptr;
  // The write(2) of the temporaries, as a seam for a full disk; empty: ::write.
  core::WriteCall write_call;
  // The fsync(2) of the temporaries; empty: ::fsync.
  SyncCall sync_call;
};

// A publication split where its work changes thread: staging and the
// rollback's writes are long file work for a worker, the commit is the one
// short turn on the GUI thread. The three calls never overlap (the caller
// orders them); each is what publish_export does at that point.
class StagedPublication {
 public:
  // Every artifact staged as an exclusive hidden temporary beside its
  // destination ("." + stem + "." + 16 hex + ".tmp", mode 0600) and forced
  // to disk, then whatever each destination holds kept in memory (wiped
  // when freed). On failure the temporaries are removed and the failure
  // raised: a disk error as ExportAuthorityLost, anything else unchanged.
  // Two destinations equal after case folding are core::ValueError
  // kDuplicateExportDestination before anything is written. Any thread.
  static StagedPublication stage(std::span<const ExportArtifact> artifacts,
                                 const document_export::VerifiedExportSnapshot& snapshot,
                                 const std::filesystem::path& folder, PublicationGate gate = PublicationGate(),
                                 PublishOptions options = {});

  StagedPublication(StagedPublication&&) noexcept = default;
  StagedPublication& operator=(StagedPublication&&) noexcept = default;

  // The destination paths, in artifact order.
  const std::vector<std::filesystem::path>& destinations() const noexcept { return destinations_; }
  // Whether some destination held a file when the artifacts were staged.
  bool replaces_files() const noexcept { return !kept_.empty(); }

  // The gate's final check and replacements. On failure the temporaries
  // are removed and the failure raised as stage() raises; settle() then
  // writes the previous contents back. Refuses (ExportAuthorityLost) once
  // settled or committed. GUI thread, in one turn that never yields.
  void commit(const ExportAttempt& attempt);
  // Ends the publication: before a commit the temporaries are removed;
  // after a failed one the previous contents are written back as far as
  // possible (failures only warn). Kept contents are dropped either way.
  // Never raises; a second call does nothing. Any thread.
  void settle() noexcept;

 private:
  enum class State { kStaged, kPublished, kFailed, kSettled };

  StagedPublication(PublicationGate gate, PublishOptions options)
      : gate_(std::move(gate)), options_(std::move(options)) {}
  void remove_temporaries() noexcept;

  struct KeptFile {
    std::filesystem::path path;
    core::json::SecretString bytes;
  };

  PublicationGate gate_;
  PublishOptions options_;
  std::string stem_;
  std::vector<std::filesystem::path> destinations_;
  std::vector<StagedFile> staged_;
  std::vector<KeptFile> kept_;
  State state_ = State::kStaged;
};

}  // namespace elvarin::export_flow
