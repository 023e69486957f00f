// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "update/update_manifest.h"

namespace elvarin::update {

inline constexpr std::chrono::milliseconds kCheckInterval{21600000};  // 6 h
inline constexpr std::chrono::milliseconds kFirstCheckDelay{15000};   // after the window appears
inline constexpr std::chrono::milliseconds kBusyCheckDelay{600000};   // an offer met a recording
inline constexpr std::chrono::milliseconds kLaunchRetryDelay{1000};   // waiting for an idle moment
inline constexpr std::chrono::milliseconds kCloseRetryDelay{250};     // waiting to close after launch

inline constexpr std::string_view kUpToDateToast = "Elvarin is up to date";
inline constexpr std::string_view kUnsupportedToast = "Update checks run in signed Windows builds";
// A development build here, where only the packaged release updates itself.
inline constexpr std::string_view kUnpackagedToast = "Update checks run in packaged builds.";
inline constexpr std::string_view kCheckFailedTitle = "Couldn't Check for Updates";
inline constexpr std::string_view kPromptTitle = "Elvarin Update Available";
inline constexpr std::string_view kNotInstalledTitle = "Update Was Not Installed";
inline constexpr std::string_view kRejectedPrefix = "Elvarin rejected the update before launch. ";

// "Elvarin {version} is ready. Install the signed current-user update now? No administrator access is required."
std::string update_prompt_text(std::string_view version);

// What the update flow asks of the main window. Every call is made on the
// GUI thread. The worker starters run their worker on its own thread and
// report back through the flow's on_* members, queued to the GUI thread.
class UpdateWindowHooks {
 public:
  virtual ~UpdateWindowHooks() = default;

  virtual bool protection_gate_open() const = 0;
  virtual bool accepted_quit_running() const = 0;
  virtual bool recording_or_processing() const = 0;
  virtual bool account_boundary_busy() const = 0;
  virtual bool modal_dialog_open() const = 0;

  virtual void start_check_worker() = 0;
  virtual void start_install_worker(const UpdateManifest& manifest) = 0;
  virtual void start_launch_worker(const UpdateManifest& manifest, const std::filesystem::path& installer) = 0;

  // Runs `call` once after the delay (zero: the next event-loop turn).
  virtual void run_later(std::chrono::milliseconds delay, std::function<void()> call) = 0;
  virtual void show_toast(std::string_view text) = 0;
  virtual void show_warning(std::string_view title, const std::string& text) = 0;
  // A Yes/Cancel question with Yes the default; true for Yes.
  virtual bool ask_yes_cancel(std::string_view title, const std::string& text) = 0;
  virtual void set_window_enabled(bool enabled) = 0;
  virtual void set_quitting(bool quitting) = 0;
  // Asks the window to close; true when that began an accepted quit.
  virtual bool close_window() = 0;
};

// The window's update state: idle, checking, prompt, installing, installer
// waiting, launching (window disabled), closing. Each stage has at most one
// worker; a waiting installer survives busy periods and is tried again every
// second until the application is idle. GUI thread only; the calls handed
// to run_later refer to the flow, so the window cancels its pending timers
// before the flow goes.
class UpdateFlow {
 public:
  // windows: whether this build can check at all (the Windows branch);
  // elsewhere a manual check only shows `unsupported_toast` and an
  // automatic one does nothing.
  UpdateFlow(UpdateWindowHooks& hooks, bool windows, std::string_view unsupported_toast = kUnsupportedToast)
      : hooks_(hooks), windows_(windows), unsupported_toast_(unsupported_toast) {}

  // At window construction: the first check 15 s later (Windows only). The
  // window's repeating timer calls start_update_check every kCheckInterval.
  void window_constructed();

  void start_update_check(bool manual = false);
  void on_check_finished(const std::optional<UpdateManifest>& manifest);
  void on_check_failed(const std::string& message);
  void clear_update_check_refs();

  void prompt_update(const UpdateManifest& manifest);

  void start_update_install(const UpdateManifest& manifest);
  void on_install_finished(const std::filesystem::path& installer);
  void on_install_failed(const std::string& message);
  void clear_update_install_refs();

  void schedule_pending_update_launch(std::chrono::milliseconds delay = std::chrono::milliseconds{0});
  void launch_pending_update_if_idle();
  void on_launch_finished();
  void on_launch_failed(const std::string& message);
  void clear_update_launch_refs();
  void finish_update_launch();

  bool check_running() const noexcept { return check_running_; }
  bool install_running() const noexcept { return install_running_; }
  bool launch_running() const noexcept { return launch_running_; }
  bool launch_scheduled() const noexcept { return launch_scheduled_; }
  bool launch_in_progress() const noexcept { return launch_in_progress_; }
  const std::optional<std::filesystem::path>& pending_installer() const noexcept { return pending_installer_; }

 private:
  bool busy() const;

  UpdateWindowHooks& hooks_;
  bool windows_;
  std::string_view unsupported_toast_;
  bool check_running_ = false;
  bool check_manual_ = false;
  bool install_running_ = false;
  std::optional<UpdateManifest> installing_;
  bool launch_running_ = false;
  std::optional<std::filesystem::path> pending_installer_;
  std::optional<UpdateManifest> pending_manifest_;
  bool launch_scheduled_ = false;
  bool launch_in_progress_ = false;
};

}  // namespace elvarin::update
