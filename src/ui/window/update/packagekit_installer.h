// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <QDBusConnection>
#include <QObject>
#include <QString>
#include <functional>

#include "update/package_update.h"

namespace elvarin::ui {

// Opens, on the calling thread, the bus connection named `name` that the
// package installer talks over.
using PackageBusConnector = std::function<QDBusConnection(const QString& name)>;

// The system bus, where the desktop's PackageKit lives.
PackageBusConnector system_package_bus();

// The desktop's own installer: hands the verified package to PackageKit as
// a file path that names our open descriptor (/proc/<pid>/fd/<n>), so the
// daemon reads exactly the sealed bytes we checked, and waits for the
// transaction to end. PackageKit asks polkit for the authorisation itself.
// No PackageKit on the bus: kPackageInstallerUnavailable; a refused, failed
// or abandoned transaction: kPackageNotInstalled. Blocking; runs on a
// worker thread (it turns an event loop of its own while it waits).
update::PackageInstaller packagekit_installer(PackageBusConnector connect);

// Collects one transaction's end. Thread: the installing thread.
class PackageKitTransactionWatcher : public QObject {
  Q_OBJECT

 public:
  bool done = false;
  uint exit_code = 0;

 Q_SIGNALS:
  void ended();

 public Q_SLOTS:
  void on_finished(uint exit, uint runtime);
  void on_vanished();
};

}  // namespace elvarin::ui
