// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <QMetaType>
#include <QObject>
#include <QString>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "api/client/elvarin_client.h"
#include "api/wire/content/note_style_records.h"
#include "ask/note_sample_extraction.h"
#include "ask/note_style_service.h"
#include "ui/note_style/note_style_operation.h"

// The page's three stage workers. Each runs once on a QThread of its own,
// holds only copies and shared flags (so one outliving the page touches
// nothing freed) and ends with exactly one of finished, failed, cancelled.

namespace elvarin::ui::note_style {

// Registers the payload types for queued delivery; idempotent.
void register_note_style_types();

class NoteSampleWorker : public QObject {
  Q_OBJECT

 public:
  NoteSampleWorker(std::vector<std::filesystem::path> paths, SharedFlag cancel);

 public Q_SLOTS:
  void run();

 Q_SIGNALS:
  void progress(int index, int total, const QString& name);
  void file_failed(const QString& name, const QString& detail);
  void finished(const elvarin::ask::AssembledSamples& samples);
  void failed(const QString& message, bool retryable);
  void cancelled();

 private:
  std::vector<std::filesystem::path> paths_;
  SharedFlag cancel_;
};

class GenerationWorker : public QObject {
  Q_OBJECT

 public:
  // `client` is this worker's clone, closed when the run ends.
  GenerationWorker(std::unique_ptr<api::ElvarinClient> client, std::shared_ptr<const NoteStyleRun> run,
                   std::shared_ptr<const ask::AssembledSamples> samples);

 public Q_SLOTS:
  void run();

 Q_SIGNALS:
  void finished(const elvarin::ask::StyleDraftResult& draft);
  void failed(const QString& message, bool retryable);
  void cancelled();

 private:
  std::unique_ptr<api::ElvarinClient> client_;
  std::shared_ptr<const NoteStyleRun> run_;
  std::shared_ptr<const ask::AssembledSamples> samples_;
};

class SaveWorker : public QObject {
  Q_OBJECT

 public:
  // A null `client` (the clone failed) fails with an unknown outcome.
  SaveWorker(std::unique_ptr<api::ElvarinClient> client, std::shared_ptr<const NoteStyleRun> run, std::string name,
             std::string instructions, bool make_default);

  // Read on the GUI thread after a terminal signal.
  bool outcome_unknown() const noexcept { return outcome_unknown_; }

 public Q_SLOTS:
  void run();

 Q_SIGNALS:
  void finished(const elvarin::api::NoteStyle& style);
  void failed(const QString& message, bool retryable);
  void cancelled();

 private:
  std::unique_ptr<api::ElvarinClient> client_;
  std::shared_ptr<const NoteStyleRun> run_;
  std::string name_;
  std::string instructions_;
  bool make_default_;
  bool outcome_unknown_ = false;
};

}  // namespace elvarin::ui::note_style

Q_DECLARE_METATYPE(elvarin::ask::AssembledSamples)
Q_DECLARE_METATYPE(elvarin::ask::StyleDraftResult)
Q_DECLARE_METATYPE(elvarin::api::NoteStyle)
