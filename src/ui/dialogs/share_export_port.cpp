// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include <QDir>
#include <QFileDialog>
#include <QMessageBox>
#include <QStandardPaths>

#include "ui/dialogs/share_export_hooks.h"
#include "ui/dialogs/share_export_labels.h"

namespace elvarin::ui {
namespace {

QString qt_path(const std::filesystem::path& path) { return QString::fromStdString(path.string()); }

// The Documents folder, else the home folder.
std::filesystem::path start_folder() {
  const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
  return export_start_folder(std::filesystem::path(documents.toStdString()),
                             std::filesystem::path(QDir::homePath().toStdString()));
}

std::optional<std::filesystem::path> chosen(const QString& path) {
  if (path.isEmpty()) return std::nullopt;
  return std::filesystem::path(path.toStdString());
}

class DesktopExportDialogPort final : public ExportDialogPort {
 public:
  std::optional<std::filesystem::path> save_file_name(QWidget* parent, const QString& title,
                                                      const std::filesystem::path& proposed,
                                                      const QString& filter) override {
    return chosen(
        QFileDialog::getSaveFileName(parent, title, qt_path(proposed_save_path(start_folder(), proposed)), filter));
  }
  std::optional<std::filesystem::path> choose_folder(QWidget* parent, const QString& title) override {
    return chosen(QFileDialog::getExistingDirectory(parent, title, qt_path(start_folder())));
  }
  bool confirm_replace(QWidget* parent, const QString& title, const QString& text) override {
    QMessageBox box(QMessageBox::Question, title, text, QMessageBox::Yes | QMessageBox::Cancel, parent);
    box.setTextFormat(Qt::PlainText);
    box.setDefaultButton(QMessageBox::Cancel);
    return box.exec() == QMessageBox::Yes;
  }
};

}  // namespace

std::shared_ptr<ExportDialogPort> desktop_export_dialog_port() { return std::make_shared<DesktopExportDialogPort>(); }

}  // namespace elvarin::ui
