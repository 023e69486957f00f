// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <QObject>
#include <QPointer>
#include <QThread>
#include <QWidget>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "net_port/http_transport.h"
#include "update/package_update.h"
#include "update/update_flow.h"
#include "update/update_manifest.h"
#include "update/update_workers.h"

namespace elvarin::ui {

// Runs one step of the update on its thread, then says it is done.
class UpdateTaskWorker : public QObject {
  Q_OBJECT

 public:
  explicit UpdateTaskWorker(std::function<void()> task);
  void run();

 Q_SIGNALS:
  void done();

 private:
  std::function<void()> task_;
};

// What the update needs of the window. GUI thread.
class UpdateHost {
 public:
  virtual ~UpdateHost() = default;

  virtual bool protection_gate_open() = 0;
  virtual bool shutdown_in_progress() = 0;
  virtual bool recording_or_processing() = 0;
  virtual bool account_boundary_busy() = 0;
  virtual void show_toast(const std::string& text) = 0;
  virtual void set_window_enabled(bool enabled) = 0;
  // Asks for the accepted quit; true when it began.
  virtual bool request_quit() = 0;
  // Read when a worker starts.
  virtual std::string service_url() = 0;
  virtual std::filesystem::path data_dir() = 0;
  virtual std::string current_version() = 0;
  virtual QWidget* dialog_parent() = 0;
};

// The update's boxes. GUI thread.
class UpdatePrompts {
 public:
  virtual ~UpdatePrompts() = default;
  // A Yes/Cancel question, Yes the default; true for Yes.
  virtual bool ask_yes_cancel(QWidget* parent, const std::string& title, const std::string& text) = 0;
  // Shown as plain text: the reason may carry a transport's own wording.
  virtual void warning(QWidget* parent, const std::string& title, const std::string& text) = 0;
};

std::unique_ptr<UpdatePrompts> make_update_message_boxes();

// How this build updates itself. Only a packaged build with a pinned
// publisher key checks; a development build's manual check says so.
struct UpdatePlatform {
  bool packaged = false;
  std::string publisher_key;  // raw Ed25519 key bytes; empty: none pinned
  // Null: the installer is unavailable.
  update::PackageInstaller package_installer;
  // Null: each request gets a network transport of its own.
  std::shared_ptr<net::HttpTransport> transport;
};

// This build's own: its packaged setting, the key pinned at build time and
// PackageKit on the system bus.
UpdatePlatform build_update_platform();

// The window's self-update: the flow's states, its three workers on their
// own threads, and its timers over the window's event loop.
//
// Thread: GUI thread; each worker runs on a QThread the controller owns and
// reports back queued. Destruction waits for a worker still running.
class UpdateController : public QObject, private update::UpdateWindowHooks {
  Q_OBJECT

 public:
  UpdateController(UpdateHost& host, UpdatePlatform platform, std::unique_ptr<UpdatePrompts> prompts,
                   QObject* parent = nullptr);
  ~UpdateController() override;

  // The 6-hourly timer (manual false) and Settings' Check for Updates (true).
  void start_update_check(bool manual);

  const update::UpdateFlow& flow() const noexcept { return flow_; }
  // Whether this build updates itself, and so checks soon after start too.
  bool packaged() const noexcept { return platform_.packaged; }
  bool quitting() const noexcept { return quitting_; }
  // The threads still running, for the accepted quit to stop.
  std::vector<QPointer<QThread>> threads() const;

 Q_SIGNALS:
  // A worker's thread ended and its references were cleared.
  void worker_done();

 private:
  // UpdateWindowHooks
  bool protection_gate_open() const override;
  bool accepted_quit_running() const override;
  bool recording_or_processing() const override;
  bool account_boundary_busy() const override;
  bool modal_dialog_open() const override;
  void start_check_worker() override;
  void start_install_worker(const update::UpdateManifest& manifest) override;
  void start_launch_worker(const update::UpdateManifest& manifest, const std::filesystem::path& installer) override;
  void run_later(std::chrono::milliseconds delay, std::function<void()> call) override;
  void show_toast(std::string_view text) override;
  void show_warning(std::string_view title, const std::string& text) override;
  bool ask_yes_cancel(std::string_view title, const std::string& text) override;
  void set_window_enabled(bool enabled) override;
  void set_quitting(bool quitting) override { quitting_ = quitting; }
  bool close_window() override;

  update::UpdateEnvironment environment() const;
  // Runs `task` on a new thread kept in `slot`; `done` clears the flow's refs.
  void run_on_thread(QPointer<QThread>& slot, std::function<void()> task, void (update::UpdateFlow::*done)());

  UpdateHost& host_;
  UpdatePlatform platform_;
  std::unique_ptr<UpdatePrompts> prompts_;
  update::UpdateFlow flow_;
  bool quitting_ = false;
  QPointer<QThread> check_thread_;
  QPointer<QThread> install_thread_;
  QPointer<QThread> launch_thread_;
};

}  // namespace elvarin::ui
