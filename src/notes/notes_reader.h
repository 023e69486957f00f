// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <memory>
#include <string_view>

#include "api/client/elvarin_client.h"
#include "api/wire/content/notes_records.h"

namespace elvarin::notes {

// The generator's read of a meeting's notes with their provenance,
// plaintext or sealed. In production this is the account-bound reader over
// the content reads of the worker's client (account_bound_notes_reader).
// Same thread as the generator.
class NotesReader {
 public:
  virtual ~NotesReader() = default;
  virtual api::NotesEnvelope notes(std::string_view meeting_id) = 0;
};

// The plaintext notes route of the client (a sealed account answers
// ContentSealedError). Borrows the client, which must outlive the reader.
std::shared_ptr<NotesReader> plaintext_notes_reader(api::ElvarinClient& client);

}  // namespace elvarin::notes
