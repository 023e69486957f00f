// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <QLabel>
#include <QWidget>

namespace elvarin::ui {

// The overlay's red recording dot.
class RecordingDot : public QWidget {
 public:
  explicit RecordingDot(QWidget* parent = nullptr);

 protected:
  void paintEvent(QPaintEvent* event) override;
};

// A one-line plain-text label that shows its text elided on the right when
// it does not fit, while assistive technology and the tool tip keep the
// whole text. Wide enough for the usual call application names.
class ElidedLabel : public QLabel {
 public:
  static constexpr int kMaxWidth = 150;

  explicit ElidedLabel(const QString& text = {}, QWidget* parent = nullptr);

  void set_full_text(const QString& text);
  const QString& full_text() const noexcept { return full_text_; }

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  void reserve_width();
  void elide();

  QString full_text_;
};

// A tool tip that shows `text` literally even when it looks like markup.
QString plain_tool_tip(const QString& text);

}  // namespace elvarin::ui
