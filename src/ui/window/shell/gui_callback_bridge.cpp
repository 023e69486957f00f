// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "ui/window/shell/gui_callback_bridge.h"

#include <utility>

namespace elvarin::ui {

GuiCallbackBridge::GuiCallbackBridge(QObject* parent, Success on_success, Failure on_failure)
    : QObject(parent), on_success_(std::move(on_success)), on_failure_(std::move(on_failure)) {}

void GuiCallbackBridge::succeeded_none() {
  if (on_success_) on_success_(std::any());
}

void GuiCallbackBridge::succeeded_object(std::any value) {
  if (on_success_) on_success_(value);
}

void GuiCallbackBridge::succeeded_int(int value) {
  if (on_success_) on_success_(std::any(value));
}

void GuiCallbackBridge::succeeded_bool(bool value) {
  if (on_success_) on_success_(std::any(value));
}

void GuiCallbackBridge::failed_str(QString message) {
  if (on_failure_) on_failure_(message);
}

}  // namespace elvarin::ui
