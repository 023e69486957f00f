// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <QFrame>
#include <QLabel>
#include <QStringList>
#include <QWidget>
#include <filesystem>
#include <string>

class QPushButton;

namespace elvarin::ui {
class IconButton;
}

namespace elvarin::ui::note_style {

// A plain-text status line: hidden while empty, and every new text is
// announced to accessibility clients as a value change.
class StatusLine : public QLabel {
 public:
  StatusLine(const QString& accessible_name, QWidget* parent = nullptr);
  void set_status(const QString& text);
};

// A name label that elides the file name so its " — folder" part always shows.
class ElidedNameLabel : public QLabel {
 public:
  explicit ElidedNameLabel(QWidget* parent = nullptr);
  void set_parts(const QString& name, const QString& suffix);

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  void elide();
  QString name_;
  QString suffix_;
};

// One chosen file: its name, its status and its remove button.
class FileRow : public QWidget {
  Q_OBJECT

 public:
  explicit FileRow(std::filesystem::path path, QWidget* parent = nullptr);

  const std::filesystem::path& path() const noexcept { return path_; }
  const std::string& display_name() const noexcept { return display_name_; }
  const QString& display_text() const noexcept { return display_text_; }
  const std::string& parent_discriminator() const noexcept { return parent_discriminator_; }
  const std::string& state() const noexcept { return state_; }
  const std::string& detail() const noexcept { return detail_; }

  void set_discriminator(const std::string& discriminator);
  void set_status(const std::string& state, const std::string& detail);
  QString status_text() const;

  ElidedNameLabel* name_label;
  QLabel* status_label;
  IconButton* remove_button;

 Q_SIGNALS:
  void remove_requested(const QString& path);

 private:
  std::filesystem::path path_;
  std::string display_name_;
  QString display_text_;
  std::string parent_discriminator_;
  std::string state_;
  std::string detail_;
};

// The focusable frame files are dropped on; Space, Return and Enter ask
// for the chooser.
class DropZone : public QFrame {
  Q_OBJECT

 public:
  explicit DropZone(QWidget* parent = nullptr);
  bool highlighted() const noexcept { return highlighted_; }

  QLabel* label;
  QPushButton* choose_button;

 Q_SIGNALS:
  void files_dropped(const QStringList& local_paths);
  void choose_requested();

 protected:
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dragMoveEvent(QDragMoveEvent* event) override;
  void dragLeaveEvent(QDragLeaveEvent* event) override;
  void dropEvent(QDropEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void focusInEvent(QFocusEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  void set_highlighted(bool on);
  bool highlighted_ = false;
};

// The local files among dropped URLs; empty when none is local.
QStringList local_files_of(const QList<QUrl>& urls);

}  // namespace elvarin::ui::note_style
