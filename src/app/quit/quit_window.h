// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <string>

class QWidget;

namespace elvarin::app {

// What the accepted quit asks of the window that owns it. Thread: GUI
// thread only.
class QuitWindow {
 public:
  virtual ~QuitWindow();
  virtual QWidget* quit_dialog_parent() = 0;
  virtual void show_main_window() = 0;
  virtual void hide_main_window() = 0;
  // Asks the window to close; the close event comes back through
  // AcceptedQuitController::handle_close.
  virtual void close_main_window() = 0;
  // Whether account-owned work is busy, and its reasons as one phrase.
  virtual bool account_boundary_busy() = 0;
  virtual std::string busy_reason_text() = 0;
  virtual bool recording() = 0;
  virtual void show_toast(const std::string& text) = 0;
  // The tray, when the window has one.
  virtual bool has_tray_icon() = 0;
  virtual void hide_tray_icon() = 0;
  virtual void show_tray_message(const std::string& title, const std::string& text, int milliseconds) = 0;
  // Hides the recovery words without clearing them, before hiding to the tray.
  virtual void hide_sensitive_for_tray() {}
};

}  // namespace elvarin::app
