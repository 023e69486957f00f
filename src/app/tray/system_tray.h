// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <QIcon>
#include <QObject>
#include <QPointer>
#include <QSystemTrayIcon>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

class QAction;
class QMenu;

namespace elvarin::app {

inline constexpr std::string_view kTrayToolTip = "Elvarin \u2014 ready for meetings";
inline constexpr std::string_view kTrayOpenText = "Open Elvarin";
inline constexpr std::string_view kTrayStartText = "Start Transcribing";
inline constexpr std::string_view kTrayQuitText = "Quit Elvarin";

// The window's tray icon and its menu: "Open Elvarin", "Start
// Transcribing", a separator, "Quit Elvarin". A click or double click
// opens the window. Built only where the system offers a tray and an icon
// is usable; otherwise built() is false and the window behaves as an
// ordinary windowed application.
//
// Thread: GUI thread. The callbacks are the window's and must stay valid
// while the tray lives.
class SystemTray : public QObject {
  Q_OBJECT

 public:
  struct Actions {
    std::function<void()> open;
    std::function<void()> toggle_capture;
    std::function<void()> quit;
  };

  // `icon` is the tray face; when it is empty the application's window icon
  // is used, and when that is empty too no tray is built.
  SystemTray(Actions actions, const QIcon& icon, bool tray_available, QObject* parent = nullptr);
  ~SystemTray() override;

  bool built() const { return icon_ != nullptr; }
  // Sets a new face when it is not empty.
  void set_icon(const QIcon& icon);
  void hide();
  void show_message(const std::string& title, const std::string& text, int milliseconds);

  // The entry the recording road relabels; null when not built.
  QAction* capture_action() const { return capture_action_; }
  QMenu* menu() const { return menu_.get(); }
  QSystemTrayIcon* icon() const { return icon_; }

 private:
  void on_activated(QSystemTrayIcon::ActivationReason reason);

  Actions actions_;
  std::unique_ptr<QMenu> menu_;
  QSystemTrayIcon* icon_ = nullptr;  // owned by this object
  QAction* capture_action_ = nullptr;
};

// Opens the system's taskbar settings; there is no such page here.
bool open_taskbar_settings();

}  // namespace elvarin::app
