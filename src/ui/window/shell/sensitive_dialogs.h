// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <QObject>
#include <QPointer>
#include <set>

namespace elvarin::ui {

class AskDialog;
class ExportDialog;

// The dialogs that can show or send meeting content: the one Export and
// the one Ask dialog while they run, and closed ones kept alive until their
// worker thread ends. All of them are revoked together at an account
// boundary, a lost session and the quit. GUI thread.
class SensitiveDialogs final : public QObject {
  Q_OBJECT

 public:
  explicit SensitiveDialogs(QObject* parent = nullptr) : QObject(parent) {}

  void set_active(ExportDialog* dialog);
  void set_active(AskDialog* dialog);
  ExportDialog* active_export() const noexcept;
  AskDialog* active_ask() const noexcept;

  // A dialog has closed: deleted now, or once its worker thread ends.
  void closed(ExportDialog* dialog);
  void closed(AskDialog* dialog);

  // Every open or retained dialog loses its content and ends.
  void revoke_all();
  // Whether an open or retained dialog's worker thread still runs.
  bool thread_running() const;
  std::size_t retained() const noexcept { return retained_exports_.size() + retained_asks_.size(); }

 private:
  QPointer<ExportDialog> export_;
  QPointer<AskDialog> ask_;
  std::set<ExportDialog*> retained_exports_;
  std::set<AskDialog*> retained_asks_;
};

}  // namespace elvarin::ui
