// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "app/session_lock/session_lock_source_factory.h"

#include <QCoreApplication>
#include <QtGlobal>
#include <stdexcept>

#include "app/session_lock/dbus_session_lock_source.h"

namespace elvarin::app {

std::unique_ptr<SessionLockSource> session_lock_source_factory(DeveloperLog warn) {
  if (!warn) warn = [](const std::string& message) { qWarning("%s", message.c_str()); };
  try {
    if (QCoreApplication::instance() == nullptr) throw std::logic_error("no application");
    // Lock notifications only ever take things off the screen, so the usual
    // bus addresses serve (unlike the owner check, which must not be redirected).
    return std::make_unique<DBusSessionLockSource>(QDBusConnection::systemBus(), QDBusConnection::sessionBus(),
                                                   SessionIdentity::of_this_process(), warn);
  } catch (...) {
    warn("D-Bus session-lock notifications are unavailable");
    return std::make_unique<NullSessionLockSource>();
  }
}

}  // namespace elvarin::app
