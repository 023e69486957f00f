// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "ui/window/update/update_controller.h"

#include <QApplication>
#include <QMessageBox>
#include <QTimer>
#include <utility>

#include "elvarin/build_settings.h"
#include "ui/window/update/packagekit_installer.h"
#include "ui_kit/worker_thread.h"
#include "update/update_workers.h"

namespace elvarin::ui {
namespace {

// Connects the update flow, which makes the decisions, to the window and to Qt's threads, timers
// and dialogs. The flow asks for a check, an install or a launch, and each runs as a task on a
// thread of its own. Results come back as calls queued to the controller's thread, so the flow's
// state is not touched from the workers. When a thread has finished, the flow drops its references
// to that step and worker_done is emitted. The flow's questions about the window's state are
// passed on to the host.
QString text_of(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

class UpdateMessageBoxes final : public UpdatePrompts {
 public:
  bool ask_yes_cancel(QWidget* parent, const std::string& title, const std::string& text) override {
    QMessageBox box(QMessageBox::Question, text_of(title), text_of(text), QMessageBox::Yes | QMessageBox::Cancel,
                    parent);
    // By default Qt guesses from the content whether a text is rich text; this shows markup
    // characters as written.
    box.setTextFormat(Qt::PlainText);
    box.setDefaultButton(QMessageBox::Yes);
    // Escape or closing the box counts as Cancel, so anything but a click on Yes gives false.
    return box.exec() == QMessageBox::Yes;
  }
  void warning(QWidget* parent, const std::string& title, const std::string& text) override {
    QMessageBox box(QMessageBox::Warning, text_of(title), text_of(text), QMessageBox::Ok, parent);
    box.setTextFormat(Qt::PlainText);
    box.exec();
  }
};

}  // namespace

std::unique_ptr<UpdatePrompts> make_update_message_boxes() { return std::make_unique<UpdateMessageBoxes>(); }

UpdatePlatform build_update_platform() {
  UpdatePlatform platform;
  platform.packaged = build::kPackagedBuild;
  platform.publisher_key = update::publisher_key_from_hex(build::kUpdatePublicKey);
  platform.package_installer = packagekit_installer(system_package_bus());
  return platform;
}

UpdateTaskWorker::UpdateTaskWorker(std::function<void()> task) : task_(std::move(task)) {}

// The task has to report failures through its own callbacks: an exception leaving it would skip
// done, the signal that ends the thread.
void UpdateTaskWorker::run() {
  task_();
  Q_EMIT done();
}

// A null prompts argument selects the real message boxes. flow_ reads platform_, so platform_ has
// to be declared ahead of it in the class.
UpdateController::UpdateController(UpdateHost& host, UpdatePlatform platform, std::unique_ptr<UpdatePrompts> prompts,
                                   QObject* parent)
    : QObject(parent),
      host_(host),
      platform_(std::move(platform)),
      prompts_(prompts ? std::move(prompts) : make_update_message_boxes()),
      flow_(*this, platform_.packaged, update::kUnpackagedToast) {}

// The tasks' callbacks hold a bare pointer to this controller, so their threads must end before it
// does. quit() stops only the event loop; wait() then blocks until a running task has returned. A
// thread that has already deleted itself reads as null here.
UpdateController::~UpdateController() {
  for (QThread* thread : {check_thread_.data(), install_thread_.data(), launch_thread_.data()}) {
    if (thread == nullptr) continue;
    thread->quit();
    thread->wait();
  }
}

void UpdateController::start_update_check(bool manual) { flow_.start_update_check(manual); }

// A finished thread stays in the list until its deferred deletion has run.
std::vector<QPointer<QThread>> UpdateController::threads() const {
  std::vector<QPointer<QThread>> running;
  for (const auto& thread : {check_thread_, install_thread_, launch_thread_}) {
    if (thread) running.push_back(thread);
  }
  return running;
}

bool UpdateController::protection_gate_open() const { return host_.protection_gate_open(); }
bool UpdateController::accepted_quit_running() const { return host_.shutdown_in_progress(); }
bool UpdateController::recording_or_processing() const { return host_.recording_or_processing(); }
bool UpdateController::account_boundary_busy() const { return host_.account_boundary_busy(); }
// Looks at the whole application, so a modal dialog that has nothing to do with updates counts as
// well.
bool UpdateController::modal_dialog_open() const { return QApplication::activeModalWidget() != nullptr; }

// Filled in on the controller's thread before a worker starts, so the worker has no need to reach
// into platform_ from its own thread.
update::UpdateEnvironment UpdateController::environment() const {
  update::UpdateEnvironment environment;
  environment.package_form = true;
  environment.publisher_key = platform_.publisher_key;
  environment.package_installer = platform_.package_installer;
  environment.transport = platform_.transport;
  return environment;
}

void UpdateController::run_on_thread(QPointer<QThread>& slot, std::function<void()> task,
                                     void (update::UpdateFlow::*done)()) {
  auto* thread = new QThread(this);
  // Created without a parent, because Qt refuses to move an object that has one to another thread.
  auto* worker = new UpdateTaskWorker(std::move(task));
  worker->moveToThread(thread);
  connect(thread, &QThread::started, worker, &UpdateTaskWorker::run);
  // Slots run in the order they were connected, so the hand-off happens before the quit connected
  // below.
  handoff_worker_on_completion(worker, &UpdateTaskWorker::done);
  // The thread object lives on the controller's thread, so a default connection would queue quit
  // there and wait for that event loop. QThread::quit may be called from any thread.
  connect(worker, &UpdateTaskWorker::done, thread, &QThread::quit, Qt::DirectConnection);
  connect(thread, &QThread::finished, worker, &QObject::deleteLater);
  connect(thread, &QThread::finished, thread, &QObject::deleteLater);
  // With this as context the lambda runs on the controller's thread. The task queued its result to
  // the same object earlier, and Qt keeps that order, so the flow sees the result before its
  // references are cleared.
  connect(thread, &QThread::finished, this, [this, done] {
    (flow_.*done)();
    Q_EMIT worker_done();
  });
  slot = thread;
  thread->start();
}

void UpdateController::start_check_worker() {
  // Shared, because std::function needs a copyable callable and the task has to own the worker.
  // The two callbacks run on the worker's thread; they copy their argument into the queued call,
  // since the reference may be gone by the time it is delivered.
  auto worker = std::make_shared<update::UpdateCheckWorker>(
      host_.service_url(), host_.current_version(), environment(),
      [this](const std::optional<update::UpdateManifest>& manifest) {
        QMetaObject::invokeMethod(
            this, [this, manifest] { flow_.on_check_finished(manifest); }, Qt::QueuedConnection);
      },
      [this](const std::string& message) {
        QMetaObject::invokeMethod(
            this, [this, message] { flow_.on_check_failed(message); }, Qt::QueuedConnection);
      });
  run_on_thread(
      check_thread_, [worker] { worker->run(); }, &update::UpdateFlow::clear_update_check_refs);
}

// Follows the same route as the check. The data directory is read from the host here, before the
// thread starts, so the worker does not call the host.
void UpdateController::start_install_worker(const update::UpdateManifest& manifest) {
  auto worker = std::make_shared<update::UpdateInstallWorker>(
      manifest, host_.data_dir(), environment(),
      [this](const std::filesystem::path& package) {
        QMetaObject::invokeMethod(
            this, [this, package] { flow_.on_install_finished(package); }, Qt::QueuedConnection);
      },
      [this](const std::string& message) {
        QMetaObject::invokeMethod(
            this, [this, message] { flow_.on_install_failed(message); }, Qt::QueuedConnection);
      });
  run_on_thread(
      install_thread_, [worker] { worker->run(); }, &update::UpdateFlow::clear_update_install_refs);
}

// A successful launch carries no value back. Either outcome is queued ahead of
// clear_update_launch_refs, as with the other two steps.
void UpdateController::start_launch_worker(const update::UpdateManifest& manifest,
                                           const std::filesystem::path& installer) {
  auto worker = std::make_shared<update::UpdateLaunchWorker>(
      manifest, installer, environment(),
      [this] {
        QMetaObject::invokeMethod(
            this, [this] { flow_.on_launch_finished(); }, Qt::QueuedConnection);
      },
      [this](const std::string& message) {
        QMetaObject::invokeMethod(
            this, [this, message] { flow_.on_launch_failed(message); }, Qt::QueuedConnection);
      });
  run_on_thread(
      launch_thread_, [worker] { worker->run(); }, &update::UpdateFlow::clear_update_launch_refs);
}

void UpdateController::run_later(std::chrono::milliseconds delay, std::function<void()> call) {
  // With this as context, a call still waiting when the controller is destroyed is dropped.
  QTimer::singleShot(delay, this, std::move(call));
}

void UpdateController::show_toast(std::string_view text) { host_.show_toast(std::string(text)); }

// The message boxes turn an event loop of their own until answered, so queued worker results and
// timers can reach the flow while this call, or ask_yes_cancel, has not yet returned.
void UpdateController::show_warning(std::string_view title, const std::string& text) {
  prompts_->warning(host_.dialog_parent(), std::string(title), text);
}

bool UpdateController::ask_yes_cancel(std::string_view title, const std::string& text) {
  return prompts_->ask_yes_cancel(host_.dialog_parent(), std::string(title), text);
}

void UpdateController::set_window_enabled(bool enabled) { host_.set_window_enabled(enabled); }

bool UpdateController::close_window() { return host_.request_quit(); }

}  // namespace elvarin::ui
