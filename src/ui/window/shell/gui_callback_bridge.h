// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <QObject>
#include <QString>
#include <any>
#include <functional>

namespace elvarin::ui {

// Carries a worker's result to a callback on the GUI thread. Connect the
// worker's terminal signals to these slots with queued connections; the
// callbacks then run on the bridge's (GUI) thread whatever thread emitted.
// Delete the bridge after the worker's thread has ended.
//
// The success callback takes the delivered value (empty for
// succeeded_none); the failure callback may be absent, and failed_str then
// does nothing. Thread: GUI thread.
class GuiCallbackBridge final : public QObject {
  Q_OBJECT

 public:
  using Success = std::function<void(const std::any& value)>;
  using Failure = std::function<void(const QString& message)>;

  GuiCallbackBridge(QObject* parent, Success on_success, Failure on_failure = {});

 public Q_SLOTS:
  void succeeded_none();
  void succeeded_object(std::any value);
  void succeeded_int(int value);
  void succeeded_bool(bool value);
  void failed_str(QString message);

 private:
  Success on_success_;
  Failure on_failure_;
};

}  // namespace elvarin::ui
