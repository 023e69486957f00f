// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "app/startup/launcher.h"

#include <QAccessible>
#include <QColor>
#include <QIcon>
#include <QImage>
#include <QPixmap>
#include <QSessionManager>
#include <QTimer>
#include <QWidget>
#include <chrono>
#include <cstdio>
#include <functional>
#include <optional>

#include "app/instance/recovery_log.h"
#include "app/instance/secondary_launch.h"
#include "app/instance/single_instance_guard.h"
#include "app/quit/accepted_quit_coordinator.h"
#include "app/quit/process_termination.h"
#include "app/quit/quit_log.h"
#include "app/quit/worker_threads.h"
#include "app/self_check/self_check.h"
#include "app/startup/custody_startup_stage.h"
#include "app/startup/launch_args.h"
#include "app/startup/quit_event_filter.h"
#include "app/startup/startup_boundary.h"
#include "app/startup/startup_diagnostic.h"
#include "app/startup/startup_failure_message.h"
#include "app/startup/termination_signals.h"
#include "app/startup/test_hooks.h"
#include "app/startup/vault_builder.h"
#include "app/tray/app_icons.h"
#include "core/config/policy.h"
#include "core/crash/crash_gate.h"
#include "core/diagnostics/runtime_logging.h"
#include "core/files.h"
#include "custody/recovery_words_temporaries.h"
#include "custody/rotation_fence_host.h"
#include "pairing/store/pairing_startup_install.h"
#include "storage/encrypted_meeting_store.h"
#include "ui_kit/theme_runtime.h"
#include "ui_kit/widgets/scroll_area_accessible.h"

namespace elvarin::app {
namespace {

using std::chrono::milliseconds;

// Carries the desktop application from its arguments through an ordered series of stages to the
// event loop, and then ends the process as the outcome demands. Each stage is recorded in a shared
// boundary before its work starts, so an exception that escapes is reported against the stage that
// was running. Later stages build on members filled by earlier ones: the configuration feeds
// policy, theme, store and window, and the vault feeds the store. After the loop, the boundary
// decides between a normal return and immediate termination.
constexpr milliseconds kBackgroundWorkerShutdownGrace{1000};

// Flushed after each line so that a reader on a pipe sees the event when it happens, not when the
// buffer fills.
void print_test_event(const char* event) {
  std::fprintf(stdout, "elvarin-test: %s\n", event);
  std::fflush(stdout);
}

// What the window's far corner is painted in (the page background, clear
// of any side column): the theme's background once it is applied, the
// toolkit's own otherwise.
void print_window_colour(QWidget& window) {
  const QImage image = window.grab().toImage();
  // One pixel inside the last column and row: an 800 by 600 image is read at (798, 598), while its
  // corner pixel is (799, 599).
  const QColor colour = image.pixelColor(image.width() - 2, image.height() - 2);
  const std::string line = "window_colour=" + colour.name(QColor::HexRgb).toUpper().toStdString();
  print_test_event(line.c_str());
}

// Every name assistive technology can read on the shown window, one line each.
void print_accessible_names(QWidget& window) {
  // A std::function captured by reference, because a lambda cannot otherwise name itself to
  // recurse.
  std::function<void(QAccessibleInterface*, int)> walk = [&walk](QAccessibleInterface* node, int depth) {
    // An invisible node ends the walk for its whole subtree, not just for itself. The window is
    // depth 0, so nodes down to depth 16 are reported and deeper ones are cut off.
    if (node == nullptr || depth > 16 || node->state().invisible) return;
    const QString name = node->text(QAccessible::Name);
    if (!name.isEmpty()) print_test_event(("accessible=" + name.toStdString()).c_str());
    for (int i = 0; i < node->childCount(); ++i) walk(node->child(i), depth + 1);
  };
  walk(QAccessible::queryAccessibleInterface(&window), 0);
}

// The title bar follows the scheme from the first window on.
void apply_startup_theme(QApplication& app, const core::AppConfig& config) {
  ui::install_native_titlebar_sync(app);
  (void)ui::apply_theme(app, config);
}

// The toolkit keeps argc and argv for its whole life.
struct ToolkitArguments {
  std::vector<std::string> storage;
  std::vector<char*> pointers;
  // QApplication takes argc by reference, so the count has to live as long as the application,
  // just like the strings.
  int count = 0;

  // The pointers address the characters inside `storage`, so the strings must not be changed or
  // moved once the pointers are taken. The launcher keeps the object on the heap, where its
  // address stays fixed.
  explicit ToolkitArguments(std::vector<std::string> arguments) : storage(std::move(arguments)) {
    for (std::string& argument : storage) pointers.push_back(argument.data());
    // argv ends with a null pointer that argc does not count: three arguments give four pointers
    // and a count of 3.
    pointers.push_back(nullptr);
    count = static_cast<int>(storage.size());
  }
};

class DesktopLauncher {
 public:
  DesktopLauncher(const std::vector<std::string>& arguments, LauncherComponents components)
      : arguments_(arguments), components_(std::move(components)) {
    // Chosen before the first stage, so a failure in any stage finds boxes to report through.
    if (!components_.boxes) {
      components_.boxes = test_hooks::dialogs_to_stderr() ? make_stderr_message_boxes() : make_widget_message_boxes();
    }
  }

  int run() {
    int exit_code = 0;
    try {
      exit_code = staged_startup();
    } catch (...) {
      return handle_failure(std::current_exception());
    }
    // A secondary launch left before crash reporting was started, and single_instance() has
    // already closed its guard, so nothing remains to end here.
    if (secondary_) return exit_code;
    // After an accepted quit the crash shutdown gets the quit's own deadline; otherwise it gets
    // none.
    core::crash::shutdown(boundary_.quit_coordinator ? boundary_.quit_coordinator->deadline() : std::nullopt);
    end_primary();
    // An accepted quit ends with 0 whatever the event loop returned. When only the worker threads
    // forced the exit, the loop's code is kept, so a loop result of 3 ends the process with 3.
    if (boundary_.force_exit || boundary_.accepted_quit) terminate_process(boundary_.accepted_quit ? 0 : exit_code);
    return exit_code;
  }

 private:
  void enter(StartupStage stage) {
    // Recorded before the injected failure is thrown, so that failure is reported under the stage
    // it was meant for.
    boundary_.enter(stage);
    if (test_hooks::failing_stage() == to_token(stage)) {
      throw InjectedStartupFailure("A start-up failure was injected.");
    }
  }

  int staged_startup() {
    // This stage has no work of its own; entering it records it and lets the test hook fail it.
    enter(StartupStage::kQtImport);

    enter(StartupStage::kQtApplication);
    // The flag is stripped before the application object exists, because the toolkit is given only
    // the remaining arguments.
    const LaunchArgs launch = strip_launch_args(arguments_);
    background_ = launch.background;
    create_application(launch.arguments);

    enter(StartupStage::kApplicationImports);
    // Only parts the caller left null are filled in. The window has no default: build_window()
    // fails without one.
    if (!components_.vault) components_.vault = build_vault;
    if (!components_.store) components_.store = open_default_store;
    if (!components_.theme) components_.theme = apply_startup_theme;

    enter(StartupStage::kSingleInstance);
    // Decided before runtime logging, configuration and the clean-up of temporaries, so a
    // secondary launch leaves all of these to the primary.
    if (std::optional<int> secondary_code = single_instance()) {
      secondary_ = true;
      return *secondary_code;
    }
    (void)configure_quit_logging();
    (void)core::diagnostics::configure_runtime_logging();

    enter(StartupStage::kConfig);
    config_ = core::AppConfig::load();
    remove_stale_temporaries();
    core::crash::start({config_->crash_reports_enabled, config_->diagnostics_server_enabled}, arguments_);

    enter(StartupStage::kPolicy);
    const core::Policy device = core::load_policy();
    config_ = core::apply_policy(*config_, device);
    // Merges against the configuration already adjusted by the device policy, so the line above
    // must run first.
    policy_ = core::merge_server_policy(device, *config_);

    enter(StartupStage::kTheme);
    components_.theme(*boundary_.qt_app, *config_);

    enter(StartupStage::kApplicationIcon);
    icon_ = application_icon(config_->app_icon);
    if (!icon_.isNull()) QApplication::setWindowIcon(icon_);

    enter(StartupStage::kCredentialVault);
    vault_ = components_.vault();

    enter(StartupStage::kEncryptedStore);
    store_ = components_.store(*vault_, config_->data_dir);

    enter(StartupStage::kMainWindow);
    build_window();
    // Follows build_window(), which creates the lifecycle that the stage shares.
    start_custody();

    enter(StartupStage::kEventLoop);
    const int exit_code = QApplication::exec();
    // The window has a coordinator only once a quit was accepted, so its presence is the test for
    // an accepted quit.
    boundary_.quit_coordinator = window_->quit_coordinator();
    boundary_.accepted_quit = boundary_.quit_coordinator != nullptr;
    // An accepted quit has one time budget, and the threads get what is left of it: with 2.5 s
    // remaining they get 2500 ms. Any other end of the loop allows the fixed 1000 ms.
    const milliseconds grace = boundary_.accepted_quit
                                   ? std::chrono::duration_cast<milliseconds>(boundary_.quit_coordinator->remaining())
                                   : kBackgroundWorkerShutdownGrace;
    // Qt aborts the process when a QThread object is destroyed while its thread runs, so a thread
    // that would not stop rules out normal destruction.
    if (!stop_running_child_threads(grace)) boundary_.force_exit = true;
    return exit_code;
  }

  void create_application(const std::vector<std::string>& arguments) {
    QCoreApplication* existing = QCoreApplication::instance();
    // An application object created by the caller is used but not owned. The cast gives null for a
    // core-only or GUI-only application, which the check below turns into a start-up failure.
    if (existing != nullptr) {
      boundary_.qt_app = qobject_cast<QApplication*>(existing);
    } else {
      // Built before the application, which keeps using these arguments after its constructor
      // returns.
      toolkit_arguments_ = std::make_unique<ToolkitArguments>(arguments);
      owned_app_ = std::make_unique<QApplication>(toolkit_arguments_->count, toolkit_arguments_->pointers.data());
      boundary_.qt_app = owned_app_.get();
    }
    if (boundary_.qt_app == nullptr) throw core::RuntimeError("The application object is not a widget application.");
    ui::install_scroll_area_accessibility();
    // Qt can show a message box only once a widget application exists, so failures before this
    // point must be reported without one.
    boundary_.message_box = true;
    QCoreApplication::setApplicationName(QStringLiteral("Elvarin"));
    QGuiApplication::setApplicationDisplayName(QStringLiteral("Elvarin"));
    QCoreApplication::setOrganizationName(QStringLiteral("Elvarin"));
  }

  // A crash during an atomic write leaves its temporary behind. Only the
  // primary instance writes these folders, so whatever is left now is stale.
  void remove_stale_temporaries() const noexcept {
    try {
      (void)core::remove_stale_atomic_temporaries(core::AppConfig::config_path().parent_path());
      (void)core::remove_stale_atomic_temporaries(core::diagnostics::runtime_log_dir());
      if (!config_->data_dir.empty()) (void)core::remove_stale_atomic_temporaries(config_->data_dir);
      // A recovery-words save cut short leaves all twelve words in the
      // user's folder under a temporary name.
      (void)custody::remove_recorded_words_temporaries(custody::default_words_save_record());
    } catch (...) {
      // Leftovers waste space but never stop start-up.
    }
  }

  // The exit code of a launch that did not become primary; none when it did.
  std::optional<int> single_instance() {
    recovery_events_ = configure_recovery_logging();
    // Taken before the guard is built, so the reported handover time covers the guard's
    // constructor and the is_primary() check.
    const auto started = std::chrono::steady_clock::now();
    guard_ = std::make_unique<SingleInstanceGuard>(core::AppConfig::config_path(), !background_);
    if (guard_->is_primary()) return std::nullopt;
    if (test_hooks::report_window_events()) {
      const auto spent =
          std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - started);
      std::fprintf(stderr, "elvarin-test: handover_us=%lld\n", static_cast<long long>(spent.count()));
    }
    // The recovery of an unresponsive instance runs on Windows only.
    const SecondaryLaunchResult result = secondary_launch_result(std::nullopt, guard_->notified_existing());
    // A result without a title is a silent outcome: the launch ends with its exit code and shows
    // nothing.
    if (result.title) components_.boxes->information(*result.title, result.text);
    // Closed here because run() returns early for a secondary launch and never reaches
    // end_primary().
    guard_->close();
    return result.exit_code;
  }

  // Start-up's test reports and the quit-after-shown hook, for any window.
  void window_first_shown() {
    if (test_hooks::report_window_events()) {
      // The window factory may show the window before it returns, when window_ is still null; then
      // only the "shown" line is printed.
      if (window_) {
        print_window_colour(*window_->widget());
        print_accessible_names(*window_->widget());
      }
      print_test_event("shown");
    }
    if (test_hooks::quit_after_shown()) {
      // A zero timer fires from the event loop, so the quit is requested after the current show
      // has finished. If the loop has not started yet, the request waits for it.
      QTimer::singleShot(0, boundary_.qt_app, [this] {
        if (window_) window_->request_quit();
      });
    }
  }

  void build_window() {
    // The pairing store's clean-up runs in the same sequence: a ceremony cut
    // short must not leave its ephemeral key beside the sealed transfer.
    custody_lifecycle_ = std::make_shared<custody::CustodyStartupLifecycle>(custody::default_store_factory,
                                                                            pairing::pairing_coordinator_factory({}));
    custody_lifecycle_->set_rotation_fence_store(custody::build_rotation_fence_store());
    WindowContext context{*config_,
                          vault_,
                          store_,
                          policy_,
                          *components_.boxes,
                          icon_,
                          [this](std::chrono::steady_clock::duration remaining) {
                            // Looked up at call time: custody_ is created only after the window,
                            // so a drain before that does nothing.
                            if (custody_) custody_->drain(remaining);
                          },
                          [this] { window_first_shown(); },
                          [this](std::string_view account_id) -> std::shared_ptr<custody::CustodyStore> {
                            // Until the custody stage exists the window is told that there is no
                            // reconciled store.
                            return custody_ ? custody_->lifecycle()->reconciled_store(account_id) : nullptr;
                          },
                          custody_lifecycle_};
    if (components_.window) window_ = components_.window(context);
    // Catches both a missing factory and a factory that returned null.
    if (!window_) throw core::RuntimeError("The main window was not built.");
    boundary_.window = window_.get();
    DesktopWindow* window = window_.get();
    QApplication* app = boundary_.qt_app;
    // The handler holds a plain pointer to the window, so the signals object has to go first.
    // end_primary() resets it, and its place after window_ in the member list ensures the same on
    // destruction.
    termination_signals_ = std::make_unique<TerminationSignals>([window] { window->request_session_end(); });

    // Qt calls slots in the order they were connected, so browser sign-in is cancelled before
    // about_to_quit() runs.
    QObject::connect(app, &QCoreApplication::aboutToQuit, app, [window] { window->cancel_browser_auth(); });
    QObject::connect(app, &QCoreApplication::aboutToQuit, app, [window] { window->about_to_quit(); });
    // The connection must be direct: the session manager is passed by reference and is valid only
    // while the signal is being delivered. Releasing it gives up any hold on user interaction
    // before the window is asked to end.
    QObject::connect(
        app, &QGuiApplication::commitDataRequest, app,
        [window](QSessionManager& manager) {
          manager.release();
          window->request_session_end();
        },
        Qt::DirectConnection);
    // No session state is written; the manager is only released, again inside the signal itself.
    QObject::connect(
        app, &QGuiApplication::saveStateRequest, app, [](QSessionManager& manager) { manager.release(); },
        Qt::DirectConnection);
    // A store factory may return null, hence the first test. The reset is handled before
    // show_main_window() is called below.
    if (store_ && store_->consume_cache_reset()) window->handle_cache_reset();
    // Set only now because the handler needs a finished window to show.
    guard_->set_activation_handler([window] {
      if (test_hooks::report_window_events()) print_test_event("activated");
      window->show_main_window();
    });
    if (!icon_.isNull()) window->widget()->setWindowIcon(icon_);
    // With a tray, closing the last window leaves the application running; without one, Qt's
    // default of quitting stays in force.
    if (window->has_background_tray()) QApplication::setQuitOnLastWindowClosed(false);
    // A background launch stays hidden only when a tray offers a way back to it. With
    // "--background" and no tray, the window is shown.
    if (!(background_ && window->has_background_tray())) window->show_main_window();
    app->installEventFilter(new QuitEventFilter(*window, app));
  }

  // The launch's custody start-up: the lifecycle touches no vault here. The
  // window reconciles the account of record through it on a worker (at
  // launch and at every sign-in); this stage keeps it for the quit's drain
  // and the reconciled store.
  void start_custody() {
    // The account is read from config_ on each call, so the stage sees a change of cache_owner_id
    // without being told.
    custody_ = std::make_unique<CustodyStartupStage>(
        custody_lifecycle_, [this] { return config_->cache_owner_id; },
        [app = boundary_.qt_app](std::function<void()> work) {
          // Queued even when called on the GUI thread: the stage posts while holding a mutex that
          // the posted closure takes again.
          QMetaObject::invokeMethod(app, std::move(work), Qt::QueuedConnection);
        });
  }

  bool stop_running_child_threads(milliseconds grace) {
    std::vector<ThreadGrace> running;
    for (const QPointer<QThread>& thread : window_->owned_worker_threads()) {
      // The QPointer is null once its thread object has been deleted; such threads and finished
      // ones need no waiting.
      if (!thread.isNull() && thread->isRunning()) running.push_back({thread, grace});
    }
    if (running.empty()) return true;
    // All threads are asked to stop before any waiting begins, so they wind down side by side
    // instead of one after another.
    for (const ThreadGrace& entry : running) request_worker_thread_stop(entry.thread);
    return wait_for_worker_threads(running, true);
  }

  void end_primary() noexcept {
    // An accepted quit is followed by terminate_process(), so buffered output is written out here
    // instead of being left to a normal exit.
    if (boundary_.accepted_quit) flush_exit_streams();
    // Dropped while the window still exists, because the handler calls into it.
    termination_signals_.reset();
    if (guard_) {
      try {
        guard_->close();
      } catch (...) {
        // The process is ending; the system releases a guard that failed to close.
      }
    }
  }

  int handle_failure(std::exception_ptr failure) noexcept {
    // Captured before the shutdown on the next line, while crash reporting can still take the
    // exception.
    core::crash::capture_exception(failure);
    core::crash::shutdown(boundary_.quit_coordinator ? boundary_.quit_coordinator->deadline() : std::nullopt);
    core::json::Value record;
    try {
      record = startup_diagnostic(boundary_.stage(), failure);
    } catch (...) {
      // The rest of this method needs some record, so a failure while building the detailed one
      // falls back to a fixed form.
      record = fallback_startup_diagnostic();
    }
    const std::optional<std::filesystem::path> saved = persist_startup_diagnostic(record);
    // After an accepted quit the user has already left: the record stays,
    // no box is shown, and the process ends with the failure's code.
    if (window_ && window_->quit_coordinator()) {
      // Makes end_primary() flush the output streams before the process is terminated.
      boundary_.accepted_quit = true;
      end_primary();
      terminate_process(1);
    }
    try {
      // The code shown to the user is the one in the saved record; a record without it shows
      // "unavailable".
      const std::string code = record.value("diagnostic_code", std::string("unavailable"));
      show_startup_failure(boundary_, startup_failure_message(boundary_.stage(), code, saved), components_.boxes.get());
    } catch (...) {
      // The failure is already recorded; failing to show it changes nothing.
    }
    end_primary();
    return 1;
  }

  std::vector<std::string> arguments_;
  // Members are destroyed in reverse order of declaration, so each one may rely on those above it.
  // Keep this order when adding a member.
  LauncherComponents components_;
  StartupBoundary boundary_;
  bool background_ = false;
  bool secondary_ = false;
  // Above owned_app_, so the argument strings outlive the application that points into them.
  std::unique_ptr<ToolkitArguments> toolkit_arguments_;
  // Null when the application object already existed; boundary_.qt_app is the pointer to use in
  // either case.
  std::unique_ptr<QApplication> owned_app_;
  RecoveryEventSink recovery_events_;
  std::unique_ptr<SingleInstanceGuard> guard_;
  // Empty until the configuration stage; code that dereferences it must run after that stage.
  std::optional<core::AppConfig> config_;
  core::Policy policy_;
  QIcon icon_;
  std::shared_ptr<security::KeyVault> vault_;
  // Below vault_, so the launcher drops its store before the vault the store was opened over.
  std::shared_ptr<storage::MeetingStore> store_;
  std::unique_ptr<DesktopWindow> window_;
  std::unique_ptr<TerminationSignals> termination_signals_;
  std::shared_ptr<custody::CustodyStartupLifecycle> custody_lifecycle_;
  // Last: gone before the application object it posts to.
  std::unique_ptr<CustodyStartupStage> custody_;
};

}  // namespace

// The vault arrives by reference, not as a shared owner, so the caller has to keep it alive for as
// long as the store needs it.
std::shared_ptr<storage::MeetingStore> open_default_store(security::KeyVault& vault,
                                                          const std::filesystem::path& data_dir) {
  return std::make_shared<storage::EncryptedMeetingStore>(vault, data_dir);
}

int run(const std::vector<std::string>& arguments, LauncherComponents components) {
  // The launcher lives on this stack frame, so on a normal return the window, store, vault and
  // application are torn down before the caller gets the code.
  DesktopLauncher launcher(arguments, std::move(components));
  return launcher.run();
}

int desktop_main(const std::vector<std::string>& arguments, WindowFactory window, WindowFactory self_check_window) {
  // Checked on the raw arguments before any component is set up, so the self-check never enters
  // the start-up stages.
  if (is_frozen_smoke_run(arguments)) return run_self_check(self_check_window);
  LauncherComponents components;
  // Only the window is supplied; the null vault, store, theme and boxes take their defaults inside
  // the launcher.
  components.window = std::move(window);
  return run(arguments, std::move(components));
}

}  // namespace elvarin::app
