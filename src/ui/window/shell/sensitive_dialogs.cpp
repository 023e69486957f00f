// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "ui/window/shell/sensitive_dialogs.h"

#include <QThread>
#include <vector>

#include "ui/dialogs/ask_dialog.h"
#include "ui/dialogs/share_export_dialog.h"

namespace elvarin::ui {

void SensitiveDialogs::set_active(ExportDialog* dialog) { export_ = dialog; }
void SensitiveDialogs::set_active(AskDialog* dialog) { ask_ = dialog; }
ExportDialog* SensitiveDialogs::active_export() const noexcept { return export_.data(); }
AskDialog* SensitiveDialogs::active_ask() const noexcept { return ask_.data(); }

void SensitiveDialogs::closed(ExportDialog* dialog) {
  if (dialog == nullptr) return;
  if (export_ == dialog) export_ = nullptr;
  QThread* thread = dialog->professional_thread();
  if (thread == nullptr || !thread->isRunning()) {
    dialog->deleteLater();
    return;
  }
  retained_exports_.insert(dialog);
  connect(dialog, &QObject::destroyed, this, [this, dialog] { retained_exports_.erase(dialog); });
  connect(thread, &QThread::finished, this, [this, dialog, alive = QPointer<ExportDialog>(dialog)] {
    if (retained_exports_.erase(dialog) > 0 && alive) alive->deleteLater();
  });
}

void SensitiveDialogs::closed(AskDialog* dialog) {
  if (dialog == nullptr) return;
  if (ask_ == dialog) ask_ = nullptr;
  if (!dialog->worker_thread_running()) {
    dialog->deleteLater();
    return;
  }
  retained_asks_.insert(dialog);
  connect(dialog, &AskDialog::worker_thread_finished, this, [this, dialog] {
    if (retained_asks_.erase(dialog) > 0) dialog->deleteLater();
  });
  // A dialog destroyed some other way leaves the set at once.
  connect(dialog, &QObject::destroyed, this, [this, dialog] { retained_asks_.erase(dialog); });
}

void SensitiveDialogs::revoke_all() {
  // Revoking may close a dialog and change the sets: work on copies.
  std::vector<QPointer<ExportDialog>> exports(retained_exports_.begin(), retained_exports_.end());
  std::vector<QPointer<AskDialog>> asks(retained_asks_.begin(), retained_asks_.end());
  if (export_) exports.emplace_back(export_);
  if (ask_) asks.emplace_back(ask_);
  for (const QPointer<ExportDialog>& dialog : exports) {
    if (dialog) dialog->revoke_access();
  }
  for (const QPointer<AskDialog>& dialog : asks) {
    if (dialog) dialog->revoke_access();
  }
}

bool SensitiveDialogs::thread_running() const {
  const auto export_running = [](const ExportDialog* dialog) {
    return dialog != nullptr && dialog->professional_thread() != nullptr && dialog->professional_thread()->isRunning();
  };
  const auto ask_running = [](const AskDialog* dialog) { return dialog != nullptr && dialog->worker_thread_running(); };
  if (export_running(export_.data()) || ask_running(ask_.data())) return true;
  for (const ExportDialog* dialog : retained_exports_) {
    if (export_running(dialog)) return true;
  }
  for (const AskDialog* dialog : retained_asks_) {
    if (ask_running(dialog)) return true;
  }
  return false;
}

}  // namespace elvarin::ui
