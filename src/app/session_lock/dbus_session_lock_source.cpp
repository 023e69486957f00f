// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "app/session_lock/dbus_session_lock_source.h"

#include <unistd.h>

#include <QCoreApplication>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QtGlobal>
#include <cstdlib>

#include "core/error.h"

namespace elvarin::app {
namespace {

// Turns two D-Bus feeds, logind's Lock signal and the screen saver's ActiveChanged, into one lock
// callback. Starting drops any earlier subscriptions, looks up the session's object path on the
// system bus, subscribes to the feeds it can reach and succeeds if at least one subscription
// holds. Both slots end in deliver_lock, which runs the stored callback and turns its exceptions
// into warnings. session_path_ and screensaver_connected_ record which subscriptions exist, and
// stop undoes exactly those.
const QString kLogindService = QStringLiteral("org.freedesktop.login1");
const QString kLogindPath = QStringLiteral("/org/freedesktop/login1");
const QString kLogindManager = QStringLiteral("org.freedesktop.login1.Manager");
const QString kLogindSession = QStringLiteral("org.freedesktop.login1.Session");
const QString kScreenSaverService = QStringLiteral("org.freedesktop.ScreenSaver");
const QString kScreenSaverPath = QStringLiteral("/org/freedesktop/ScreenSaver");
const QString kScreenSaverInterface = QStringLiteral("org.freedesktop.ScreenSaver");

// Blocks the calling thread until logind answers or kLookupTimeout runs out; an error, a timeout
// or a reply without exactly one argument gives nullopt.
std::optional<QString> object_path_reply(QDBusConnection& bus, const QString& method, const QVariant& argument) {
  QDBusMessage call = QDBusMessage::createMethodCall(kLogindService, kLogindPath, kLogindManager, method);
  call << argument;
  const QDBusMessage reply =
      bus.call(call, QDBus::Block, static_cast<int>(DBusSessionLockSource::kLookupTimeout.count()));
  if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().size() != 1) return std::nullopt;
  // An argument of another type converts to an empty path, which the next check rejects.
  const QString path = reply.arguments().front().value<QDBusObjectPath>().path();
  if (path.isEmpty()) return std::nullopt;
  return path;
}

}  // namespace

SessionIdentity SessionIdentity::of_this_process() {
  SessionIdentity identity;
  if (const char* id = std::getenv("XDG_SESSION_ID"); id != nullptr && *id != '\0') identity.xdg_session_id = id;
  identity.pid = static_cast<std::uint32_t>(::getpid());
  return identity;
}

DBusSessionLockSource::DBusSessionLockSource(QDBusConnection system_bus, QDBusConnection session_bus,
                                             SessionIdentity identity, DeveloperLog warn, QObject* parent)
    : QObject(parent),
      system_bus_(std::move(system_bus)),
      session_bus_(std::move(session_bus)),
      identity_(std::move(identity)),
      warn_(std::move(warn)) {
  if (!warn_) warn_ = [](const std::string& message) { qWarning("%s", message.c_str()); };
  if (QCoreApplication::instance() == nullptr) {
    throw core::RuntimeError("A Qt application is required for session-lock notifications");
  }
}

DBusSessionLockSource::~DBusSessionLockSource() { stop(); }

bool DBusSessionLockSource::start(std::uintptr_t, LockCallback on_lock) {
  stop();
  // Must follow stop(), which clears on_lock_.
  on_lock_ = std::move(on_lock);

  if (system_bus_.isConnected()) {
    if (const std::optional<QString> path = find_session_path()) {
      if (system_bus_.connect(kLogindService, *path, kLogindSession, QStringLiteral("Lock"), this,
                              SLOT(on_logind_lock()))) {
        // Set only after the subscription succeeded, because a non-empty path is what
        // logind_connected() reports and what stop() disconnects.
        session_path_ = *path;
      } else {
        warn_("logind session-lock subscription failed");
      }
    }
  }

  // An error reply to the ownership query reads as false, so the screen saver feed is then skipped
  // without a warning.
  if (session_bus_.isConnected() && session_bus_.interface() != nullptr &&
      session_bus_.interface()->isServiceRegistered(kScreenSaverService).value()) {
    screensaver_connected_ =
        session_bus_.connect(kScreenSaverService, kScreenSaverPath, kScreenSaverInterface,
                             QStringLiteral("ActiveChanged"), this, SLOT(on_screensaver_active_changed(bool)));
    if (!screensaver_connected_) warn_("Screen saver session-lock subscription failed");
  }

  if (logind_connected() || screensaver_connected_) return true;
  on_lock_ = nullptr;
  return false;
}

void DBusSessionLockSource::stop() {
  // Dropped first, so a lock already queued for this object finds no callback.
  on_lock_ = nullptr;
  // The disconnect has to name the same path as the connect, so the path is cleared only
  // afterwards.
  if (!session_path_.isEmpty()) {
    system_bus_.disconnect(kLogindService, session_path_, kLogindSession, QStringLiteral("Lock"), this,
                           SLOT(on_logind_lock()));
    session_path_.clear();
  }
  if (screensaver_connected_) {
    session_bus_.disconnect(kScreenSaverService, kScreenSaverPath, kScreenSaverInterface,
                            QStringLiteral("ActiveChanged"), this, SLOT(on_screensaver_active_changed(bool)));
    screensaver_connected_ = false;
  }
}

// A failed lookup by session ID falls through to the process ID. Each lookup may block for 2000
// ms, so with an ID set the two can hold up start for about 4 seconds.
std::optional<QString> DBusSessionLockSource::find_session_path() {
  if (identity_.xdg_session_id) {
    if (auto path = object_path_reply(system_bus_, QStringLiteral("GetSession"),
                                      QString::fromStdString(*identity_.xdg_session_id))) {
      return path;
    }
  }
  // fromValue keeps the unsigned 32-bit type, which D-Bus sends as the "u" argument this method
  // expects.
  return object_path_reply(system_bus_, QStringLiteral("GetSessionByPID"), QVariant::fromValue(identity_.pid));
}

void DBusSessionLockSource::on_logind_lock() { deliver_lock(); }

void DBusSessionLockSource::on_screensaver_active_changed(bool active) {
  if (active) deliver_lock();
}

// Nothing merges the feeds: if both report the same lock, the callback runs twice, so it has to
// tolerate repeats.
void DBusSessionLockSource::deliver_lock() {
  if (!on_lock_) return;
  try {
    const LockCallback callback = on_lock_;  // the callback may stop this source
    callback();
  } catch (...) {
    warn_("Session-lock notification could not be handled");
  }
}

}  // namespace elvarin::app
