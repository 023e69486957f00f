// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <QObject>
#include <functional>

class QSocketNotifier;

namespace elvarin::app {

// SIGTERM, SIGINT and SIGHUP, as the session or a terminal ends the
// program, delivered to the GUI thread as an OS session end. The handler
// only writes a byte to a pipe; the notifier reads it in the event loop.
// One instance per process. Thread: GUI thread.
class TerminationSignals : public QObject {
  Q_OBJECT

 public:
  TerminationSignals(std::function<void()> on_session_end, QObject* parent = nullptr);
  ~TerminationSignals() override;

 private:
  void on_readable();

  std::function<void()> on_session_end_;
  QSocketNotifier* notifier_ = nullptr;
};

}  // namespace elvarin::app
