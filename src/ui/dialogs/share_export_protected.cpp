// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
// The protected route of the Share & Export dialog: the authority captured
// here, the on-device worker (which also stages the files), and the final
// check and renames in one GUI-thread turn.
#include <QThread>
#include <filesystem>
#include <utility>
#include <vector>

#include "core/diagnostics/runtime_logging.h"
#include "document_export/export_errors.h"
#include "ui/dialogs/share_export_dialog.h"
#include "ui/dialogs/share_export_handoff.h"
#include "ui_kit/worker_thread.h"

namespace elvarin::ui {

using document_export::ExportAuthorityLost;

namespace {

constexpr std::string_view kUnavailableKey = "export.protected.unavailable.body";
constexpr std::string_view kRefusedKey = "export.protected.refused.body";
const QString kFailedToast = QStringLiteral("Couldn't prepare the professional files");
const QString kReplaceTitle = QStringLiteral("Replace Existing Files?");
const QString kReplaceText = QStringLiteral("Replace the existing Elvarin file(s) in this folder?");

QString q(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

}  // namespace

void ExportDialog::record_outcome(std::string_view reason) {
  if (!stage_) return;
  core::diagnostics::log_event("export.protected.refused", {{"stage", *stage_}, {"reason", reason}});
  stage_.reset();
}

export_flow::AuthorityProviders ExportDialog::authority_providers(api::ElvarinClient& client) const {
  export_flow::AuthorityProviders providers;
  providers.identity = [reader = hooks_.config_reader, fallback = config_] {
    const core::AppConfig config = reader ? reader() : fallback;
    const std::string account = config.cache_owner_id.value_or(std::string());
    if (account.empty() || config.server_url.empty() || config.cache_cleanup_pending ||
        config.authentication_transition_pending) {
      throw ExportAuthorityLost();
    }
    return export_flow::ExportIdentity{account, config.server_url};
  };
  // Clones share the coordinator, so this is the current client's boundary
  // from whichever thread checks.
  providers.boundary = [state = client.coordinator()] { return state->boundary(); };
  // The host's answer unchanged: none is not a mode and loses the authority.
  providers.content_mode = [provider = hooks_.content_mode_provider] {
    if (!provider) throw ExportAuthorityLost();
    const auto mode = provider();
    if (!mode) throw ExportAuthorityLost();
    return *mode;
  };
  providers.access = [access = access_] { return access->allowed(); };
  return providers;
}

void ExportDialog::protected_save() {
  published_ = false;
  active_attempt_.reset();
  stage_ = "store";
  try {
    run_protected_save();
  } catch (const ExportAuthorityLost&) {
    on_protected_failed(true);
  } catch (...) {
    on_protected_failed(false);
  }
}

void ExportDialog::run_protected_save() {
  std::optional<export_flow::ObservationRead> store;
  if (hooks_.custody_store) store = hooks_.custody_store();
  if (!store || !*store) {
    on_protected_refused(q(kUnavailableKey));
    return;
  }
  if (!hooks_.custody_purpose) {
    on_protected_refused(q(kRefusedKey));
    return;
  }

  stage_ = "capture";
  api::ElvarinClient* client = hooks_.client_provider ? hooks_.client_provider() : nullptr;
  if (client == nullptr) {
    on_protected_failed(false);
    return;
  }
  auto attempt = export_flow::ExportAttempt::capture_protected(authority_providers(*client), *store,
                                                               *hooks_.custody_purpose, cancel_.get_token());
  active_attempt_ = attempt;
  if (!attempt->access_allowed() || attempt->content_mode() == sealing::ContentMode::PLAINTEXT) {
    throw ExportAuthorityLost();
  }

  stage_ = "record";
  std::optional<custody::CustodyRecord> record;
  if (const auto* read = std::get_if<ExportCustodyRecordRead>(&hooks_.custody_available); read && *read) {
    record = (*read)();
  }
  attempt->check();
  if (!record) {
    on_protected_refused(q(kRefusedKey));
    return;
  }

  stage_ = "picker";
  const auto folder = port_->choose_folder(this, QStringLiteral("Choose a Folder for the Exported Files"));
  if (!folder) {
    cancel_export();
    return;
  }
  attempt->check();

  start_protected_worker(
      *client, ProtectedExportRequest{
                   .meeting_id = meeting_->id,
                   .attempt = attempt,
                   .record = *record,
                   .purpose = *hooks_.custody_purpose,
                   .formats = formats(),
                   .sections = sections(),
                   .folder = *folder,
                   .cancel = cancel_.get_token(),
                   .gate = hooks_.publication_gate,
                   .publish_options = {.write_call = hooks_.publication_write, .sync_call = hooks_.publication_sync},
               });
}

void ExportDialog::start_protected_worker(api::ElvarinClient& client, ProtectedExportRequest request) {
  sealing::AccountModeLatch& latch = hooks_.mode_latch ? hooks_.mode_latch() : sealing::get_account_mode_latch();
  auto* worker =
      new ProtectedExportWorker(client.clone_for_thread(), std::move(request), latch, hooks_.sealed_refusal_provider);
  auto* thread = new QThread(this);
  worker->moveToThread(thread);
  connect(thread, &QThread::started, worker, &ProtectedExportWorker::run);
  handoff_worker_on_completion(worker, &ProtectedExportWorker::finished);
  connect(worker, &ProtectedExportWorker::finished, thread, &QThread::quit);
  connect(worker, &ProtectedExportWorker::publishing, this, &ExportDialog::on_protected_publishing,
          Qt::QueuedConnection);
  connect(worker, &ProtectedExportWorker::ready, this, &ExportDialog::on_protected_ready, Qt::QueuedConnection);
  connect(worker, &ProtectedExportWorker::refused, this, &ExportDialog::on_protected_refused, Qt::QueuedConnection);
  connect(worker, &ProtectedExportWorker::failed, this, &ExportDialog::on_protected_failed, Qt::QueuedConnection);
  connect(worker, &ProtectedExportWorker::folder_failed, this, &ExportDialog::on_protected_folder_failed,
          Qt::QueuedConnection);
  connect(thread, &QThread::finished, worker, &QObject::deleteLater);
  connect(thread, &QThread::finished, thread, &QObject::deleteLater);
  connect(thread, &QThread::finished, this, &ExportDialog::on_thread_ended);
  thread_ = thread;
  enter_busy();
  stage_ = "worker";
  thread->start();
}

void ExportDialog::on_protected_publishing() {
  if (stage_) stage_ = "publish";
}

void ExportDialog::on_protected_ready(const ProtectedExportReady& ready) {
  if (stage_) stage_ = "publish";
  try {
    publish(ready);
  } catch (const ExportAuthorityLost&) {
    on_protected_failed(true);
  } catch (...) {
    on_protected_failed(false);
  }
}

void ExportDialog::publish(const ProtectedExportReady& ready) {
  // The worker waits for this release to remove or roll back the files.
  const HandoffRelease release(ready.staged.get());
  const export_flow::ExportAttempt& attempt = *ready.attempt;
  attempt.check();
  if (ready.staged->replaces_files() &&
      (!port_->confirm_replace(this, kReplaceTitle, kReplaceText) || !access_allowed())) {
    cancel_export();
    return;
  }
  ready.staged->commit(attempt);
  published_ = true;
  stage_.reset();
  Q_EMIT protected_export_published(QString::fromStdString(ready.snapshot->title().value_or(std::string())));
  on_finished({}, false);
}

bool ExportDialog::protected_attempt_ended() {
  if (cancel_.stop_requested()) {
    cancel_export();
    return true;
  }
  if (active_attempt_) {
    try {
      active_attempt_->check();
    } catch (const ExportAuthorityLost&) {
      on_protected_failed(true);
      return true;
    } catch (...) {
      on_protected_failed(false);
      return true;
    }
  }
  return false;
}

void ExportDialog::on_protected_refused(const QString& body_key) {
  if (protected_attempt_ended()) return;
  record_outcome(body_key == q(kUnavailableKey) ? "unavailable" : "refused");
  on_refused(body_key);
}

void ExportDialog::on_protected_folder_failed(const QString& folder, int error) {
  if (protected_attempt_ended()) return;
  record_outcome("failed");
  on_folder_failed(folder, error);
}

void ExportDialog::on_protected_failed(bool authority_lost) {
  record_outcome(authority_lost ? "authority_lost" : "failed");
  if (access_->revoked.load()) return;
  if (cancel_.stop_requested()) {
    cancel_export();
    return;
  }
  // Shown over the window when the dialog is about to close.
  toast(kFailedToast, authority_lost && parentWidget() != nullptr ? parentWidget() : nullptr);
  if (authority_lost) revoke_access();
}

}  // namespace elvarin::ui
