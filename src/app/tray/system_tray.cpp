// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "app/tray/system_tray.h"

#include <QAction>
#include <QGuiApplication>
#include <QMenu>

#include "app/tray/app_icons.h"

namespace elvarin::app {
namespace {

// Puts an icon with a menu in the system tray and turns clicks into the callbacks given at
// construction. Without a tray or a usable icon the constructor stops before icon_ is made, and
// the other methods then do nothing, so callers need not check first.
QString q(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

}  // namespace

SystemTray::SystemTray(Actions actions, const QIcon& icon, bool tray_available, QObject* parent)
    : QObject(parent), actions_(std::move(actions)) {
  if (!tray_available) return;
  QIcon face = icon;
  if (face.isNull()) face = QGuiApplication::windowIcon();
  if (face.isNull()) return;

  menu_ = std::make_unique<QMenu>();
  QAction* open = menu_->addAction(q(kTrayOpenText));
  connect(open, &QAction::triggered, this, [this] {
    // Calling an empty std::function throws, so each callback is tested before use.
    if (actions_.open) actions_.open();
  });
  capture_action_ = menu_->addAction(q(kTrayStartText));
  connect(capture_action_, &QAction::triggered, this, [this] {
    // The open callback runs before the toggle, so its work is done when toggle_capture starts.
    if (actions_.open) actions_.open();
    if (actions_.toggle_capture) actions_.toggle_capture();
  });
  menu_->addSeparator();
  QAction* quit = menu_->addAction(q(kTrayQuitText));
  connect(quit, &QAction::triggered, this, [this] {
    if (actions_.quit) actions_.quit();
  });

  icon_ = new QSystemTrayIcon(prepare_tray_icon(face), this);
  icon_->setToolTip(q(kTrayToolTip));
  // The tray icon does not take ownership of the menu, so menu_ must keep it alive.
  icon_->setContextMenu(menu_.get());
  connect(icon_, &QSystemTrayIcon::activated, this, &SystemTray::on_activated);
  icon_->show();
}

SystemTray::~SystemTray() {
  // The menu_ member is destroyed before the QObject base deletes its child icon_, so the icon
  // must let go of the menu first.
  if (icon_ != nullptr) icon_->setContextMenu(nullptr);
}

void SystemTray::set_icon(const QIcon& icon) {
  // A null icon is ignored and the present one stays.
  if (icon_ != nullptr && !icon.isNull()) icon_->setIcon(prepare_tray_icon(icon));
}

void SystemTray::hide() {
  if (icon_ != nullptr) icon_->hide();
}

void SystemTray::show_message(const std::string& title, const std::string& text, int milliseconds) {
  if (icon_ != nullptr) {
    icon_->showMessage(QString::fromStdString(title), QString::fromStdString(text), QSystemTrayIcon::Information,
                       milliseconds);
  }
}

void SystemTray::on_activated(QSystemTrayIcon::ActivationReason reason) {
  // Other reasons, such as a middle click or the request for the context menu, do not call open.
  if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::DoubleClick) {
    if (actions_.open) actions_.open();
  }
}

bool open_taskbar_settings() { return false; }

}  // namespace elvarin::app
