// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <QMetaType>
#include <QObject>
#include <QString>
#include <QStringList>
#include <filesystem>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "api/client/elvarin_client.h"
#include "custody/custody_record.h"
#include "custody/custody_vocabulary.h"
#include "document_export/export_snapshot.h"
#include "document_export/plain_export_formats.h"
#include "export_flow/export_attempt.h"
#include "export_flow/publication_gate.h"
#include "export_flow/staged_publication.h"
#include "sealing/account_mode_latch.h"
#include "sealing/content_mode_provider.h"
#include "security/secure_bytes.h"
#include "ui/dialogs/share_export_handoff.h"
#include "ui/dialogs/share_export_labels.h"

namespace elvarin::ui {

// The errno of a first failure to make a file in `folder`, or 0 when one
// can be made there (the probe leaves nothing behind). Any thread.
int folder_write_error(const std::filesystem::path& folder) noexcept;

// One file of a server-rendered save.
struct ProfessionalExportTarget {
  document_export::ProfessionalExportFormat format;
  std::filesystem::path path;
};

// The server-rendered save of a plaintext account: each target downloaded
// and written atomically, in order, between checks of the cancel. Owns its
// client clone and closes it at the end. Lives on its own thread; reports
// through queued signals, failed or finished last.
class ProfessionalExportWorker : public QObject {
  Q_OBJECT
 public:
  ProfessionalExportWorker(api::ElvarinClient client, std::string meeting_id,
                           std::vector<ProfessionalExportTarget> targets, document_export::ExportSections sections,
                           std::stop_token cancel);

  void run();

 Q_SIGNALS:
  // One format the server refused to render for now; the next goes on.
  void refused(QString body_key);
  // Whether the sign-in is gone (the token store holds no pair).
  void failed(bool session_gone);
  // The folder refused a file (errno `error`); finished follows.
  void folder_failed(QString folder, int error);
  // The file names written; whether a cancel stopped the loop.
  void finished(QStringList saved_names, bool cancelled);

 private:
  bool session_gone();

  std::optional<api::ElvarinClient> client_;
  std::string meeting_id_;
  std::vector<ProfessionalExportTarget> targets_;
  document_export::ExportSections sections_;
  std::stop_token cancel_;
};

// The staged files of a protected save, handed to the GUI thread for the
// final check and the renames.
struct ProtectedExportReady {
  std::shared_ptr<const document_export::VerifiedExportSnapshot> snapshot;
  std::shared_ptr<StagedHandoff> staged;
  std::filesystem::path folder;
  std::shared_ptr<const export_flow::ExportAttempt> attempt;
};

struct ProtectedExportRequest {
  std::string meeting_id;
  std::shared_ptr<const export_flow::ExportAttempt> attempt;
  custody::CustodyRecord record;
  custody::CustodyPurpose purpose;
  ExportFormats formats;
  document_export::ExportSections sections;
  std::filesystem::path folder;
  // The save's cancel, which also ends the wait for the GUI thread.
  std::stop_token cancel;
  // The publication's file operations.
  export_flow::PublicationGate gate;
  export_flow::PublishOptions publish_options;
};

// The on-device save of a protected account: the fresh verified read, the
// block document and the Word and PDF renderings, with the attempt checked
// after every network step, before each render and before the hand-off;
// then the files staged and synced beside their destinations. After ready
// it waits until the GUI thread releases the staged files (or a stop) and
// settles them: temporaries removed, a failed commit rolled back.
// Owns its client clone; borrows the latch, which must outlive the run,
// and shares the provider a sealed refusal also reaches (none: only the
// latch). Reports publishing (staging begins), then ready, refused or failed, then
// always finished. Own thread.
class ProtectedExportWorker : public QObject {
  Q_OBJECT
 public:
  ProtectedExportWorker(api::ElvarinClient client, ProtectedExportRequest request, sealing::AccountModeLatch& latch,
                        std::shared_ptr<sealing::ContentModeProvider> provider);

  void run();

 Q_SIGNALS:
  void publishing();
  void ready(elvarin::ui::ProtectedExportReady ready);
  void refused(QString body_key);
  void failed(bool authority_lost);
  // Nothing can be made in the chosen folder (errno `error`).
  void folder_failed(QString folder, int error);
  void finished();

 private:
  ProtectedExportReady prepare();
  std::string user_key_id();

  std::optional<api::ElvarinClient> client_;
  ProtectedExportRequest request_;
  sealing::AccountModeLatch& latch_;
  std::shared_ptr<sealing::ContentModeProvider> provider_;
};

}  // namespace elvarin::ui

Q_DECLARE_METATYPE(elvarin::ui::ProtectedExportReady)
