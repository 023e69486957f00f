// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <memory>
#include <string>

class QWidget;

namespace elvarin::app {

enum class RecoveryChoice { kConfirm, kRetry, kCancel };

// The modal boxes of start-up and quit, as a port so that tests and
// headless runs answer them without a user. Thread: GUI thread.
class MessageBoxes {
 public:
  virtual ~MessageBoxes();
  // A critical box with no parent (start-up failure).
  virtual void critical(const std::string& title, const std::string& text) = 0;
  // An information box with no parent (secondary launch).
  virtual void information(const std::string& title, const std::string& text) = 0;
  // The unresponsive-instance prompt; Cancel is the default and escape.
  virtual RecoveryChoice recovery_choice() = 0;
  // The busy-quit box; true only for "Quit Now" ("Keep Working" is the
  // default and escape).
  virtual bool confirm_busy_quit(QWidget* parent, const std::string& text) = 0;
};

// QMessageBox, as the user sees them.
std::unique_ptr<MessageBoxes> make_widget_message_boxes();

// Writes each box as "{title}: {text}" to standard error and gives the
// default answer (Cancel, Keep Working). For runs without a user.
std::unique_ptr<MessageBoxes> make_stderr_message_boxes();

}  // namespace elvarin::app
