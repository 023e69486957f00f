// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <memory>

#include "api/client/elvarin_client.h"
#include "notes/notes_reader.h"
#include "sync/production_content_reads.h"

namespace elvarin::notes {

// The account-bound content reads as the generator's reader: plaintext or
// sealed notes alike arrive decoded with their provenance. Shares the reads;
// same thread as the generator.
std::shared_ptr<NotesReader> account_bound_notes_reader(std::shared_ptr<sync::ContentReader> reads);
// Over the production reads of `client` for one account. Borrows the
// client, which must outlive the reader.
std::shared_ptr<NotesReader> account_bound_notes_reader(api::ElvarinClient& client,
                                                        sync::ContentReadsOptions options = {});

}  // namespace elvarin::notes
