// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <filesystem>
#include <span>
#include <vector>

#include "document_export/export_snapshot.h"
#include "export_flow/export_attempt.h"
#include "export_flow/publication_gate.h"
#include "export_flow/staged_publication.h"

namespace elvarin::export_flow {

// Publishes the files rendered from `snapshot` into `folder` as
// file_basename + extension, in artifact order, and returns their paths:
// StagedPublication's stage, commit and settle in one call. On any failure
// the temporaries are removed, once committing began the previous contents
// are written back as far as possible, and the failure is raised: a disk
// error as ExportAuthorityLost, anything else unchanged. Nothing here
// yields to the event loop.
std::vector<std::filesystem::path> publish_export(std::span<const ExportArtifact> artifacts,
                                                  const document_export::VerifiedExportSnapshot& snapshot,
                                                  const std::filesystem::path& folder, const ExportAttempt& attempt,
                                                  const PublicationGate& gate = PublicationGate(),
                                                  const PublishOptions& options = {});

}  // namespace elvarin::export_flow
