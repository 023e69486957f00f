// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "ui/window/update/packagekit_installer.h"

#include <unistd.h>

#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusServiceWatcher>
#include <QEventLoop>
#include <QStringList>
#include <atomic>

#include "app/owner_verification/dbus_polkit_authority.h"
#include "update/update_error.h"

namespace elvarin::ui {
namespace {

// Installs a package file through PackageKit on a D-Bus connection of its own, and reports by
// returning or by throwing one of two update errors. Each call creates a transaction, subscribes
// to its end, sends the hints and then the install request, and turns a local event loop until the
// watcher has an end to report. That end is either PackageKit's Finished signal or the service
// leaving the bus, whichever comes first. The subscriptions have to precede the request, and the
// caller's descriptor has to stay open until the call returns.
const QString kService = QStringLiteral("org.freedesktop.PackageKit");
const QString kPath = QStringLiteral("/org/freedesktop/PackageKit");
const QString kInterface = QStringLiteral("org.freedesktop.PackageKit");
const QString kTransactionInterface = QStringLiteral("org.freedesktop.PackageKit.Transaction");
// Thirty seconds for each method reply, not for the installation: the event loop further down has
// no time limit.
constexpr int kCallTimeoutMs = 30000;
// PackageKit's exit code of a transaction that did what it was asked.
constexpr uint kExitSuccess = 1;

[[noreturn]] void unavailable() { throw update::UpdateError(std::string(update::kPackageInstallerUnavailable)); }
[[noreturn]] void not_installed() { throw update::UpdateError(std::string(update::kPackageNotInstalled)); }

// Errors that mean nobody answers for PackageKit on the bus. Any other error, a timed-out call
// included, is reported as a package not installed.
bool no_such_service(const QDBusMessage& reply) {
  const QString name = reply.errorName();
  return name == QStringLiteral("org.freedesktop.DBus.Error.ServiceUnknown") ||
         name == QStringLiteral("org.freedesktop.DBus.Error.NameHasNoOwner") ||
         name == QStringLiteral("org.freedesktop.DBus.Error.Disconnected");
}

// Ends the private connection however the install ends.
class ConnectionScope {
 public:
  explicit ConnectionScope(QString name) : name_(std::move(name)) {}
  // Qt keeps the connection open while QDBusConnection objects still refer to it, so it closes
  // once the caller's own handle is gone too.
  ~ConnectionScope() { QDBusConnection::disconnectFromBus(name_); }
  ConnectionScope(const ConnectionScope&) = delete;
  ConnectionScope& operator=(const ConnectionScope&) = delete;

 private:
  QString name_;
};

void install_by_descriptor(const PackageBusConnector& connect, int package_fd) {
  static std::atomic<unsigned> next{0};
  // Qt hands back the existing connection for a name already in use, so two installs under one
  // name would share it and the first to end would disconnect the other. The counter gives
  // elvarin-package-install-0, then -1.
  const QString name = QStringLiteral("elvarin-package-install-%1").arg(next.fetch_add(1));
  QDBusConnection bus = connect(name);
  const ConnectionScope scope(name);
  if (!bus.isConnected()) unavailable();

  const QDBusMessage created =
      bus.call(QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("CreateTransaction")),
               QDBus::Block, kCallTimeoutMs);
  if (created.type() != QDBusMessage::ReplyMessage) {
    if (no_such_service(created)) unavailable();
    not_installed();
  }
  // A reply without arguments, or with one of another type, yields an empty path here and is
  // refused on the next line.
  const QString transaction = created.arguments().value(0).value<QDBusObjectPath>().path();
  if (transaction.isEmpty()) not_installed();

  // Watch before asking, so an end that comes at once is not missed.
  PackageKitTransactionWatcher watcher;
  if (!bus.connect(kService, transaction, kTransactionInterface, QStringLiteral("Finished"), &watcher,
                   SLOT(on_finished(uint, uint)))) {
    not_installed();
  }
  // If PackageKit exits or crashes, Finished never comes; without this watch the loop below would
  // wait forever.
  QDBusServiceWatcher gone(kService, bus, QDBusServiceWatcher::WatchForUnregistration);
  QObject::connect(&gone, &QDBusServiceWatcher::serviceUnregistered, &watcher,
                   &PackageKitTransactionWatcher::on_vanished);

  QDBusMessage hints =
      QDBusMessage::createMethodCall(kService, transaction, kTransactionInterface, QStringLiteral("SetHints"));
  // Tells PackageKit that someone is there to answer an authorisation prompt. Hints belong to the
  // transaction and have to be set before it is given its task.
  hints << QStringList{QStringLiteral("interactive=true")};
  if (bus.call(hints, QDBus::Block, kCallTimeoutMs).type() != QDBusMessage::ReplyMessage) not_installed();

  // No transaction flags: the package is not from a trusted repository, we
  // checked its publisher ourselves, and polkit asks the person to allow it.
  QDBusMessage install =
      QDBusMessage::createMethodCall(kService, transaction, kTransactionInterface, QStringLiteral("InstallFiles"));
  // The flags argument is a 64-bit unsigned value on the bus, hence the explicit type. Process
  // 4321 with descriptor 17 gives /proc/4321/fd/17.
  install << QVariant::fromValue<qulonglong>(0)
          << QStringList{QStringLiteral("/proc/%1/fd/%2").arg(::getpid()).arg(package_fd)};
  const QDBusMessage started = bus.call(install, QDBus::Block, kCallTimeoutMs);
  if (started.type() != QDBusMessage::ReplyMessage) {
    if (no_such_service(started)) unavailable();
    not_installed();
  }

  if (!watcher.done) {
    QEventLoop loop;
    QObject::connect(&watcher, &PackageKitTransactionWatcher::ended, &loop, &QEventLoop::quit);
    // An end already recorded must skip the loop: quitting a loop that has not started does
    // nothing, and ended is not emitted twice.
    if (!watcher.done) loop.exec();
  }
  if (watcher.exit_code != kExitSuccess) not_installed();
}

}  // namespace

// The first end wins, so the service leaving the bus after a successful Finished does not turn it
// into a failure. Both fields are set before ended, which wakes the code that reads them.
void PackageKitTransactionWatcher::on_finished(uint exit, uint) {
  if (done) return;
  done = true;
  exit_code = exit;
  Q_EMIT ended();
}

void PackageKitTransactionWatcher::on_vanished() {
  if (done) return;
  done = true;
  // Zero differs from kExitSuccess, so a vanished service ends as a package not installed.
  exit_code = 0;
  Q_EMIT ended();
}

PackageBusConnector system_package_bus() {
  return [](const QString& name) {
    return QDBusConnection::connectToBus(QString::fromLatin1(app::kSystemBusAddress), name);
  };
}

update::PackageInstaller packagekit_installer(PackageBusConnector connect) {
  return [connect = std::move(connect)](int package_fd) { install_by_descriptor(connect, package_fd); };
}

}  // namespace elvarin::ui
