// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <QLabel>
#include <QString>

namespace elvarin::ui::settings {

// A tool tip that shows `text` literally even when it looks like markup.
QString plain_tool_tip(const QString& text);

// The signed-in e-mail (or "Signed out") elided in the middle to the width
// it has now: it never wraps, may shrink to nothing and elides again when
// resized or restyled. The whole text stays its tool tip and accessible
// name. Plain text only. GUI thread.
class IdentityLabel final : public QLabel {
 public:
  explicit IdentityLabel(QWidget* parent = nullptr);

  void set_full_text(const QString& text);
  const QString& full_text() const noexcept { return full_; }

  QSize minimumSizeHint() const override;

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  void elide();

  QString full_;
};

}  // namespace elvarin::ui::settings
