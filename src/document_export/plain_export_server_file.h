// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <filesystem>
#include <stop_token>
#include <string_view>

#include "api/routes/content_routes.h"
#include "core/files.h"
#include "document_export/plain_export_formats.h"

namespace elvarin::document_export {

enum class PublishOutcome {
  kPublished,  // the destination holds the new bytes
  kCancelled,  // cancel was set before the replacement: nothing changed
};

// Writes a server-rendered document to `destination` in one atomic step:
// missing folders are created, the bytes go to an exclusive hidden
// temporary beside the destination, are forced to disk, and replace the
// destination only when `cancel` is still unset once they are written.
// Every failure removes the temporary and reaches the caller (OSError);
// neither a cancel nor a failure leaves a temporary or touches the
// destination. `write_call` is the write(2) seam of core::AtomicWriteOptions.
// Runs on the export worker.
PublishOutcome publish_server_document(const std::filesystem::path& destination, std::string_view bytes,
                                       std::stop_token cancel = {}, const core::WriteCall& write_call = {});

// Downloads the meeting's office file through the backend client
// (GET /v1/meetings/{id}/export with the format's media type as Accept) and
// publishes it as above. A body the client refuses (empty, another
// Content-Type) and every backend or transport failure raise before
// anything is created.
PublishOutcome save_server_document(api::ContentRoutes& routes, std::string_view meeting_id,
                                    ProfessionalExportFormat format, ExportSections sections,
                                    const std::filesystem::path& destination, std::stop_token cancel = {});

}  // namespace elvarin::document_export
