// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "notes/notes_reader.h"

#include "api/routes/content_client.h"

namespace elvarin::notes {
namespace {

class PlaintextNotesReader final : public NotesReader {
 public:
  explicit PlaintextNotesReader(api::ElvarinClient& client) : client_(client) {}
  api::NotesEnvelope notes(std::string_view meeting_id) override {
    return api::content_routes(client_).notes(meeting_id);
  }

 private:
  api::ElvarinClient& client_;
};

}  // namespace

std::shared_ptr<NotesReader> plaintext_notes_reader(api::ElvarinClient& client) {
  return std::make_shared<PlaintextNotesReader>(client);
}

}  // namespace elvarin::notes
