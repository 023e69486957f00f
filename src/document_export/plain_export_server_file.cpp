// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "document_export/plain_export_server_file.h"

#include <string>

namespace elvarin::document_export {
namespace {

// Thrown from the writer's close observer, so the core writer removes its
// temporary exactly as for any other failure before the rename.
struct PublicationCancelled {};

}  // namespace

PublishOutcome publish_server_document(const std::filesystem::path& destination, std::string_view bytes,
                                       std::stop_token cancel, const core::WriteCall& write_call) {
  if (destination.has_parent_path()) core::ensure_private_directory(destination.parent_path());
  core::AtomicWriteOptions options;
  options.write_call = write_call;
  // The temporary is closed after its bytes are synced and before the
  // rename: the last moment a cancel can still leave the destination as it was.
  options.observer.closed = [&cancel](int, int, core::TemporaryClose when) {
    if (when == core::TemporaryClose::kAfterWrite && cancel.stop_requested()) throw PublicationCancelled{};
  };
  try {
    core::atomic_write_bytes(destination, bytes, options);
  } catch (const PublicationCancelled&) {
    return PublishOutcome::kCancelled;
  }
  return PublishOutcome::kPublished;
}

PublishOutcome save_server_document(api::ContentRoutes& routes, std::string_view meeting_id,
                                    ProfessionalExportFormat format, ExportSections sections,
                                    const std::filesystem::path& destination, std::stop_token cancel) {
  const std::string document = routes.download_meeting_document(
      meeting_id,
      api::DocumentRequest{std::string(to_token(format)), sections.include_notes, sections.include_transcript});
  return publish_server_document(destination, document, std::move(cancel));
}

}  // namespace elvarin::document_export
