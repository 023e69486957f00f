// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <QDBusConnection>
#include <QObject>
#include <QString>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "app/session_lock/session_lock_source.h"

namespace elvarin::app {

// Which login session this process belongs to.
struct SessionIdentity {
  std::optional<std::string> xdg_session_id;  // $XDG_SESSION_ID, when set and not empty
  std::uint32_t pid = 0;

  static SessionIdentity of_this_process();
};

// Session-lock notifications on a Linux desktop, from two feeds:
// - logind: the Lock signal of this process's org.freedesktop.login1.Session
//   (found through Manager.GetSession for $XDG_SESSION_ID, else
//   GetSessionByPID), on the system bus;
// - the screen saver: ActiveChanged(true) of org.freedesktop.ScreenSaver on
//   the session bus, when a screen saver owns that name at start.
// Every lock of either feed runs the callback; an unlock runs nothing.
// start is true when at least one feed is connected.
//
// Thread: GUI thread; lives in the thread that built it, where the buses
// deliver the signals.
class DBusSessionLockSource final : public QObject, public SessionLockSource {
  Q_OBJECT

 public:
  static constexpr std::chrono::milliseconds kLookupTimeout{2000};

  // RuntimeError "A Qt application is required for session-lock
  // notifications" when no QCoreApplication exists.
  DBusSessionLockSource(QDBusConnection system_bus, QDBusConnection session_bus, SessionIdentity identity,
                        DeveloperLog warn, QObject* parent = nullptr);  // an empty `warn` logs through qWarning
  ~DBusSessionLockSource() override;

  bool start(std::uintptr_t window_handle, LockCallback on_lock) override;
  void stop() override;

  bool logind_connected() const noexcept { return !session_path_.isEmpty(); }
  bool screensaver_connected() const noexcept { return screensaver_connected_; }

 private Q_SLOTS:
  void on_logind_lock();
  void on_screensaver_active_changed(bool active);

 private:
  std::optional<QString> find_session_path();
  void deliver_lock();

  QDBusConnection system_bus_;
  QDBusConnection session_bus_;
  SessionIdentity identity_;
  DeveloperLog warn_;
  LockCallback on_lock_;
  QString session_path_;
  bool screensaver_connected_ = false;
};

}  // namespace elvarin::app
