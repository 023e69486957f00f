// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "app/ui/placeholder_main_window.h"

#include <QCloseEvent>
#include <QLabel>
#include <QShowEvent>
#include <QStatusBar>
#include <QSystemTrayIcon>

#include "app/tray/app_icons.h"
#include "app/tray/system_tray.h"
#include "ui/capture_check.h"

namespace elvarin::app {

// Shows a bare main window and sends its closing, the tray's quit entry and the quit requests
// through one AcceptedQuitController. The constructor registers the teardown actions built by the
// two functions below, then creates the tray, whose callbacks call back into the window and the
// controller. Showing the window for the first time runs a callback once.
DesktopWindow::~DesktopWindow() = default;

AcceptedQuitController::TeardownAction credentials_drain_action(
    std::shared_ptr<security::KeyVault> vault, std::function<void(std::chrono::steady_clock::duration)> drain_custody) {
  // An empty action tests false, so the constructor then registers nothing.
  if (!vault && !drain_custody) return {};
  return
      [vault = std::move(vault), drain_custody = std::move(drain_custody)](const AcceptedQuitCoordinator& coordinator) {
        const bool drained = vault ? vault->drain(coordinator.remaining()) : true;
        // The remaining time is read again here, after the main vault's drain has used its share.
        if (drain_custody) drain_custody(coordinator.remaining());
        return drained;
      };
}

AcceptedQuitController::TeardownAction capture_checks_cancel_action(ui::CaptureCheckRegistry& registry) {
  // The registry is captured by reference and must outlive the action. cancel_all takes a point in
  // time, so the remaining duration is added to the present.
  return [&registry](const AcceptedQuitCoordinator& coordinator) {
    return registry.cancel_all(std::chrono::steady_clock::now() + coordinator.remaining());
  };
}

PlaceholderMainWindow::PlaceholderMainWindow(WindowContext& context, Options options)
    : on_first_shown_(options.on_first_shown ? std::move(options.on_first_shown) : context.on_first_shown) {
  setWindowTitle(QStringLiteral("Elvarin"));
  auto* label = new QLabel(QStringLiteral("Elvarin"), this);
  label->setAlignment(Qt::AlignCenter);
  setCentralWidget(label);
  resize(960, 640);
  if (!context.icon.isNull()) setWindowIcon(context.icon);

  quit_ = std::make_unique<AcceptedQuitController>(*this, context.boxes, options.quit);
  quit_->add_teardown_action(QuitStage::kJournalFinalized, capture_checks_cancel_action(ui::capture_check_registry()));
  if (auto drain = credentials_drain_action(context.vault, context.drain_custody)) {
    quit_->add_teardown_action(QuitStage::kCredentialsDrained, std::move(drain));
  }

  const bool tray_available = options.tray_available.value_or(QSystemTrayIcon::isSystemTrayAvailable());
  const QIcon face = tray_icon(context.config.app_icon, context.config.theme, std::nullopt);
  // The quit callback uses quit_, which is created earlier and, being declared before tray_,
  // destroyed after it.
  tray_ = std::make_unique<SystemTray>(
      SystemTray::Actions{[this] { show_main_window(); }, [] {}, [this] { quit_->quit_from_tray(); }}, face,
      tray_available);
}

// Defined here because the header only forward-declares SystemTray, and unique_ptr needs the full
// type to delete it.
PlaceholderMainWindow::~PlaceholderMainWindow() = default;

void PlaceholderMainWindow::show_main_window() {
  // show() alone would leave a minimised window minimised.
  if (isMinimized()) showNormal();
  show();
  raise();
  activateWindow();
}

bool PlaceholderMainWindow::has_background_tray() const { return tray_ && tray_->built(); }

std::vector<QPointer<QThread>> PlaceholderMainWindow::owned_worker_threads() const {
  std::vector<QPointer<QThread>> threads;
  // Finds threads by Qt parentage, nested children included. Each QPointer turns null if its
  // thread is deleted.
  for (QThread* thread : findChildren<QThread*>()) threads.emplace_back(thread);
  return threads;
}

void PlaceholderMainWindow::show_toast(const std::string& text) {
  statusBar()->showMessage(QString::fromStdString(text), 5000);
}

void PlaceholderMainWindow::hide_tray_icon() {
  if (tray_) tray_->hide();
}

void PlaceholderMainWindow::show_tray_message(const std::string& title, const std::string& text, int milliseconds) {
  if (tray_) tray_->show_message(title, text, milliseconds);
}

void PlaceholderMainWindow::closeEvent(QCloseEvent* event) {
  // The process ends only through the accepted quit.
  event->ignore();
  quit_->handle_close();
}

void PlaceholderMainWindow::showEvent(QShowEvent* event) {
  QMainWindow::showEvent(event);
  if (shown_once_) return;
  // Set before the callback, so showing the window again from inside it cannot run it twice.
  shown_once_ = true;
  if (on_first_shown_) on_first_shown_();
}

}  // namespace elvarin::app
