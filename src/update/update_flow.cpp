// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "update/update_flow.h"

#include <utility>

namespace elvarin::update {

// Carries an update from check through prompt, install and launch to closing the window, handing
// the long steps to workers started through the hooks. A worker's outcome arrives in an on_*
// member, and the matching clear_* member then releases that stage's running flag; until then the
// stage cannot start again. The accepted manifest is kept in installing_, then waits beside the
// installer path until the application is idle.
std::string update_prompt_text(std::string_view version) {
  return "Elvarin " + std::string(version) +
         " is ready. Install the signed current-user update now? No administrator access is required.";
}

void UpdateFlow::window_constructed() {
  if (windows_) hooks_.run_later(kFirstCheckDelay, [this] { start_update_check(); });
}

void UpdateFlow::start_update_check(bool manual) {
  if (!hooks_.protection_gate_open() || hooks_.accepted_quit_running() || check_running_) return;
  if (!windows_) {
    if (manual) hooks_.show_toast(unsupported_toast_);
    return;
  }
  check_running_ = true;
  check_manual_ = manual;
  hooks_.start_check_worker();
}

void UpdateFlow::on_check_finished(const std::optional<UpdateManifest>& manifest) {
  if (hooks_.accepted_quit_running()) return;
  if (!manifest) {
    if (check_manual_) hooks_.show_toast(kUpToDateToast);
    return;
  }
  if (hooks_.recording_or_processing()) {
    // The offer is dropped, not stored; the later check has to find it again and runs as an
    // automatic one.
    hooks_.run_later(kBusyCheckDelay, [this] { start_update_check(); });
    return;
  }
  // The prompt opens after this handler has returned, so the manifest is copied into the call.
  hooks_.run_later(std::chrono::milliseconds{0}, [this, offer = *manifest] { prompt_update(offer); });
}

void UpdateFlow::on_check_failed(const std::string& message) {
  if (hooks_.accepted_quit_running() || !check_manual_) return;
  hooks_.show_warning(kCheckFailedTitle, message);
}

void UpdateFlow::clear_update_check_refs() {
  check_running_ = false;
  check_manual_ = false;
}

void UpdateFlow::prompt_update(const UpdateManifest& manifest) {
  // Asked again because a recording or a quit may have begun since the prompt was queued.
  if (hooks_.accepted_quit_running() || hooks_.recording_or_processing()) return;
  if (hooks_.ask_yes_cancel(kPromptTitle, update_prompt_text(manifest.version))) start_update_install(manifest);
}

void UpdateFlow::start_update_install(const UpdateManifest& manifest) {
  // There is room for one waiting installer, so a further offer is ignored. launch_in_progress_
  // stays set after a successful launch, which also blocks new installs while the window is
  // waiting to close.
  if (hooks_.accepted_quit_running() || install_running_ || pending_installer_ || launch_running_ ||
      launch_in_progress_) {
    return;
  }
  install_running_ = true;
  installing_ = manifest;
  hooks_.start_install_worker(manifest);
}

void UpdateFlow::on_install_finished(const std::filesystem::path& installer) {
  if (hooks_.accepted_quit_running()) return;
  pending_installer_ = installer;
  // Must run before clear_update_install_refs empties installing_, because the launch step
  // dereferences pending_manifest_ whenever an installer is pending.
  pending_manifest_ = installing_;
  schedule_pending_update_launch();
}

void UpdateFlow::on_install_failed(const std::string& message) {
  if (hooks_.accepted_quit_running()) return;
  hooks_.show_warning(kNotInstalledTitle, std::string(kRejectedPrefix) + message);
}

void UpdateFlow::clear_update_install_refs() {
  install_running_ = false;
  installing_.reset();
  // busy() counts a running install, so the launch can only go ahead once the flag above is
  // cleared.
  if (pending_installer_) schedule_pending_update_launch();
}

void UpdateFlow::schedule_pending_update_launch(std::chrono::milliseconds delay) {
  // Allows one launch timer at a time; the flag drops when the timer fires, so a busy attempt can
  // schedule the next.
  if (launch_scheduled_ || hooks_.accepted_quit_running()) return;
  launch_scheduled_ = true;
  hooks_.run_later(delay, [this] { launch_pending_update_if_idle(); });
}

bool UpdateFlow::busy() const {
  return hooks_.recording_or_processing() || hooks_.account_boundary_busy() || install_running_ ||
         hooks_.modal_dialog_open();
}

void UpdateFlow::launch_pending_update_if_idle() {
  launch_scheduled_ = false;
  if (!pending_installer_ || hooks_.accepted_quit_running()) return;
  if (busy()) {
    schedule_pending_update_launch(kLaunchRetryDelay);
    return;
  }
  if (launch_running_) return;
  launch_in_progress_ = true;
  hooks_.set_window_enabled(false);
  const std::filesystem::path installer = std::move(*pending_installer_);
  // Moving the value out leaves the optional engaged, so it is reset explicitly; otherwise a later
  // timer would launch an empty path.
  pending_installer_.reset();
  const UpdateManifest manifest = std::move(*pending_manifest_);
  pending_manifest_.reset();
  launch_running_ = true;
  hooks_.start_launch_worker(manifest, installer);
}

void UpdateFlow::on_launch_finished() {
  if (hooks_.accepted_quit_running()) return;
  finish_update_launch();
}

void UpdateFlow::on_launch_failed(const std::string& message) {
  // Undone before the quit check, so the window is usable again even when no warning is shown.
  launch_in_progress_ = false;
  hooks_.set_window_enabled(true);
  if (hooks_.accepted_quit_running()) return;
  hooks_.run_later(std::chrono::milliseconds{0}, [this, text = std::string(kRejectedPrefix) + message] {
    hooks_.show_warning(kNotInstalledTitle, text);
  });
}

void UpdateFlow::clear_update_launch_refs() { launch_running_ = false; }

void UpdateFlow::finish_update_launch() {
  if (hooks_.accepted_quit_running()) return;
  if (hooks_.recording_or_processing() || hooks_.account_boundary_busy()) {
    hooks_.run_later(kCloseRetryDelay, [this] { finish_update_launch(); });
    return;
  }
  // Set before the window is asked to close and taken back if it refuses; the whole step then
  // repeats after 250 ms.
  hooks_.set_quitting(true);
  if (!hooks_.close_window()) {
    hooks_.set_quitting(false);
    hooks_.run_later(kCloseRetryDelay, [this] { finish_update_launch(); });
  }
}

}  // namespace elvarin::update
