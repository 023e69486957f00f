// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <QObject>
#include <QString>
#include <any>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "notes/server_notes_generator.h"

namespace elvarin::api {
class ElvarinClient;
}

namespace elvarin::ui {

// Writes one meeting's notes again on the server and reads them back.
// Lives on its own QThread with its own client clone, which it closes.
// Emits exactly one of finished (an api::NotesEnvelope in the std::any) or
// failed (the failure's own text, for a tool tip only). An empty
// std::any means the job ended without notes.
class NotesWorker final : public QObject {
  Q_OBJECT

 public:
  // Builds the notes reader over the worker's client, on the worker's thread.
  using ReaderFactory = std::function<std::shared_ptr<notes::NotesReader>(api::ElvarinClient& client)>;

  NotesWorker(std::shared_ptr<api::ElvarinClient> client, std::string meeting_id, std::optional<std::string> style_id,
              ReaderFactory reader, notes::ServerNotesOptions options = {});

 public Q_SLOTS:
  void run();

 Q_SIGNALS:
  void finished(std::any envelope);
  void failed(QString message);

 private:
  std::shared_ptr<api::ElvarinClient> client_;
  std::string meeting_id_;
  ReaderFactory reader_;
  notes::ServerNotesOptions options_;
};

}  // namespace elvarin::ui
