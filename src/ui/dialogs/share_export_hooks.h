// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <QString>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <variant>

#include "api/client/elvarin_client.h"
#include "core/config/app_config.h"
#include "core/files.h"
#include "custody/custody_record.h"
#include "custody/custody_vocabulary.h"
#include "export_flow/export_attempt.h"
#include "export_flow/publication_gate.h"
#include "export_flow/staged_publication.h"
#include "sealing/account_mode_latch.h"
#include "sealing/content_mode_provider.h"
#include "sealing_vocabulary/content_mode.h"

class QWidget;

namespace elvarin::ui {

// The questions the Share & Export dialog puts to the person: file and
// folder choosers and the replace question. Tests answer them; the running
// program shows the desktop's dialogs. GUI thread.
class ExportDialogPort {
 public:
  virtual ~ExportDialogPort() = default;
  // None when the person chose nothing. The chooser asks its own overwrite question.
  virtual std::optional<std::filesystem::path> save_file_name(QWidget* parent, const QString& title,
                                                              const std::filesystem::path& proposed,
                                                              const QString& filter) = 0;
  virtual std::optional<std::filesystem::path> choose_folder(QWidget* parent, const QString& title) = 0;
  // Yes and Cancel, Cancel the default; true only for Yes.
  virtual bool confirm_replace(QWidget* parent, const QString& title, const QString& text) = 0;
};

// The desktop's file dialog and message box.
std::shared_ptr<ExportDialogPort> desktop_export_dialog_port();

// What the host says of custody: nothing, an operation reading the current
// record (none when there is none), or a plain flag (which blocks a
// protected export whatever it says).
using ExportCustodyRecordRead = std::function<std::optional<custody::CustodyRecord>()>;
using ExportCustodyAvailable = std::variant<std::monostate, ExportCustodyRecordRead, bool>;

// Everything the dialog reads of its host, at the moment of use. Absent
// members answer the fail-closed value named beside each.
struct ExportDialogHooks {
  // The current backend client, or null (signed out). GUI thread. The
  // client must outlive the call; workers take their own clone.
  std::function<api::ElvarinClient*()> client_provider;
  // A failed server-rendered save found the sign-in gone. GUI thread.
  std::function<void()> on_session_invalidated;
  // Whether export is allowed now; absent: always. A protected export's
  // authority asks it from the worker too, so it must be thread-safe;
  // failing counts as not allowed.
  std::function<bool()> access_provider;
  // The account's content mode now, none when unknown; absent, none or
  // failing counts as sealed in the dialog. Asked from the worker too.
  std::function<std::optional<sealing::ContentMode>()> content_mode_provider;
  ExportCustodyAvailable custody_available;
  // The reconciled custody store's atomic observation read, or none when
  // there is no store. The read is called from the worker too.
  std::function<std::optional<export_flow::ObservationRead>()> custody_store;
  // None refuses a protected export.
  std::optional<custody::CustodyPurpose> custody_purpose;
  // The live configuration, read by a protected export's authority from any
  // thread; absent: the copy the dialog was built with.
  std::function<core::AppConfig()> config_reader;
  // The content-mode latch the sealed reads go through; absent: the
  // process-wide one.
  std::function<sealing::AccountModeLatch&()> mode_latch;
  // The window's content-mode provider, which a sealed refusal of a
  // protected export's reads raises (revoking the plaintext confirmation)
  // before the latch hears of it. The window always sets it; without one
  // only the latch learns of the refusal.
  std::shared_ptr<sealing::ContentModeProvider> sealed_refusal_provider;
  // Absent: desktop_export_dialog_port().
  std::shared_ptr<ExportDialogPort> port;
  // A protected save's file operations: the gate's renames and unlinks,
  // and the write and sync of its staged files (empty: the system's).
  export_flow::PublicationGate publication_gate;
  core::WriteCall publication_write;
  export_flow::SyncCall publication_sync;
};

}  // namespace elvarin::ui
