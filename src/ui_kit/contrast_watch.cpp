// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "ui_kit/contrast_watch.h"

#include <QApplication>
#include <QEvent>
#include <QPalette>

#include "ui_kit/appearance_source.h"
#include "ui_kit/theme_runtime.h"

namespace elvarin::ui {
namespace {

qint64 application_palette_key() { return QApplication::palette().cacheKey(); }

}  // namespace

ContrastWatch::ContrastWatch(QWidget* root) : QObject(root), root_(root) {
  active_ = high_contrast_active();
  palette_key_ = application_palette_key();
  apply_high_contrast(root, active_);
  root->installEventFilter(this);
  try {
    notification_ = connect(&appearance_source(), &AppearanceSource::contrast_changed, this, &ContrastWatch::refresh);
  } catch (...) {
    // Without the notification the palette events still refresh the root.
  }
}

ContrastWatch::~ContrastWatch() { dispose(); }

void ContrastWatch::dispose() {
  if (disposed_) return;
  disposed_ = true;
  disconnect(notification_);
  if (!root_.isNull()) root_->removeEventFilter(this);
  root_ = nullptr;
}

bool ContrastWatch::eventFilter(QObject* watched, QEvent* event) {
  if (watched == root_.data()) {
    const QEvent::Type type = event->type();
    if (type == QEvent::ThemeChange || type == QEvent::PaletteChange || type == QEvent::ApplicationPaletteChange) {
      refresh();
    }
  }
  return false;
}

void ContrastWatch::refresh() {
  if (disposed_ || root_.isNull() || refreshing_) return;
  const bool active = high_contrast_active();
  const qint64 key = application_palette_key();
  if (active == active_ && key == palette_key_) return;
  active_ = active;
  palette_key_ = key;
  refreshing_ = true;
  struct Clear {
    bool& flag;
    ~Clear() { flag = false; }
  } clear{refreshing_};
  // A palette change alone re-polishes too, so the system roles are re-read.
  apply_high_contrast(root_.data(), active);
}

ContrastWatch* watch_contrast(QWidget* root) { return new ContrastWatch(root); }

}  // namespace elvarin::ui
