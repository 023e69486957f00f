// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "export_flow/publish_export.h"

namespace elvarin::export_flow {

// Runs one publication from start to end on the calling thread. A failure in staging leaves
// directly, since stage() has already cleaned up after itself.
std::vector<std::filesystem::path> publish_export(std::span<const ExportArtifact> artifacts,
                                                  const document_export::VerifiedExportSnapshot& snapshot,
                                                  const std::filesystem::path& folder, const ExportAttempt& attempt,
                                                  const PublicationGate& gate, const PublishOptions& options) {
  StagedPublication publication = StagedPublication::stage(artifacts, snapshot, folder, gate, options);
  try {
    publication.commit(attempt);
  } catch (...) {
    publication.settle();
    throw;
  }
  // After a successful commit this only drops the kept contents; the destination list survives it.
  publication.settle();
  return publication.destinations();
}

}  // namespace elvarin::export_flow
