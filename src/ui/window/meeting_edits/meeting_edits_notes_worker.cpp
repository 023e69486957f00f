// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "ui/window/meeting_edits/meeting_edits_notes_worker.h"

#include <exception>

#include "api/client/elvarin_client.h"
#include "notes/account_bound_notes_reader.h"

namespace elvarin::ui {

NotesWorker::NotesWorker(std::shared_ptr<api::ElvarinClient> client, std::string meeting_id,
                         std::optional<std::string> style_id, ReaderFactory reader, notes::ServerNotesOptions options)
    : client_(std::move(client)),
      meeting_id_(std::move(meeting_id)),
      reader_(std::move(reader)),
      options_(std::move(options)) {
  options_.style_id = std::move(style_id);
}

void NotesWorker::run() {
  std::optional<api::NotesEnvelope> envelope;
  std::optional<QString> message;
  try {
    std::shared_ptr<notes::NotesReader> reader =
        reader_ ? reader_(*client_) : notes::account_bound_notes_reader(*client_);
    notes::ServerNotesGenerator generator(*client_, meeting_id_, std::move(reader), options_);
    generator.generate({});
    envelope = generator.last_envelope();
  } catch (const std::exception& failure) {
    message = QString::fromUtf8(failure.what());
  } catch (...) {
    message = QStringLiteral("Notes generation failed.");
  }
  try {
    client_->close();
  } catch (...) {
  }
  if (message) {
    Q_EMIT failed(*message);
  } else {
    // An empty value when the job ended without notes to read.
    Q_EMIT finished(envelope ? std::any(std::move(*envelope)) : std::any());
  }
}

}  // namespace elvarin::ui
