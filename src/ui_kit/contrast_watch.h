// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QWidget>

namespace elvarin::ui {

// Keeps a root widget's "highContrast" property in step with the desktop.
// A child of the root, so it never outlives it; refreshes on the desktop's
// contrast signal and on theme and palette change events reaching the root
// (never consuming them). GUI thread only.
class ContrastWatch final : public QObject {
  Q_OBJECT

 public:
  explicit ContrastWatch(QWidget* root);
  ~ContrastWatch() override;

  // Stops watching; later calls do nothing.
  void dispose();
  bool disposed() const noexcept { return disposed_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void refresh();

  QPointer<QWidget> root_;
  QMetaObject::Connection notification_;
  bool active_ = false;
  qint64 palette_key_ = 0;
  bool disposed_ = false;
  bool refreshing_ = false;
};

// The watch for a root; hosts connect the root's destroyed signal to its
// dispose and call it at their own shutdown.
ContrastWatch* watch_contrast(QWidget* root);

}  // namespace elvarin::ui
