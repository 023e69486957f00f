// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "ui/window/main_window.h"

#include <QApplication>
#include <QCloseEvent>
#include <QEvent>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QShowEvent>
#include <QStackedWidget>
#include <QSystemTrayIcon>
#include <QThread>
#include <QTimer>
#include <QVBoxLayout>
#include <any>
#include <chrono>
#include <exception>
#include <stdexcept>
#include <utility>

#include "api/client/elvarin_client.h"
#include "api/routes/account_client_pipeline.h"
#include "api/routes/auth_routes.h"
#include "api/routes/content_client.h"
#include "api/session/device_credential.h"
#include "api/session/keyring_token_store.h"
#include "app/quit/quit_actions.h"
#include "app/session_lock/session_lock_source_factory.h"
#include "app/tray/app_icons.h"
#include "app/tray/system_tray.h"
#include "audio/journal/recording_journal_manager.h"
#include "audio/journal/recovery_entry.h"
#include "core/config/account_transitions.h"
#include "core/copy/copy.h"
#include "core/crash/crash_gate.h"
#include "core/json/json.h"
#include "custody/custody_presentation.h"
#include "custody/custody_startup_lifecycle.h"
#include "custody/custody_store.h"
#include "custody/custody_vocabulary.h"
#include "custody/spare_key_service.h"
#include "net/curl_transport.h"
#include "pipeline/detection_debouncer.h"
#include "pipeline/meeting_candidate.h"
#include "sealing/content_mode_provider.h"
#include "sealing/first_run_copy.h"
#include "sealing/sealing_repair_owner.h"
#include "sealing_vocabulary/transport_authority.h"
#include "security/key_vault_error.h"
#include "security/policy_persistence_marker.h"
#include "ui/dialogs/ask_dialog.h"
#include "ui/dialogs/reauth_coordinator.h"
#include "ui/dialogs/share_export_dialog.h"
#include "ui/history/history_view.h"
#include "ui/meeting/meeting_page.h"
#include "ui/note_style/create_note_style_view.h"
#include "ui/record/record_page.h"
#include "ui/record/recording_overlay.h"
#include "ui/settings/settings_view.h"
#include "ui/window/account/account_cleanup_runner.h"
#include "ui/window/meeting_edits/meeting_edits_controller.h"
#include "ui/window/processing/processing_controller.h"
#include "ui/window/protection/access_gate.h"
#include "ui/window/protection/access_page.h"
#include "ui/window/protection/content_mode_refresh.h"
#include "ui/window/protection/custody_sealing_services.h"
#include "ui/window/protection/key_status_refresh.h"
#include "ui/window/protection/restoration_host.h"
#include "ui/window/recording/live_caption_controller.h"
#include "ui/window/recording/recording_controller.h"
#include "ui/window/recording/recording_recovery_controller.h"
#include "ui/window/shell/ask_providers.h"
#include "ui/window/shell/sensitive_dialogs.h"
#include "ui/window/shell/sidebar.h"
#include "ui/window/sign_in/sign_in_controller.h"
#include "ui/window/sign_in/sign_in_host.h"
#include "ui/window/sign_in/sign_in_prompts.h"
#include "ui/window/sync/sync_controller.h"
#include "ui/window/sync/sync_host.h"
#include "ui_kit/capture_check.h"
#include "ui_kit/contrast_watch.h"
#include "ui_kit/mutation_queue.h"
#include "ui_kit/theme_runtime.h"
#include "ui_kit/widgets/empty_state.h"
#include "ui_kit/widgets/record_button.h"
#include "ui_kit/widgets/speaker_avatar.h"
#include "ui_kit/widgets/text.h"
#include "ui_kit/widgets/toast.h"
#include "window_logic/account_scrub.h"
#include "window_logic/local_account_data.h"
#include "window_logic/platform_names.h"
#include "window_logic/session_surfaces.h"

namespace elvarin::ui {
namespace {

using std::chrono::milliseconds;

constexpr std::array<Sidebar::Entry, 4> kEntries = {{
    {"Take Notes", "pen", MainWindow::kPageRecord},
    {"All Meetings", "text_bullet_list_square", MainWindow::kPageHistory},
    {"Create Note Style", "sparkle", MainWindow::kPageNoteStyle},
    {"Settings", "settings", MainWindow::kPageSettings},
}};

// The protection banner's two texts and whether its retry may be offered.
sealing::CopySurface protection_banner_surface() {
  return sealing::copy_surface(
      {"custody.firstrun.protection_failed.body", "custody.firstrun.protection_failed.retry.action"});
}

}  // namespace

// The window's side of the account-boundary scrub: each surface the window
// owns, in the order window_logic fixes.
class MainWindow::ScrubHooks final : public window_logic::AccountScrubHooks {
 public:
  explicit ScrubHooks(MainWindow& window) : window_(window) {}

  std::optional<std::string> backup_ack_account_id() const override {
    if (window_.backup_ack_account_id_) return window_.backup_ack_account_id_;
    return window_.custody_services_bound_account();
  }
  void forget_transport_authorities() override { window_.forget_transport_authorities(); }
  void revoke_sensitive_dialogs() override { window_.revoke_sensitive_dialogs(); }
  void raise_protection_generation() override { ++window_.protection_generation_; }
  void cancel_sealing_repair_owners() override { window_.sealing_repair_owners_->cancel_all(); }
  void clear_key_status_readings() override { window_.clear_key_status_for_boundary(); }
  void release_custody_reconciliation() override { window_.gates_->release_custody_reconciliation(); }
  void forget_custody_restore_state() override {
    window_.forget_custody_restore_builder();
    window_.gates_->scrub_custody_restore();
  }
  void clear_protection_page() override {
    window_.gates_->clear_protection_content();
    if (window_.protection_banner_) window_.protection_banner_->hide();
  }
  void discard_processing_results() override {
    if (window_.processing_) window_.processing_->park_unbound_entries();
    if (window_.record_page_) window_.record_page_->scrub_error_card();
    if (window_.meeting_page_) window_.meeting_page_->clear_meeting();
    // The previous account's captions leave the preview and the dialog too.
    if (window_.live_) window_.live_->clear_live_content_for_boundary();
    window_.show_page(kPageRecord);
  }
  void reset_history_search() override {
    window_.history_closed_reads_.clear();
    if (window_.history_view_) window_.history_view_->reset_search();
  }
  void clear_meeting_title() override {
    if (window_.meeting_page_) window_.meeting_page_->show_title({});
  }
  // A queued or running erasure keeps the clean-up pending; the sign-out
  // reads the same answer again.
  void clear_backup_ack(const std::string& account_id) override {
    (void)window_.gates_->clear_backup_ack(account_id, false);
  }
  void clear_views_account_content() override {
    Q_EMIT window_.account_content_cleared();
    if (window_.settings_view_) window_.settings_view_->clear_account_content();
    if (window_.note_style_view_) window_.note_style_view_->clear_account_content();
    window_.meeting_edits_->clear_account_content();
  }

 private:
  MainWindow& window_;
};

// What the Settings page asks of the window.
class MainWindow::SettingsBridge final : public settings::SettingsHooks {
 public:
  explicit SettingsBridge(MainWindow& window) : window_(window) {}

  std::shared_ptr<api::ElvarinClient> ensure_client() override { return window_.ensure_client(); }
  void drop_client() override { window_.set_client(nullptr); }
  std::optional<window_logic::AccountBinding> snapshot_account_binding() override {
    return window_.snapshot_account_binding();
  }
  bool worker_binding_is_current(const std::string& account_id, const std::string& service_url) override {
    return window_.worker_binding_is_current(account_id, service_url);
  }
  std::shared_ptr<window_logic::AccountFence> account_fence() override { return window_.fence_; }
  bool account_boundary_busy() override { return window_.account_boundary_busy(true); }
  bool show_login_dialog() override { return window_.show_login_dialog(); }
  bool do_sign_out() override { return window_.sign_out(); }
  void delete_all_meetings() override { window_.delete_all_meetings(); }
  void delete_account() override { window_.delete_account(); }
  void start_sync(bool show_confirmation) override { window_.start_sync(show_confirmation); }
  void set_meeting_detection_enabled(bool enabled) override { window_.set_meeting_detection_enabled(enabled); }
  void apply_app_icon_preference() override { window_.apply_app_icon_preference(); }
  // Offered in every build: a development build's check says where updates run.
  bool can_check_for_updates() override { return window_.update_ != nullptr; }
  void start_update_check(bool manual) override {
    if (window_.update_) window_.update_->start_update_check(manual);
  }
  // The page is built on its first open.
  bool can_open_custody_status() override { return window_.gates_->custody_status_available(); }
  void open_custody_status() override { window_.gates_->open_custody_status(); }
  // The reading changes whenever the account, its e-mail or the page's
  // account content does.
  QWidget* make_approve_device_entry(QPushButton* button, QWidget* card,
                                     std::function<settings::ApproveDeviceAccount()> account) override {
    return window_.gates_->make_settings_approve_entry(button, card, [account = std::move(account)] {
      const settings::ApproveDeviceAccount reading = account();
      return reading.cache_owner_id.value_or("") + '\x1f' + reading.auth_email.value_or("") + '\x1f' +
             std::to_string(reading.account_content_epoch);
    });
  }
  void request_approve_device() override { window_.gates_->request_settings_approve(); }
  void invalidate_approve_device() override { window_.gates_->invalidate_settings_approve(); }
  void stop_crash_reporting() override { core::crash::stop_for_session(); }

 private:
  MainWindow& window_;
};

// What a sign-in asks of the window.
class MainWindow::SignInBridge final : public SignInHost {
  static inline const QString kSigningIn = QStringLiteral("Signing In\u2026");

 public:
  explicit SignInBridge(MainWindow& window) : window_(window) {}

  core::AppConfig& config() override { return window_.config_; }
  // A write and fsync can take long: they run on the clean-up's worker.
  bool save_config(const core::AppConfig& record) override {
    window_.cache_owner_view_->publish(record.cache_owner_id);
    bool written = false;
    window_.account_cleanup_->run(kSigningIn, [save = window_.save_later(record), &written] { written = save(); });
    return written;
  }
  // The pair is stored by now: the worker reads it after the save, so the
  // window's first looks at the session are answered.
  bool save_binding(const core::AppConfig& record) override {
    session_after_.reset();
    window_.cache_owner_view_->publish(record.cache_owner_id);
    std::optional<StoredSessionRead> read;
    bool written = false;
    window_.account_cleanup_->run(kSigningIn,
                                  [save = window_.save_later(record), vault = window_.vault_, &read, &written] {
                                    written = save();
                                    if (!vault) return;
                                    try {
                                      api::KeyringTokenStore tokens(vault);
                                      read = take_session_read(tokens);
                                    } catch (...) {
                                    }
                                  });
    session_after_ = read;
    return written;
  }
  void end_session(const std::shared_ptr<api::ElvarinClient>& client) override {
    window_.account_cleanup_->run(kSigningIn,
                                  [client] { client->coordinator()->clear_session(*client->token_store()); });
  }
  std::shared_ptr<security::KeyVault> credential_vault() override { return window_.vault_; }
  api::ClientOptions client_options() override { return window_.client_options(); }
  void revoke_sensitive_dialogs() override { window_.revoke_sensitive_dialogs(); }
  void set_cache_boundary_pending(bool pending) override { window_.set_cache_boundary_pending(pending); }
  // The previous account's erasure before the new one binds.
  void wipe_local_content() override { window_.wipe_local_content(QStringLiteral("Switching Accounts\u2026")); }
  // A keyring call can take long: it runs on the clean-up's worker too.
  void delete_device_credential() override {
    if (!window_.vault_) throw core::RuntimeError("No credential vault is available.");
    window_.account_cleanup_->run(QStringLiteral("Switching Accounts\u2026"),
                                  [vault = window_.vault_] { api::DeviceCredentialStore(vault).clear(); });
  }
  // The binding's read stands until the sign-in's toast, its last step; a
  // boundary moved since reads again.
  void install_client(std::shared_ptr<api::ElvarinClient> client) override {
    window_.install_client(std::move(client));
    window_.hold_session_read(std::exchange(session_after_, std::nullopt));
  }
  void forget_transport_authorities() override { window_.forget_transport_authorities(); }
  void sync_auth_state() override { window_.sync_auth_state(); }
  void refresh_access_gate() override { window_.refresh_access_gate(); }
  void reset_key_status() override {
    window_.clear_key_status_for_boundary();
    window_.forget_custody_restore_builder();
    window_.gates_->reset_key_status();
  }
  void release_custody_reconciliation() override { window_.gates_->release_custody_reconciliation(); }
  void start_custody_reconcile() override { window_.gates_->start_custody_reconcile(); }
  void start_content_mode_refresh() override { window_.content_mode_refresh_->start_content_mode_refresh(); }
  void start_sync() override { window_.start_sync(); }
  void offer_recording_recovery_after(std::chrono::milliseconds delay) override {
    QTimer::singleShot(delay, &window_, [window = &window_] {
      if (!window->shutdown_in_progress_) window->offer_recording_recovery();
    });
  }
  // The sign-in's last step: the binding's read stands no longer.
  void show_toast(const std::string& text) override {
    window_.release_session_read();
    window_.show_toast(text);
  }

 private:
  MainWindow& window_;
  std::optional<StoredSessionRead> session_after_;
};

// What the sync controller asks of the window.
class MainWindow::SyncBridge final : public SyncHost {
 public:
  explicit SyncBridge(MainWindow& window) : window_(window) {}

  bool shutdown_in_progress() override { return window_.shutdown_in_progress_; }
  bool update_launch_in_progress() override { return window_.update_ && window_.update_->flow().launch_in_progress(); }
  bool credential_vault_failure_latched() override { return window_.credential_vault_failure_ != nullptr; }
  void capture_credential_vault_failure() override { window_.capture_credential_vault_failure(); }
  bool restore_verifying() override { return window_.gates_->restore_verifying(); }
  bool restore_reservation_blocks() override { return window_.gates_->restore_reservation_blocks(); }
  bool protection_readonly() override { return window_.gates_->protection_mutations_blocked(); }
  bool sealing_refusal_latched() override { return window_.gates_->sealing_refusal_latched(); }
  bool protection_gate_open() override { return window_.gates_->protection_gate_open(); }
  bool device_locked() override { return window_.device_locked(); }
  std::uint64_t protection_generation() override { return window_.protection_generation_; }
  std::shared_ptr<api::ElvarinClient> client_for_worker() override { return window_.client_for_worker(); }
  sealing::SealedV2ReadinessSource sealed_v2_ready() override {
    return [provider = window_.content_mode_] { return provider->sealed_v2_ready(); };
  }
  std::shared_ptr<sealing::ContentModeProvider> content_mode_provider() override { return window_.content_mode_; }
  void sync_auth_state() override { window_.sync_auth_state(); }
  // The pass found the pair still stored: the read that stands holds (a
  // moved boundary still reads again). Otherwise this thread reads.
  void sync_auth_state_after_pass(std::optional<bool> pair_stored) override {
    const bool kept = std::exchange(window_.keep_session_read_, window_.keep_session_read_ || pair_stored == true);
    window_.sync_auth_state();
    window_.keep_session_read_ = kept;
  }
  bool signed_in() override { return window_.authenticated(); }
  void clear_account_content() override { window_.clear_account_content(); }
  void start_content_mode_refresh_retry_only() override {
    window_.content_mode_refresh_->start_content_mode_refresh(true);
  }
  bool content_mode_result_pending() override { return window_.content_mode_refresh_->result_pending(); }
  bool history_showing() override { return window_.current_page() == kPageHistory; }
  void refresh_history() override {
    if (window_.history_view_) window_.history_view_->refresh();
  }
  // The start-up recovery offer found content hidden until this pass.
  void content_released() override {
    if (window_.recovery_ && !window_.shutdown_in_progress_) window_.recovery_->offer_recording_recovery();
  }
  void reload_settings_caches() override {
    if (!window_.settings_view_) return;
    window_.settings_view_->refresh_vocabulary();
    window_.settings_view_->note_style_studio()->refresh_styles_from_cache();
  }
  void show_toast(const std::string& text) override { window_.show_toast(text); }
  void set_record_status_tool_tip(const QString& tool_tip) override {
    if (window_.record_page_) window_.record_page_->status_label()->setToolTip(tool_tip);
  }
  // A pass's own refreshes keep the session read: the pass reads the pair
  // on its thread, and its end (finished or failed) reads it again once.
  void refresh_access_gate(bool sync_failed) override {
    const bool kept = std::exchange(window_.keep_session_read_, true);
    window_.refresh_access_gate(sync_failed);
    window_.keep_session_read_ = kept;
  }
  void show_custody_baseline_failure(const SyncOwner& owner) override {
    window_.gates_->show_custody_baseline_failure(owner.cache_owner_id, owner.protection_generation);
  }
  void configuration_applied() override {
    window_.save_config_quietly();
    window_.publish_config();
  }
  void purge_recording_recovery() override { window_.purge_recording_recovery(); }
  void apply_merged_policy(const core::Policy& policy, bool app_lock_newly_forced) override {
    window_.apply_policy(policy, app_lock_newly_forced);
  }
  void revoke_pairing_for_cleanup() override { window_.gates_->revoke_pairing_for_cleanup(); }

 private:
  MainWindow& window_;
};

MainWindow::MainWindow(app::WindowContext& context, MainWindowOptions options)
    : QMainWindow(nullptr),
      config_(context.config),
      vault_(context.vault),
      store_(context.store),
      policy_(context.policy),
      platform_(options.platform),
      save_config_(options.save_config ? std::move(options.save_config)
                                       : [](const core::AppConfig& config) { config.save(); }),
      gates_(std::move(options.gates)),
      pages_(std::move(options.pages)),
      timer_factory_(options.timers ? std::move(options.timers) : qt_timer_factory()),
      reauthentication_factory_(std::move(options.reauthentication)),
      transport_(options.transport ? std::move(options.transport)
                                   : api::TransportFactory([] { return std::make_unique<net::CurlTransport>(); })),
      on_first_shown_(options.on_first_shown ? std::move(options.on_first_shown) : context.on_first_shown),
      reconciled_custody_store_(context.reconciled_custody_store),
      custody_store_opener_(std::move(options.custody_store_opener)),
      settings_prompts_(std::move(options.settings_prompts)),
      run_two_factor_dialog_(std::move(options.run_two_factor_dialog)),
      run_step_up_(std::move(options.run_step_up)) {
  // A save called here takes its place as it is called. On another thread it
  // is the sync's erasure saving a clean-up worker's copy, at the place lent
  // to the worker; a sync pass saves through save_pass_config below.
  save_order_ = std::make_shared<ConfigSaveOrder>(std::move(save_config_));
  save_config_ = [order = save_order_, gui = QThread::currentThread()](const core::AppConfig& record) {
    if (QThread::currentThread() == gui) {
      (void)order->save(order->take_place(), record);
    } else {
      (void)order->save_on_worker(record);
    }
  };
  if (!gates_) throw std::invalid_argument("The window needs a protection gate");
  if (!options.owner_verifier) throw std::invalid_argument("The window needs an owner verifier");
  // The fence first: everything below may take a binding.
  fence_ = std::make_shared<window_logic::AccountFence>(config_, true);

  // The journal manager with the organisation's retention; expired journals
  // go on a worker so the first page never waits for the disk.
  if (vault_ && !config_.data_dir.empty()) {
    audio::JournalManagerOptions journal_options;
    const core::json::Value days = config_.organization_transcript_retention_days
                                       ? core::json::Value(*config_.organization_transcript_retention_days)
                                       : core::json::Value(nullptr);
    journal_options.retention_seconds = audio::recording_retention_seconds(days);
    journal_manager_ = std::make_shared<audio::RecordingJournalManager>(config_.data_dir, *vault_, journal_options);
    build_recording_recovery(options.recovery_prompts);
    purge_recording_recovery();
  }

  sync_bridge_ = std::make_unique<SyncBridge>(*this);
  {
    SyncServices services;
    services.config = &config_;
    services.fence = fence_;
    services.vault = vault_;
    services.store = store_;
    services.journals = journal_manager_;
    services.transport = transport_;
    services.save_config = save_config_;
    // Outside the order, merged over the window's last placed save.
    services.save_pass_config = [order = save_order_](const ConfigSaveOrder::Merge& merge) {
      order->save_merged(merge);
    };
    services.pass_saves_ended = [order = save_order_] { order->merged_saves_ended(); };
    // Read on the pass thread: both are made below and live as long as the window.
    services.authority = [this](std::uint64_t boundary) {
      return sealing::transport_authority([this] { return content_mode_->transport_facts(); }, boundary,
                                          *transport_registry_);
    };
    sync_ = new SyncController(*sync_bridge_, std::move(services), this);
    // A recording kept while the service could not be reached is offered
    // again once a pass gets through.
    connect(sync_, &SyncController::pass_released, this, [this, failing = std::make_shared<bool>(false)] {
      const bool failed_now = sync_->last_sync_failure().has_value();
      if (*failing && !failed_now && recovery_ && !shutdown_in_progress_) {
        recovery_->refresh_recovery_entries();
        recovery_->offer_recording_recovery();
      }
      *failing = failed_now;
    });
  }
  account_cleanup_ = new AccountCleanupRunner(this);
  // An organisation policy received but not yet saved hides content.
  sync_->initialize_policy_persistence_gate();
  build_processing();

  export_allowed_->store(policy_.export_allowed());
  owner_verifier_ = options.owner_verifier;
  build_access_gate(std::move(options.owner_verifier));

  probe_unowned_data();
  probe_stored_session();
  capture_credential_vault_failure();

  meeting_scanner_ = std::move(options.meeting_scanner);
  meeting_debouncer_ = std::make_unique<pipeline::DetectionDebouncer>(2, 3);
  meeting_detection_available_ =
      platform_ == WindowPlatform::kWindows || platform_ == WindowPlatform::kMacOS || meeting_scanner_ != nullptr;

  setWindowTitle(QStringLiteral("Elvarin"));
  resize(1240, 780);
  setMinimumSize(960, 620);
  if (!context.icon.isNull()) setWindowIcon(context.icon);

  transport_registry_ = std::make_unique<sealing::TransportAuthorityRegistry>();
  // Weak: the client's authority holds the provider, whose observer holds
  // this; a strong slot would close the cycle and keep all of them alive.
  transport_confirmation_ = std::make_shared<TransportConfirmation>(
      *transport_registry_, [weak = std::weak_ptr<ClientSlot>(client_slot_)]() -> std::shared_ptr<api::ElvarinClient> {
        const std::shared_ptr<ClientSlot> slot = weak.lock();
        if (!slot) return nullptr;
        std::lock_guard lock(slot->mutex);
        return slot->client;
      });
  if (options.content_mode_provider) {
    content_mode_ = std::move(options.content_mode_provider);
  } else {
    sealing::ContentModeProviderOptions provider;
    // Called on the provider's workers too, so never config_ itself.
    publish_cache_owner();
    provider.account_provider = [view = cache_owner_view_] { return view->read(); };
    // A withdrawn confirmation revokes the window's plaintext transport for that account.
    provider.transport_confirmation_observer = [confirmation = transport_confirmation_](
                                                   const std::optional<std::string>& account_id, bool confirmed) {
      confirmation->revoke_transport_confirmation(account_id, confirmed);
    };
    content_mode_ = std::make_shared<sealing::ContentModeProvider>(std::move(provider));
  }
  sealing_repair_owners_ = std::make_shared<sealing::SealingRepairOwners>();
  build_content_mode_refresh();
  build_protection_hosts(std::move(options.protection_hosts));
  {
    sync::ComposeSeams seams;
    seams.custody = custody_records();
    sync_->set_compose_seams(std::move(seams));
  }
  build_custody_lifecycle(context.custody_lifecycle);
  gates_->attach(*this);
  mutation_queue_ = new MutationQueue(this);
  dialogs_ = new SensitiveDialogs(this);
  if (!settings_prompts_) settings_prompts_ = settings::make_widget_prompts();
  sign_in_bridge_ = std::make_unique<SignInBridge>(*this);
  {
    SignInController::Options sign_in_options;
    if (options.sign_in_prompts) sign_in_options.prompts = options.sign_in_prompts();
    sign_in_ = new SignInController(this, *sign_in_bridge_, std::move(sign_in_options));
  }

  build_meeting_edits();
  build_update(options);
  build_ui();
  start_session_lock(options);
  if (qApp) connect(qApp, &QGuiApplication::applicationStateChanged, this, &MainWindow::on_application_state_changed);
  capture_credential_vault_failure();
  capture_checks_ = std::move(options.capture_checks);
  wire_quit(context, options.quit);

  const bool tray_available = options.tray_available.value_or(QSystemTrayIcon::isSystemTrayAvailable());
  tray_ = std::make_unique<app::SystemTray>(
      app::SystemTray::Actions{[this] { show_main_window(); }, [this] { toggle_capture(); },
                               [this] { quit_->quit_from_tray(); }},
      app::tray_icon(config_.app_icon, config_.theme, std::nullopt), tray_available);

  // Start-up's apply_theme already follows the desktop's scheme; contrast is the window's.
  contrast_watch_ = watch_contrast(this);

  build_timers();
  build_live_captions(options.live_activity_clock);
  build_recording_controller(std::move(options.make_capturer));
  build_recording_overlay();
  build_meeting_detection(options.call_prompt);
  sync_auth_state();
  refresh_access_gate();
  content_mode_refresh_->start_content_mode_refresh();
  gates_->start_custody_reconcile();
  built_ = true;
}

MainWindow::~MainWindow() {
  // Hidden while the gates still answer: a page that hears its hide asks
  // them, and QWidget's own destructor would hide it after they are gone.
  hide();
  // First: the protection screens' and flights' workers read the services
  // and hosts destroyed below.
  Q_EMIT words_shutdown();
  gates_->detach();
  delete recording_overlay_;
  for (auto& [name, timer] : timers_) timer->stop();
  if (session_lock_source_) session_lock_source_->stop();
  if (sealing_repair_owners_) sealing_repair_owners_->cancel_all();
  if (contrast_watch_) contrast_watch_->dispose();
}

// Account data that no recorded owner explains is cleaned before any page
// can show it; the flag holds in memory even when it cannot be saved.
void MainWindow::probe_unowned_data() {
  if (config_.cache_owner_id) return;
  bool present = true;
  try {
    present = store_ ? window_logic::local_account_data_present(config_, *store_) : true;
  } catch (...) {
    present = true;
  }
  if (!present) return;
  core::mark_cache_cleanup_pending(config_);
  try {
    save_config_(config_);
  } catch (const std::exception&) {
    // The access gate still hides content: the flag is set in memory.
  }
}

// A stored session without a recorded owner keeps content hidden until the
// account is verified; a failing read counts as one exactly then.
void MainWindow::probe_stored_session() {
  bool stored = false;
  if (vault_) {
    try {
      // The window's one read of the pair while it is built: ensure_client
      // and the first page answer from it.
      api::KeyringTokenStore tokens(vault_);
      stored_session_ = read_stored_session(tokens);
      stored = stored_session_->stored;
    } catch (...) {
      stored = !config_.cache_owner_id.has_value();
    }
  }
  fence_->set_cache_boundary_pending(core::cache_boundary_pending(config_) ||
                                     core::unbound_session_requires_verification(config_, stored));
}

QWidget* MainWindow::build_page(const WindowPages::Builder& builder, const char* name) {
  if (builder) {
    if (QWidget* page = builder(*this)) return page;
  }
  auto* page = new EmptyState("document", QString::fromUtf8(name), QString());
  page->setObjectName(QStringLiteral("Page"));
  page->setAccessibleName(QString::fromUtf8(name));
  return page;
}

namespace {
constexpr const char* kUnbuiltPage = "elvarinUnbuiltPage";
}  // namespace

QWidget* MainWindow::unbuilt_page(const char* name) {
  auto* page = new QWidget;
  page->setObjectName(QStringLiteral("Page"));
  page->setAccessibleName(QString::fromUtf8(name));
  page->setProperty(kUnbuiltPage, true);
  return page;
}

bool MainWindow::page_built(int index) const {
  return stack_ && index >= 0 && index < stack_->count() && !stack_->widget(index)->property(kUnbuiltPage).toBool();
}

QWidget* MainWindow::ensure_page(int index) {
  if (!stack_ || index < 0 || index >= stack_->count()) return nullptr;
  QWidget* slot = stack_->widget(index);
  if (!slot->property(kUnbuiltPage).toBool()) return slot;
  QWidget* page = nullptr;
  switch (index) {
    case kPageHistory:
      page = build_history_view();
      break;
    case kPageSettings:
      page = build_settings_view();
      break;
    case kPageMeeting:
      page = build_meeting_page();
      break;
    case kPageNoteStyle:
      page = build_note_style_view();
      break;
    default:
      return slot;
  }
  // In the placeholder's place: the current page stays current.
  stack_->insertWidget(index, page);
  stack_->removeWidget(slot);
  delete slot;
  page_built_now(index);
  return page;
}

void MainWindow::page_built_now(int index) {
  switch (index) {
    case kPageHistory:
      if (!history_view_) return;
      history_view_->set_access_allowed(history_access_allowed_);
      history_view_->set_active_meeting_ids(processing_ ? processing_->active_meeting_ids() : std::set<std::string>{});
      if (shutdown_in_progress_) history_view_->shutdown();
      break;
    case kPageMeeting:
      if (meeting_page_) meeting_page_->set_export_allowed(policy_.export_allowed());
      break;
    default:
      break;
  }
}

history::HistoryView* MainWindow::history_view() {
  ensure_page(kPageHistory);
  return history_view_;
}

settings::SettingsView* MainWindow::settings_view() {
  ensure_page(kPageSettings);
  return settings_view_;
}

meeting::MeetingPage* MainWindow::meeting_page() {
  ensure_page(kPageMeeting);
  return meeting_page_;
}

note_style::CreateNoteStyleView* MainWindow::note_style_view() {
  ensure_page(kPageNoteStyle);
  return note_style_view_;
}

void MainWindow::set_history_access_allowed(bool allowed) {
  history_access_allowed_ = allowed;
  if (history_view_) history_view_->set_access_allowed(allowed);
}

void MainWindow::build_ui() {
  auto* central = new QWidget(this);
  auto* row = new QHBoxLayout(central);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(0);
  sidebar_ = new Sidebar(
      kEntries, app::application_icon(config_.app_icon), [this](int page) { show_page(page); }, central);
  row->addWidget(sidebar_);
  sidebar_->account_email->installEventFilter(this);

  stack_ = new QStackedWidget(central);
  stack_->addWidget(pages_.record ? build_page(pages_.record, "Take Notes") : build_record_page());
  // The views wait for their first show, so the first page waits for none.
  stack_->addWidget(pages_.history ? build_page(pages_.history, "All Meetings") : unbuilt_page("All Meetings"));
  stack_->addWidget(pages_.settings ? build_page(pages_.settings, "Settings") : unbuilt_page("Settings"));
  stack_->addWidget(pages_.meeting ? build_page(pages_.meeting, "Meeting") : unbuilt_page("Meeting"));
  access_page_ = new AccessPage([this] { access_gate_->attempt_content_unlock(); },
                                [this] { access_gate_->sign_out_from_gate(); }, stack_);
  access_gate_->set_page(access_page_);
  stack_->addWidget(access_page_);
  stack_->addWidget(pages_.note_style ? build_page(pages_.note_style, "Create Note Style")
                                      : unbuilt_page("Create Note Style"));

  auto* content = new QWidget(central);
  auto* column = new QVBoxLayout(content);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  {
    const sealing::CopySurface surface = protection_banner_surface();
    QStringList lines;
    for (const std::string& text : surface.texts) lines << QString::fromStdString(text);
    protection_banner_ = new QPushButton(lines.join(QLatin1Char('\n')), content);
    protection_banner_->setEnabled(surface.action_enabled);
  }
  protection_banner_->setObjectName(QStringLiteral("ProtectionBanner"));
  connect(protection_banner_, &QPushButton::clicked, this, [this] { gates_->protection_retry(); });
  protection_banner_->hide();
  pending_pairing_banner_ = new QWidget(content);
  pending_pairing_banner_->setObjectName(QStringLiteral("PendingPairingBanner"));
  pending_pairing_banner_->hide();
  column->addWidget(protection_banner_);
  column->addWidget(pending_pairing_banner_);
  column->addWidget(stack_, 1);
  row->addWidget(content, 1);

  setCentralWidget(central);
  // The stored session's client first: the gates decide the first page
  // for its account.
  (void)ensure_client();
  show_page(kPageRecord);
}

QWidget* MainWindow::build_record_page() {
  RecordPageHooks hooks;
  hooks.show_settings_page = [this] { show_page(kPageSettings); };
  hooks.start_sign_in = [this] { start_sign_in_from_record_page(); };
  hooks.window_binding = [this] { return snapshot_account_binding(); };
  // View Plans reveals the Settings page's plan card; read at each call, so
  // a page stack without the Settings view answers none. Asking for the
  // view or its card builds the page.
  hooks.settings_view = [this]() -> QWidget* { return settings_view(); };
  hooks.settings_scroll = [this]() -> QScrollArea* { return settings_view_ ? settings_view_->scroll_area() : nullptr; };
  hooks.plan_card = [this]() -> QWidget* { return settings_view() ? settings_view_->plan_usage() : nullptr; };
  hooks.plan_loading = [this] { return settings_view_ && settings_view_->plan_usage()->loading(); };
  hooks.plan_has_billing = [this] { return settings_view_ && settings_view_->plan_usage()->billing().has_value(); };
  hooks.refresh_plan = [this] {
    if (settings_view_) settings_view_->plan_usage()->refresh();
  };
  hooks.plan_binding = [this]() -> std::optional<settings_logic::CardBinding> {
    return settings_view_ ? settings_view_->plan_usage()->account_binding() : std::nullopt;
  };
  provide_record_recovery_hooks(hooks);
  hooks.show_live_transcript = [this] { show_live_transcript(); };
  hooks.toggle_capture = [this] { toggle_capture(); };
  // Asked while the page is built, before the recording road exists.
  hooks.is_mic_only_capture = [this] {
    if (recording_controller_) return recording_controller_->is_mic_only_capture();
    return platform_ != WindowPlatform::kWindows && platform_ != WindowPlatform::kMacOS;
  };
  record_page_ = new RecordPage(std::move(hooks));
  return record_page_;
}

QWidget* MainWindow::build_history_view() {
  history::HistoryProviders providers;
  providers.account_fence = fence_;
  providers.client = [this] { return client_.get(); };
  providers.read_only = [this] { return gates_->protection_mutations_blocked(); };
  providers.acceptance_context = [this] { return history_load_context(); };
  providers.content_mode = [provider = content_mode_] {
    const sealing::ContentModeAnswer answer = provider->answer();
    return history_logic::ContentModeReply{answer.account_id, answer.mode};
  };
  providers.cache_owner = [this] { return config_.cache_owner_id; };
  providers.dispatch_custody_restore = [this](const std::string& account_id) {
    gates_->dispatch_custody_restore(account_id);
  };
  providers.sealed_observer = [provider = content_mode_](const std::string& account_id) {
    provider->observe_content_sealed(account_id);
  };
  providers.cloud_pass_gate = [provider = content_mode_](const std::string& account_id) {
    return provider->authoritative_read_settled(account_id);
  };
  providers.transport_authority = [this] {
    return history_transport_authority().value_or(sealing::FieldAuthority::UNRESOLVED);
  };
  providers.folder_receipt_guard = [this](std::shared_ptr<const window_logic::CredentialBoundarySource> client,
                                          const std::string& account_id) {
    return folder_receipt_guard(std::move(client), account_id);
  };
  provide_history_recovery(providers);
  history_view_ = new history::HistoryView(store_, std::move(providers));
  // Before its signals are connected: the upgrade notice of a read that
  // closed while the page was not built was shown when it came.
  for (const auto& [account_id, upgrade] : std::exchange(history_closed_reads_, {}))
    history_view_->notify_authoritative_read_closed(account_id, upgrade);
  connect_history_recovery();
  connect(history_view_, &history::HistoryView::sync_requested, this, [this] { start_sync(); });
  connect(history_view_, &history::HistoryView::ask_requested, this, [this] { show_ask_dialog("all", std::nullopt); });
  connect(history_view_, &history::HistoryView::meeting_opened, this,
          [this](const core::Meeting& meeting) { open_meeting(meeting); });
  connect(history_view_, &history::HistoryView::session_invalidated, this, [this] { sync_auth_state(); });
  connect(history_view_, &history::HistoryView::store_access_failed, this, [this] { history_store_access_failed(); });
  connect(history_view_, &history::HistoryView::upgrade_required, this, [this] { history_upgrade_required(); });
  connect(history_view_, &history::HistoryView::notice, this,
          [this](const QString& text) { Toast::show_message(this, text, Toast::kNoticeDurationMs); });
  return history_view_;
}

QWidget* MainWindow::build_settings_view() {
  settings_bridge_ = std::make_unique<SettingsBridge>(*this);
  settings::SettingsViewPorts ports;
  ports.prompts = settings_prompts_.get();
  ports.app_icon = [](const std::string& preference) { return app::application_icon(preference).pixmap(48, 48); };
  ports.run_two_factor_dialog = run_two_factor_dialog_;
  ports.run_step_up = run_step_up_;
  ports.save_config = save_config_;
  settings_view_ = new settings::SettingsView(config_, *settings_bridge_, std::move(ports), nullptr, policy_);
  return settings_view_;
}

QWidget* MainWindow::build_note_style_view() {
  note_style::CreateNoteStyleHooks hooks;
  hooks.ensure_client = [this] { return ensure_client().get(); };
  hooks.account_data_lock = &fence_->lock();
  hooks.snapshot_account_binding = [this]() -> std::optional<note_style::AccountBinding> {
    const std::optional<window_logic::AccountBinding> binding = snapshot_account_binding();
    if (!binding) return std::nullopt;
    return note_style::AccountBinding{binding->account_id, binding->service_url};
  };
  hooks.worker_binding_is_current = [this](const note_style::AccountBinding& binding) {
    return worker_binding_is_current(binding.account_id, binding.service_url);
  };
  hooks.cache_owner_id = [slot = config_slot_] {
    std::lock_guard lock(slot->mutex);
    return slot->config.cache_owner_id;
  };
  hooks.protection_generation = [this] { return static_cast<std::int64_t>(protection_generation_.load()); };
  hooks.read_only_provider = [this] { return gates_->protection_mutations_blocked(); };
  // Only an account known to be plaintext hides the on-device disclosure.
  hooks.protected_provider = [provider = content_mode_] {
    return provider->answer().mode != sealing::ContentMode::PLAINTEXT;
  };
  note_style_admission_ = std::make_shared<note_style::NoteStyleAdmission>();
  hooks.admission = note_style_admission_;
  hooks.admission_refresh = [this] { refresh_note_style_admission(); };
  note_style_view_ = new note_style::CreateNoteStyleView(std::move(hooks));
  refresh_note_style_admission();
  // A style saved here: the Studio refreshes quietly, then the meeting
  // page's picker follows (through the meeting edits' host).
  connect(note_style_view_, &note_style::CreateNoteStyleView::style_saved, this,
          [this](const QString& style_id) { meeting_edits_->on_note_style_saved(style_id.toStdString()); });
  return note_style_view_;
}

void MainWindow::refresh_note_style_admission() {
  if (!note_style_admission_) return;
  std::optional<std::string> owner;
  {
    std::lock_guard lock(config_slot_->mutex);
    owner = config_slot_->config.cache_owner_id;
  }
  note_style_admission_->update(!gates_->protection_mutations_blocked(),
                                {std::move(owner), static_cast<std::int64_t>(protection_generation_.load())});
  if (note_style_view_) note_style_view_->admission_changed();
}

QWidget* MainWindow::build_meeting_page() {
  meeting::MeetingPageHooks hooks;
  hooks.show_history = [this] { show_page(kPageHistory); };
  hooks.protection_mutations_blocked = [this] { return gates_->protection_mutations_blocked(); };
  hooks.content_blocked = [this] { return content_blocked(); };
  hooks.export_meeting = [this] { show_export_dialog(); };
  hooks.meeting_processing = [this](const std::string& id) {
    return processing_ && processing_->entries().contains(id);
  };
  hooks.ask_meeting = [this] {
    if (meeting_page_ && meeting_page_->current_meeting())
      show_ask_dialog("meeting", meeting_page_->current_meeting()->id);
  };
  wire_meeting_edits(hooks);
  meeting_page_ = new meeting::MeetingPage(std::move(hooks));
  return meeting_page_;
}

void MainWindow::open_meeting(const core::Meeting& meeting) {
  if (!meeting_page()) return;
  meeting_page_->show_meeting(meeting);
  meeting_page_->set_export_allowed(policy_.export_allowed());
  meeting_edits_->meeting_opened();
  show_page(kPageMeeting);
}

void MainWindow::revoke_sensitive_dialogs() {
  publish_config();
  dialogs_->revoke_all();
}

// Signed out there is no account and so nothing sealed to withhold; a
// signed-in account's mode goes through as it is, absent included.
std::optional<sealing::ContentMode> MainWindow::dialog_content_mode() const {
  const sealing::ContentModeAnswer answer = content_mode_->answer();
  if (!answer.mode && !answer.account_id) return sealing::ContentMode::PLAINTEXT;
  return answer.mode;
}

void MainWindow::show_export_dialog() {
  core::Meeting* meeting = meeting_page_ ? meeting_page_->current_meeting() : nullptr;
  if (meeting == nullptr || !policy_.export_allowed() || content_blocked()) return;
  ExportDialogHooks hooks;
  hooks.client_provider = [this] { return ensure_client().get(); };
  hooks.on_session_invalidated = [this] { sync_auth_state(); };
  // Read at each use: content shown, export allowed, no quit under way.
  hooks.access_provider = [open = content_open_, allowed = export_allowed_] { return allowed->load() && open->load(); };
  hooks.content_mode_provider = [this] { return dialog_content_mode(); };
  hooks.sealed_refusal_provider = content_mode_;
  hooks.config_reader = [slot = config_slot_] {
    std::lock_guard lock(slot->mutex);
    return slot->config;
  };
  // The launch's reconciled custody store for the configured account, asked
  // at each use (the reconciliation may finish while the dialog is open).
  const auto reconciled = [slot = config_slot_, stores = reconciled_custody_store_] {
    std::optional<std::string> owner;
    {
      std::lock_guard lock(slot->mutex);
      owner = slot->config.cache_owner_id;
    }
    std::shared_ptr<custody::CustodyStore> store = owner && stores ? stores(*owner) : nullptr;
    return std::make_pair(std::move(owner), std::move(store));
  };
  hooks.custody_store = [reconciled]() -> std::optional<export_flow::ObservationRead> {
    auto [owner, store] = reconciled();
    if (!store) return std::nullopt;
    return export_flow::ObservationRead(
        [store = std::move(store)](std::string_view id, custody::CustodyPurpose purpose) {
          return store->read_observation(id, purpose);
        });
  };
  // Asked at the save as well: a store reconciled after the dialog opened
  // serves it, and none found then answers no record.
  hooks.custody_available = ExportCustodyRecordRead([reconciled]() -> std::optional<custody::CustodyRecord> {
    auto [owner, store] = reconciled();
    if (!store) return std::nullopt;
    return store->read_record(*owner, custody::CustodyPurpose::RECOVERY);
  });
  hooks.custody_purpose = custody::CustodyPurpose::RECOVERY;
  auto* dialog = new ExportDialog(*meeting, config_, std::move(hooks), this);
  connect(dialog, &ExportDialog::protected_export_published, this, [this, meeting](const QString& title) {
    if (meeting_page_ && meeting_page_->current_meeting() == meeting && !content_blocked() && !shutdown_in_progress_) {
      meeting_page_->show_title(title);
    }
  });
  connect(dialog, &QDialog::finished, this, [this, dialog] { dialogs_->closed(dialog); });
  dialogs_->set_active(dialog);
  dialog->open();
}

void MainWindow::show_ask_dialog(const std::string& scope, std::optional<std::string> meeting_id) {
  if (content_blocked()) return;
  if (!ensure_client()) {
    Toast::show_message(this, QStringLiteral("Sign in to ask about synced meetings"));
    return;
  }
  const std::string account = config_.cache_owner_id.value_or("");
  AskAccountSource source{[slot = config_slot_] {
                            std::lock_guard lock(slot->mutex);
                            return slot->config.cache_owner_id;
                          },
                          [store = store_] { return store; }};
  AskDialogOptions options;
  options.scope = scope;
  options.meeting_id = meeting_id;
  options.hooks.client_provider = [this] { return ensure_client().get(); };
  options.hooks.on_open_meeting = [this](const std::string& id) { open_cited_meeting(id); };
  options.hooks.on_session_invalidated = [this] { sync_auth_state(); };
  options.hooks.access_provider = [open = content_open_] { return open->load(); };
  options.hooks.content_mode_provider = [this] { return dialog_content_mode(); };
  options.hooks.corpus_provider = ask_corpus_provider(source, account, scope, meeting_id);
  options.hooks.freshness_provider = ask_freshness_provider(source, account);
  options.hooks.speaker_renames_provider = ask_speaker_renames_provider(source, account);
  // Each opening reads custody through a reader of its own.
  options.hooks.custody_provider =
      ask_custody_gate(source, account, std::make_shared<LocalCustodyReader>(custody_store_opener_));
  auto* dialog = new AskDialog(std::move(options), this);
  connect(dialog, &QDialog::finished, this, [this, dialog] { dialogs_->closed(dialog); });
  dialogs_->set_active(dialog);
  dialog->open();
}

void MainWindow::open_cited_meeting(const std::string& meeting_id) {
  const std::optional<window_logic::AccountBinding> binding = fence_->snapshot();
  if (!binding || !store_) return;
  // The store read goes to the queue thread; the page opens only for the
  // account the citation was read for.
  QPointer<MainWindow> self(this);
  const auto failed = [self](const QString&) {
    if (!self) return;
    Toast::show_message(self, QStringLiteral("Sync that meeting, then try again"));
    self->start_sync();
  };
  try {
    mutation_queue_->submit(
        [store = store_, fence = fence_, binding = *binding, meeting_id]() -> std::any {
          std::lock_guard lock(fence->lock());
          if (!fence->worker_binding_is_current(binding.account_id, binding.service_url)) {
            return std::optional<core::Meeting>();
          }
          return store->get(meeting_id);
        },
        [self, binding](std::any result) {
          if (!self || self->fence_->snapshot() != binding) return;
          if (auto meeting = std::any_cast<std::optional<core::Meeting>>(std::move(result))) {
            self->open_meeting(*meeting);
          }
        },
        failed);
  } catch (const std::exception&) {
    failed({});
  }
}

void MainWindow::add_timer(std::string name, int interval_ms, bool single_shot, std::function<void()> slot) {
  // A timer that fires once the quit began runs nothing.
  TimerSpec spec{name, milliseconds(interval_ms), single_shot, [this, slot = std::move(slot)] {
                   if (!shutdown_in_progress_) slot();
                 }};
  timers_.emplace(std::move(name), timer_factory_(std::move(spec), this));
}

void MainWindow::build_timers() {
  add_timer("level", kLevelPollMs, false, [this] { poll_levels(); });
  add_timer("clock", kClockPollMs, false, [this] { tick_clock(); });
  add_timer("live_activity", 1000, false, [this] { update_live_activity_pill(); });
  add_timer("meeting_detection", 2500, false, [this] { poll_meeting_calls(); });
  add_timer("sync", 60'000, false, [this] { start_sync(); });
  add_timer("policy", 60'000, false, [this] { refresh_access_gate(); });
  add_timer("recording_cleanup", 900'000, false, [this] { purge_recording_recovery(); });
  add_timer("update", 21'600'000, false, [this] { start_update_check(); });
  add_timer("first_sync", 250, true, [this] { start_sync(); });
  add_timer("recovery_offer", 700, true, [this] { offer_recording_recovery(); });
  // A packaged build here updates itself as the Windows build does.
  if (platform_ == WindowPlatform::kWindows || (update_ && update_->packaged())) {
    add_timer("first_update_check", 15'000, true, [this] { start_update_check(); });
  }

  if (meeting_detection_available_ && config_.meeting_detection_enabled && policy_.meeting_detection_allowed()) {
    timers_.at("meeting_detection")->start();
  }
  for (const char* name : {"sync", "policy", "recording_cleanup", "update", "first_sync", "recovery_offer"}) {
    timers_.at(name)->start();
  }
  if (WindowTimer* first_update = timer("first_update_check")) first_update->start();
}

WindowTimer* MainWindow::timer(std::string_view name) const {
  const auto found = timers_.find(name);
  return found == timers_.end() ? nullptr : found->second.get();
}

void MainWindow::start_session_lock(MainWindowOptions& options) {
  const auto fall_back = [this] {
    qWarning("Session-lock notifications are unavailable");
    session_lock_source_ = std::make_unique<app::NullSessionLockSource>();
  };
  try {
    session_lock_source_ =
        options.session_lock_factory ? options.session_lock_factory() : app::session_lock_source_factory();
    if (!session_lock_source_ ||
        !session_lock_source_->start(static_cast<std::uintptr_t>(winId()), [this] { gates_->session_locked(); })) {
      fall_back();
    }
  } catch (...) {
    fall_back();
  }
}

void MainWindow::wire_quit(app::WindowContext& context, const app::AcceptedQuitCoordinator::Options& quit) {
  quit_ = std::make_unique<app::AcceptedQuitController>(*this, context.boxes, quit);
  quit_->add_shutdown_step(app::AcceptedQuitController::ShutdownPhase::kBeforeHide, [this] { begin_shutdown(); });
  quit_->add_shutdown_step(app::AcceptedQuitController::ShutdownPhase::kAfterHide, [this] {
    for (auto& [name, timer] : timers_) timer->stop();
    if (session_lock_source_) session_lock_source_->stop();
    if (history_view_) history_view_->shutdown();
    // Every queue among the window's descendants (the settings view's, the
    // dialogs'), so none is left to notice the thread sweep's interruption.
    for (MutationQueue* queue : findChildren<MutationQueue*>()) queue->shutdown();
  });
  // Repairs stop sending before the journals and credentials go. The
  // teardown thread may outlive the window: it keeps the owners.
  quit_->add_teardown_action(app::QuitStage::kProducersStopped,
                             [owners = sealing_repair_owners_](const app::AcceptedQuitCoordinator& coordinator) {
                               return owners->cancel_all(std::chrono::steady_clock::now() + coordinator.remaining());
                             });
  if (capture_checks_) {
    // The teardown thread may outlive the window: it keeps the registry.
    quit_->add_teardown_action(app::QuitStage::kJournalFinalized,
                               [checks = capture_checks_](const app::AcceptedQuitCoordinator& coordinator) {
                                 return app::capture_checks_cancel_action(*checks)(coordinator);
                               });
  } else {
    quit_->add_teardown_action(app::QuitStage::kJournalFinalized,
                               app::capture_checks_cancel_action(capture_check_registry()));
  }
  std::function<void(std::chrono::steady_clock::duration)> drain_custody = context.drain_custody;
  // A lifecycle of the window's own is drained here; start-up drains its own.
  if (!drain_custody && !context.custody_lifecycle && custody_lifecycle_) {
    drain_custody = [lifecycle = custody_lifecycle_](std::chrono::steady_clock::duration remaining) {
      lifecycle->drain(remaining);
    };
  }
  if (auto drain = app::credentials_drain_action(context.vault, std::move(drain_custody))) {
    quit_->add_teardown_action(app::QuitStage::kCredentialsDrained, std::move(drain));
  }
}

void MainWindow::begin_shutdown() {
  shutdown_in_progress_ = true;
  Q_EMIT words_shutdown();
  access_gate_->cancel_verification();
  if (password_reauth_) password_reauth_->close();
  content_open_->store(false);
  publish_config();
  revoke_sensitive_dialogs();
  ++protection_generation_;
  sealing_repair_owners_->cancel_all();
  if (processing_) processing_->set_retry_permitted(false);
}

int MainWindow::current_page() const { return stack_ ? stack_->currentIndex() : -1; }

int MainWindow::sidebar_entry_page(int page) const {
  if (page == kPageMeeting) return kPageHistory;
  if (page >= 0 && (page == gates_->custody_page() || page == gates_->custody_restore_page())) return kPageSettings;
  return page;
}

void MainWindow::show_page(int index) {
  const bool blocked = content_blocked();
  const bool gate_open = gates_->protection_gate_open();
  sidebar_->set_entries_enabled(!blocked && gate_open);
  const int restore = gates_->custody_restore_page();
  const bool restoring = restore >= 0 && index == restore && gates_->restoring_request(index);
  int target = index;
  int protection = -1;
  if (blocked && index != kPageAccess && (!restoring || hard_access_blocked())) {
    pending_page_ = index;
    target = kPageAccess;
  } else if (!gate_open) {
    protection = gates_->ensure_protection_page(*this);
    sidebar_->set_entries_enabled(false);
    if (!restoring && index != protection && protection >= 0) {
      pending_page_ = index;
      target = protection;
    }
  }
  if (target < 0 || target >= stack_->count()) return;
  ensure_page(target);

  const int previous = current_page();
  const int custody = gates_->custody_page();
  if (previous != target) {
    if (auto* page = dynamic_cast<WindowPage*>(stack_->widget(previous))) page->page_left();
    if (previous == kPageNoteStyle && note_style_view_) note_style_view_->leave_page();
    if (previous == custody && custody >= 0) gates_->left_custody_page();
  }
  stack_->setCurrentIndex(target);
  if (target == custody && custody >= 0) gates_->arrived_at_custody_page();

  const bool has_entry = target == kPageRecord || target == kPageHistory || target == kPageMeeting ||
                         target == kPageNoteStyle || target == kPageSettings ||
                         (target >= 0 && (target == custody || target == restore));
  if (has_entry && target != protection) sidebar_->check_page(sidebar_entry_page(target));
  // Every arrival refreshes, also when the page was already showing.
  if (auto* page = dynamic_cast<WindowPage*>(stack_->widget(target))) page->page_arrived();
  if (target == kPageHistory && history_view_) {
    history_view_->set_active_meeting_ids(processing_ ? processing_->active_meeting_ids() : std::set<std::string>{});
    history_view_->refresh();
    if (recovery_) recovery_->refresh_recovery_entries();
  }
  if (target == kPageRecord && record_page_) {
    record_page_->refresh_notes_mode_caption();
    sync_auth_state();
  }
}

void MainWindow::toggle_sidebar() { sidebar_->toggle(); }

void MainWindow::start_gate_opened_work(bool with_sync) {
  if (shutdown_in_progress_) return;
  if (with_sync) start_sync();
  offer_recording_recovery();
  start_update_check();
  poll_meeting_calls();
}

window_logic::FolderReceiptWriter MainWindow::folder_receipt_guard(
    std::shared_ptr<const window_logic::CredentialBoundarySource> client, std::string account_id) {
  return window_logic::folder_receipt_guard(fence_, std::move(client), store_, std::move(account_id));
}

window_logic::BusyState MainWindow::busy_state() const {
  window_logic::BusyState state;
  state.recording = recording_;
  state.pipelines_in_flight = processing_ ? processing_->entries().size() : 0;
  state.pipeline_thread = processing_ && processing_->newest_thread() != nullptr;
  state.ui_mutation_in_flight = mutation_queue_->jobs_in_flight() > 0 ||
                                (meeting_page_ && meeting_page_->mutation_jobs_in_flight() > 0) ||
                                (history_view_ && history_view_->mutation_jobs_in_flight() > 0) ||
                                (settings_view_ && settings_view_->mutation_jobs_in_flight() > 0);
  state.dialog_thread_running = dialogs_->thread_running();
  state.sync_thread = sync_->sync_running();
  state.notes_thread = meeting_edits_->notes_in_flight();
  state.live_thread = live_ && live_->live_worker_running();
  state.browser_auth = browser_auth_cancel_.has_value() || sign_in_->browser_auth().in_flight();
  state.account_action =
      account_action_cancel_.has_value() || sign_in_->account_actions().in_flight() || account_cleanup_->in_flight();
  return state;
}

bool MainWindow::account_boundary_busy(bool include_processing) {
  return window_logic::account_boundary_busy(busy_state(), include_processing);
}

bool MainWindow::account_work_in_flight() const {
  return (sign_in_ && sign_in_->account_work_in_flight()) || (account_cleanup_ && account_cleanup_->in_flight());
}

std::string MainWindow::busy_reason_text() { return window_logic::busy_reason_text(busy_state()); }

void MainWindow::clear_account_content() {
  publish_config();
  ScrubHooks hooks(*this);
  window_logic::clear_account_content(config_, hooks);
}

void MainWindow::network_available() { sealing_repair_owners_->network_available(); }

void MainWindow::save_config() {
  publish_config();
  save_config_(config_);
}

std::function<void()> MainWindow::save_config_later() {
  publish_config();
  return [save = save_later(config_)] { (void)save(); };
}

void MainWindow::save_config_off_thread() {
  if (account_cleanup_->in_flight()) {
    save_config();
    return;
  }
  publish_config();
  account_cleanup_->run(QStringLiteral("Finishing Secure Local Cleanup\u2026"),
                        [save = save_later(config_)] { (void)save(); });
}

std::function<bool()> MainWindow::save_later(core::AppConfig record) {
  return [order = save_order_, place = save_order_->take_place(), record = std::move(record)] {
    return order->save(place, record);
  };
}

void MainWindow::save_config_quietly() {
  try {
    save_config_(config_);
  } catch (const std::exception&) {
    // The in-memory state holds; the next save tries again.
  }
}

void MainWindow::set_client(std::shared_ptr<api::ElvarinClient> client) {
  stored_session_.reset();
  client_ = std::move(client);
  std::lock_guard lock(client_slot_->mutex);
  client_slot_->client = client_;
}

api::ClientOptions MainWindow::client_options() {
  if (!reauthentication_) {
    if (reauthentication_factory_) {
      reauthentication_ = reauthentication_factory_(*this);
    } else {
      // Any thread asks for the client: it reads the slot, never client_.
      auto coordinator = std::make_shared<dialogs::PasswordReauthCoordinator>(
          // Weak: the client holds the coordinator, which must not hold the client.
          [weak = std::weak_ptr<ClientSlot>(client_slot_)]() -> std::shared_ptr<api::ElvarinClient> {
            const std::shared_ptr<ClientSlot> slot = weak.lock();
            if (!slot) return nullptr;
            std::lock_guard lock(slot->mutex);
            return slot->client;
          },
          this);
      password_reauth_ = coordinator;
      reauthentication_ = std::move(coordinator);
    }
  }
  api::ClientOptions options;
  options.transport = transport_;
  options.reauthentication = reauthentication_;
  options.authority = [provider = content_mode_, registry = transport_registry_.get()](std::uint64_t boundary) {
    return sealing::transport_authority([&provider] { return provider->transport_facts(); }, boundary, *registry);
  };
  return options;
}

std::shared_ptr<api::ElvarinClient> MainWindow::make_client(std::optional<api::Seconds> timeout) {
  api::ClientOptions options = client_options();
  options.base_url = config_.server_url;
  options.token_store = std::make_shared<api::KeyringTokenStore>(vault_);
  if (timeout) options.timeout = *timeout;
  return std::make_shared<api::ElvarinClient>(std::move(options));
}

bool MainWindow::show_login_dialog() {
  if (shutdown_in_progress_ || account_change_active_) return false;
  account_change_active_ = true;
  const bool signed_in = sign_in_->show_login_dialog();
  account_change_active_ = false;
  if (std::exchange(sync_deferred_, false)) start_sync(false);
  return signed_in;
}

bool MainWindow::sign_out() {
  if (account_change_active_) return false;
  account_change_active_ = true;
  const bool ran = sign_out_once();
  account_change_active_ = false;
  if (std::exchange(sync_deferred_, false)) start_sync(false);
  return ran;
}

void MainWindow::delete_all_meetings() {
  std::shared_ptr<api::ElvarinClient> client = ensure_client();
  if (!client) return;
  if (!settings_prompts_->confirm(
          this, QStringLiteral("Delete Every Meeting?"),
          QStringLiteral("This permanently deletes every transcript and note on every device. This cannot be undone."),
          QStringLiteral("Yes"), QStringLiteral("Cancel"))) {
    return;
  }
  const QString desktop = qt_text(window_logic::desktop_name());
  // The next sync must reconcile in full whatever happens below.
  config_.sync_cursor.reset();
  try {
    save_config_(config_);
  } catch (const std::exception& error) {
    settings_prompts_->warning(this, QStringLiteral("Couldn't Begin Meeting Deletion"),
                               desktop +
                                   QStringLiteral(" could not persist the full-reconciliation marker, so no meetings "
                                                  "were changed. Check that the Elvarin configuration folder is "
                                                  "writable, then retry.\n\n") +
                                   QString::fromUtf8(error.what()));
    return;
  }
  bool local_failed = false;
  if (store_) {
    try {
      account_cleanup_->run(QStringLiteral("Deleting Meetings\u2026"), [&local_failed, store = store_] {
        std::vector<core::Meeting> meetings;
        try {
          meetings = store->list();
        } catch (...) {
          local_failed = true;
        }
        for (const core::Meeting& meeting : meetings) {
          try {
            store->delete_meeting(meeting.id);
          } catch (...) {
            local_failed = true;
          }
        }
      });
    } catch (...) {
      local_failed = true;
    }
  }
  if (history_view_) history_view_->refresh();
  if (local_failed) {
    settings_prompts_->warning(this, QStringLiteral("Couldn't Erase Every Local Meeting"),
                               QStringLiteral("Elvarin attempted every local meeting deletion, but ") + desktop +
                                   QStringLiteral(" reported a cleanup error. Nothing was deleted from the server. "
                                                  "Close any program using the Elvarin data folder, then retry."));
    return;
  }
  // The request runs on a clone behind the progress dialog, never on this thread.
  bool server_failed = false;
  try {
    auto clone = std::make_shared<api::ElvarinClient>(client->clone_for_thread(api::Seconds(15.0)));
    const AccountActionResult result =
        sign_in_->account_actions().run(QStringLiteral("Deleting Meetings\u2026"), [clone](const AccountStatusSink&) {
          api::content_routes(*clone).delete_all_meetings();
          return std::any();
        });
    server_failed = !result.completed || result.outcome.error != nullptr;
  } catch (...) {
    server_failed = true;
  }
  start_sync(false);
  if (server_failed) {
    settings_prompts_->warning(this, QStringLiteral("Local Meetings Removed; Deletion Unconfirmed"),
                               QStringLiteral("Elvarin cleared the local list but could not confirm the server's "
                                              "response. It will reconcile on the next successful sync; retry "
                                              "deletion if those meetings return."));
  } else {
    settings_prompts_->toast(this, QStringLiteral("All meetings permanently deleted"));
  }
}

void MainWindow::apply_app_icon_preference() {
  const QIcon icon = app::application_icon(config_.app_icon);
  if (!icon.isNull()) {
    QApplication::setWindowIcon(icon);
    setWindowIcon(icon);
  }
  if (tray_) tray_->set_icon(app::tray_icon(config_.app_icon, config_.theme, std::nullopt));
}

void MainWindow::start_sync(bool show_confirmation) {
  // A sign-in or sign-out in its nested loop is changing the account's
  // fields on this thread: the pass waits, and the change asks for one.
  if (account_change_active_) {
    sync_deferred_ = true;
    return;
  }
  try {
    sync_->start_sync(show_confirmation);
  } catch (const std::exception&) {
    // Logged as "sync.admission" "setup_failed"; the next tick tries again.
  }
}

void MainWindow::apply_policy(const core::Policy& policy, bool app_lock_newly_forced) {
  policy_ = policy;
  export_allowed_->store(policy_.export_allowed());
  // An unlocked window stays unlocked while the policy keeps forcing the lock.
  access_gate_->policy_applied(policy_.app_lock_forced(), app_lock_newly_forced);
  if (meeting_page_) meeting_page_->set_export_allowed(policy_.export_allowed());
  if (settings_view_) settings_view_->apply_policy(policy_);
  if (!policy_.export_allowed()) {
    if (ExportDialog* dialog = dialogs_->active_export()) dialog->revoke_access();
  }
}

void MainWindow::install_client(std::shared_ptr<api::ElvarinClient> client) {
  if (client_ && client_ != client) {
    try {
      client_->close();
    } catch (...) {
    }
  }
  set_client(std::move(client));
}

// The session client stays while its token pair is stored; none exists while
// a vault failure is latched or a local erasure is unfinished.
std::shared_ptr<api::ElvarinClient> MainWindow::ensure_client() {
  if (credential_vault_failure_) return nullptr;
  if (config_.cache_cleanup_pending) {
    if (client_) {
      try {
        client_->close();
      } catch (...) {
      }
      set_client(nullptr);
    }
    return nullptr;
  }
  const auto unbound = [this] { return !config_.cache_owner_id || config_.authentication_transition_pending; };
  if (client_) {
    StoredSessionRead read;
    try {
      read = read_stored_session(*client_->token_store());
    } catch (...) {
      stored_session_.reset();
      capture_credential_vault_failure();
      mark_session_unavailable();
      return nullptr;
    }
    stored_session_ = read;
    if (!read.stored) {
      mark_session_unavailable();
      return nullptr;
    }
    if (unbound()) set_cache_boundary_pending(true);
    gates_->bind_client(*client_);
    return client_;
  }
  if (!vault_) return nullptr;
  try {
    api::KeyringTokenStore tokens(vault_);
    const StoredSessionRead read = read_stored_session(tokens);
    if (!read.stored) {
      stored_session_ = read;
      if (config_.auth_email) mark_session_unavailable();
      return nullptr;
    }
    if (unbound()) set_cache_boundary_pending(true);
    set_client(make_client(std::nullopt));
    // The client is made over the pair just read.
    stored_session_ = read;
    gates_->bind_client(*client_);
    return client_;
  } catch (...) {
    capture_credential_vault_failure();
    return nullptr;
  }
}

MainWindow::StoredSessionRead MainWindow::read_stored_session(api::TokenStore& tokens) {
  const std::shared_ptr<api::CredentialState> state = tokens.credential_state();
  if (state && stored_session_ && stored_session_->state == state.get() &&
      stored_session_->boundary == state->boundary()) {
    return *stored_session_;
  }
  return take_session_read(tokens);
}

MainWindow::StoredSessionRead MainWindow::take_session_read(api::TokenStore& tokens) {
  const std::shared_ptr<api::CredentialState> state = tokens.credential_state();
  StoredSessionRead read;
  read.state = state.get();
  // Taken before the load: a boundary that moves meanwhile reads again next time.
  read.boundary = state ? state->boundary() : 0;
  read.stored = tokens.load().has_value();
  return read;
}

void MainWindow::hold_session_read(const std::optional<StoredSessionRead>& read) {
  if (!read || held_keep_session_read_) return;
  stored_session_ = read;
  held_keep_session_read_ = std::exchange(keep_session_read_, true);
}

void MainWindow::release_session_read() {
  if (held_keep_session_read_) keep_session_read_ = *std::exchange(held_keep_session_read_, std::nullopt);
}

std::shared_ptr<api::ElvarinClient> MainWindow::client_for_worker() {
  std::shared_ptr<api::ElvarinClient> client = ensure_client();
  if (!client) return nullptr;
  return std::make_shared<api::ElvarinClient>(client->clone_for_thread());
}

// The stored pair is gone: the window turns signed out. The cache and its
// owner stay; only a sign-out or another account's sign-in erases them.
void MainWindow::mark_session_unavailable() {
  revoke_sensitive_dialogs();
  forget_transport_authorities();
  core::remember_cache_owner_before_session_loss(config_);
  config_.auth_email.reset();
  std::shared_ptr<api::ElvarinClient> client = std::move(client_);
  // The read that found no pair still holds once the client is gone, also
  // for the page refreshes below.
  const std::optional<StoredSessionRead> read = stored_session_;
  set_client(nullptr);
  stored_session_ = read;
  if (client) {
    try {
      client->close();
    } catch (...) {
    }
  }
  save_config_quietly();
  if (settings_view_) settings_view_->refresh_account();
  if (stack_) clear_account_content();
}

void MainWindow::publish_config() {
  publish_cache_owner();
  if (fence_) fence_->publish();
  std::lock_guard lock(config_slot_->mutex);
  config_slot_->config = config_;
  // A quit leaves no account for a worker to read for.
  if (shutdown_in_progress_) config_slot_->config.cache_owner_id.reset();
}

void MainWindow::sync_auth_state() {
  // While the window is built, the read it made stands.
  if (built_ && !keep_session_read_) stored_session_.reset();
  (void)ensure_client();
  publish_config();
  window_logic::SessionInputs inputs;
  inputs.signed_in = authenticated();
  inputs.hidden = content_blocked();
  inputs.recording = recording_;
  inputs.protection_gate_open = gates_->protection_gate_open();
  inputs.read_only = gates_->protection_mutations_blocked();
  inputs.processing = processing_ && processing_->processing();
  if (recording_controller_) {
    // A check whose binding moved can only be dropped: Record need not wait.
    recording_controller_->drop_stale_capture_check();
    inputs.capture_check_pending = recording_controller_->capture_check_pending();
  }
  inputs.auth_email = config_.auth_email;
  if (inputs.signed_in && !inputs.hidden && config_.cache_owner_id && config_.cache_owner_email.value_or("").empty() &&
      config_.auth_email) {
    config_.cache_owner_email = config_.auth_email;
    save_config_quietly();
  }
  set_history_access_allowed(!inputs.hidden);
  content_open_->store(!inputs.hidden && !shutdown_in_progress_);
  const window_logic::SessionSurfaces surfaces = window_logic::session_surfaces(inputs);
  const QString email = QString::fromStdString(surfaces.account_email);
  sidebar_->account_email->setProperty("fullText", email);
  elide_full_text(*sidebar_->account_email);
  sidebar_->account_email->setToolTip(email);
  sidebar_->account_state->setText(QString::fromStdString(surfaces.account_state));
  sidebar_->account_avatar->set_label(email);
  sidebar_->account_avatar->setToolTip(email);
  sidebar_->account_avatar->setVisible(surfaces.avatar_visible);
  sidebar_->account_person->setVisible(surfaces.person_visible);
  if (record_page_) {
    record_page_->record_button()->setEnabled(surfaces.record_enabled);
    record_page_->record_button()->setToolTip(QString::fromStdString(surfaces.record_tool_tip));
    record_page_->status_label()->setText(QString::fromStdString(surfaces.status_caption));
    record_page_->record_signed_out_card()->setVisible(surfaces.signed_out_card_visible);
    record_page_->record_card()->setVisible(surfaces.record_card_visible);
    record_page_->record_sign_in_btn()->setVisible(surfaces.sign_in_visible);
  }
  for (int i = 0; i < stack_->count(); ++i) {
    if (auto* page = dynamic_cast<WindowPage*>(stack_->widget(i))) page->apply_session(surfaces);
  }
  refresh_note_style_admission();
}

void MainWindow::handle_cache_reset() {
  if (config_.cache_owner_id) {
    config_.sync_baseline_pending = true;
    config_.sync_cursor.reset();
    set_cache_boundary_pending(true);
    save_config_quietly();
  }
  QTimer::singleShot(0, this, [this] {
    Toast::show_message(this, QStringLiteral("Elvarin rebuilt its local cache on this device. Your meetings will sync "
                                             "back from your account."));
  });
}

void MainWindow::capture_credential_vault_failure() {
  if (!vault_) return;
  if (std::shared_ptr<const security::KeyVaultError> failure = vault_->consume_access_failure()) {
    credential_vault_failure_ = std::move(failure);
  }
}

void MainWindow::start_sign_in_from_record_page() {
  if (settings_view()) settings_view_->start_sign_in();
  sync_auth_state();
}

void MainWindow::retry_credential_vault_access() {
  const std::shared_ptr<security::KeyVault> vault = vault_;
  const AccountActionResult result =
      sign_in_->account_actions().run(QStringLiteral("Checking Keychain\u2026"), [vault](const AccountStatusSink&) {
        if (vault) vault->retry_failed_reads();
        return std::any();
      });
  if (!result.completed) return;
  credential_vault_failure_.reset();
  if (result.outcome.error) {
    fail_closed_unexpected_vault_error();
    refresh_access_gate();
    return;
  }
  bool stored = false;
  stored_session_.reset();
  try {
    if (vault_) {
      api::KeyringTokenStore tokens(vault_);
      stored_session_ = read_stored_session(tokens);
      stored = stored_session_->stored;
    }
  } catch (...) {
    stored = !config_.cache_owner_id.has_value();
    fail_closed_unexpected_vault_error();
  }
  capture_credential_vault_failure();
  if (!credential_vault_failure_) {
    set_cache_boundary_pending(core::cache_boundary_pending(config_) ||
                               core::unbound_session_requires_verification(config_, stored));
  }
  refresh_access_gate();
}

void MainWindow::fail_closed_unexpected_vault_error() {
  capture_credential_vault_failure();
  if (!credential_vault_failure_) credential_vault_failure_ = std::make_shared<security::KeyVaultUnavailable>(-25291);
}

std::optional<window_logic::AccountBinding> MainWindow::history_load_context() const {
  if (shutdown_in_progress_ || content_blocked()) return std::nullopt;
  return snapshot_account_binding();
}

void MainWindow::history_store_access_failed() {
  capture_credential_vault_failure();
  if (credential_vault_failure_) refresh_access_gate();
}

void MainWindow::history_upgrade_required() {
  Toast::show_message(this, qt_text(core::copy_for("upgrade.banner.body")), Toast::kNoticeDurationMs);
}

void MainWindow::cancel_browser_auth() {
  if (browser_auth_cancel_) browser_auth_cancel_->request_stop();
  if (account_action_cancel_) account_action_cancel_->request_stop();
  sign_in_->cancel_browser_auth();
}

void MainWindow::show_main_window() {
  if (isMinimized() || isMaximized()) showNormal();
  show();
  raise();
  activateWindow();
}

bool MainWindow::has_background_tray() const { return tray_ && tray_->built(); }

std::vector<QPointer<QThread>> MainWindow::owned_worker_threads() const {
  std::vector<QPointer<QThread>> threads;
  for (QThread* thread : findChildren<QThread*>()) threads.emplace_back(thread);
  return threads;
}

void MainWindow::show_toast(const std::string& text) {
  if (text.empty()) return;
  Toast::show_message(this, QString::fromStdString(text));
}

void MainWindow::hide_tray_icon() {
  if (tray_) tray_->hide();
}

void MainWindow::show_tray_message(const std::string& title, const std::string& text, int milliseconds) {
  if (tray_) tray_->show_message(title, text, milliseconds);
}

void MainWindow::closeEvent(QCloseEvent* event) {
  // The process ends only through the accepted quit.
  event->ignore();
  quit_->handle_close();
}

void MainWindow::showEvent(QShowEvent* event) {
  QMainWindow::showEvent(event);
  if (shown_once_) return;
  shown_once_ = true;
  if (on_first_shown_) on_first_shown_();
}

// Minimising takes recovery words off screen before the window goes.
void MainWindow::changeEvent(QEvent* event) {
  if (event->type() == QEvent::WindowStateChange && (windowState() & Qt::WindowMinimized)) {
    const auto* change = static_cast<QWindowStateChangeEvent*>(event);
    if (!(change->oldState() & Qt::WindowMinimized)) Q_EMIT minimized();
  }
  QMainWindow::changeEvent(event);
}

void MainWindow::elide_full_text(QLabel& label) {
  const QString full = label.property("fullText").toString();
  label.setText(label.fontMetrics().elidedText(full, Qt::ElideRight, label.width()));
}

bool MainWindow::eventFilter(QObject* watched, QEvent* event) {
  auto* label = qobject_cast<QLabel*>(watched);
  if (label && label == sidebar_->account_email) {
    const QEvent::Type type = event->type();
    if (type == QEvent::Resize || type == QEvent::StyleChange || type == QEvent::Show) {
      elide_full_text(*label);
    }
  }
  return QMainWindow::eventFilter(watched, event);
}

}  // namespace elvarin::ui
