// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/clock.h"
#include "core/files.h"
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

struct PublishOptions {
  // The zone of the start time in the file names; null: the local zone.
  const core::TimeZone* zone = nullptr;
  // The write(2) of the temporaries, as a seam for a full disk; empty: ::write.
  core::WriteCall write_call;
};

// Publishes the files rendered from `snapshot` into `folder` as
// file_basename + extension, in artifact order, and returns their paths.
// Every file is first staged as an exclusive hidden temporary beside its
// destination ("." + stem + "." + 16 hex + ".tmp", mode 0600) and forced to
// disk; whatever each destination held is kept in memory (wiped when
// freed); then the gate makes the final check and replaces the
// destinations. On any failure the temporaries are removed, once committing
// began the previous contents are written back as far as possible, and the
// failure is raised: a disk error as ExportAuthorityLost, anything else
// unchanged. Two destinations equal after case folding are
// core::ValueError kDuplicateExportDestination before anything is written.
// GUI thread, in one turn: nothing here yields to the event loop.
std::vector<std::filesystem::path> publish_export(std::span<const ExportArtifact> artifacts,
                                                  const document_export::VerifiedExportSnapshot& snapshot,
                                                  const std::filesystem::path& folder, const ExportAttempt& attempt,
                                                  const PublicationGate& gate = PublicationGate(),
                                                  const PublishOptions& options = {});

}  // namespace elvarin::export_flow
