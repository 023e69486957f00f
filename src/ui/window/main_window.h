// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <QMainWindow>
#include <QPointer>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "api/client/client_types.h"
#include "api/client/elvarin_client.h"
#include "app/quit/accepted_quit_controller.h"
#include "app/quit/quit_window.h"
#include "app/session_lock/session_lock_source.h"
#include "app/ui/desktop_window.h"
#include "core/config/policy.h"
#include "core/meeting.h"
#include "sealing_vocabulary/content_mode.h"
#include "sealing_vocabulary/field_kind.h"
#include "ui/window/main_window_save_order.h"
#include "ui/window/protection/protection_host_options.h"
#include "ui/window/shell/window_timers.h"
#include "ui/window/update/update_controller.h"
#include "window_logic/account_binding.h"
#include "window_logic/account_fence.h"
#include "window_logic/busy_state.h"
#include "window_logic/cache_owner_view.h"
#include "window_logic/folder_receipt_guard.h"

class QLabel;
class QPushButton;
class QStackedWidget;

namespace elvarin::api {
class ElvarinClient;
}
namespace elvarin::security {
class KeyVaultError;
class OwnerVerifier;
}  // namespace elvarin::security
namespace elvarin::window_logic {
struct SessionSurfaces;
}
namespace elvarin::audio {
class AudioCapturer;
class CaptureJournal;
class RecordingJournalManager;
}  // namespace elvarin::audio
namespace elvarin::custody {
class CustodyStartupLifecycle;
class CustodyStore;
class CustodyPresentationModel;
class CustodyStore;
class SpareKeyService;
}  // namespace elvarin::custody
namespace elvarin::pipeline {
class DetectionDebouncer;
class MeetingScanner;
}  // namespace elvarin::pipeline
namespace elvarin::sealing {
class ContentModeProvider;
enum class RepairOwnerState;
class SealingRepairOwners;
class TransportAuthorityRegistry;
}  // namespace elvarin::sealing

namespace elvarin::sync {
class CustodyRecordSource;
}

namespace elvarin::app {
class SystemTray;
}

namespace elvarin::ui {

class AccessGate;
class AccessPage;
class AccountDeletionController;
class CallPrompt;
class MeetingDetectionController;
class ContentModeRefresh;
class KeyStatusRefresh;
class CustodySealingServices;
class CustodySealingActions;
class RestorationHost;
class RestorationServiceBuilder;
class TransportConfirmation;
class ProcessingController;
class SyncController;
class AccountCleanupRunner;
class CaptureCheckRegistry;
class LiveCaptionController;
namespace dialogs {
class PasswordReauthCoordinator;
class PasswordStepUpDialog;
}  // namespace dialogs
class SignInController;
class SignInPrompts;
class SensitiveDialogs;
class RecordPage;
class RecordingRecoveryController;
class RecoveryPrompts;
struct RecordPageHooks;
class RecordingController;
class RecordingOverlay;
namespace history {
class HistoryView;
struct HistoryProviders;
}  // namespace history
namespace meeting {
class MeetingPage;
struct MeetingPageHooks;
}  // namespace meeting
namespace note_style {
class CreateNoteStyleView;
class NoteStyleAdmission;
}  // namespace note_style
namespace settings {
class SettingsPrompts;
class SettingsView;
class TwoFactorDialog;
}  // namespace settings
class ContrastWatch;
class MainWindow;
class MeetingEditsController;
class MutationQueue;
class Sidebar;

enum class WindowPlatform { kLinux, kWindows, kMacOS };

#if defined(__APPLE__)
inline constexpr WindowPlatform kWindowPlatform = WindowPlatform::kMacOS;
#elif defined(_WIN32)
inline constexpr WindowPlatform kWindowPlatform = WindowPlatform::kWindows;
#else
inline constexpr WindowPlatform kWindowPlatform = WindowPlatform::kLinux;
#endif

// What the protection gate decides for navigation and writes, once the
// access gate is open, and the protection host's parts of sign-in, sync and
// the desktop's events. Every answer is the gate's own: the composition
// must supply one. GUI thread unless a member says otherwise.
class ProtectionGates {
 public:
  virtual ~ProtectionGates() = default;
  // The window's services exist (after its content-mode read is built and
  // before its first page is shown); answers before this fail closed.
  virtual void attach(MainWindow& window) = 0;
  virtual bool protection_gate_open() = 0;
  // The access gate is open: the protection gate re-checks and moves the
  // page on when it now opens.
  virtual void refresh_protection_gate() = 0;
  // Whether a request for `page` is a restore the gates let through.
  virtual bool restoring_request(int page) = 0;
  // The restore page is current, its restore completed for the current
  // owner and its baseline done: true once per owner, when the page moves on.
  virtual bool restore_page_moves_on() = 0;
  // The protection page, built into the stack on first use; -1 when none can be.
  virtual int ensure_protection_page(MainWindow& window) = 0;
  // The custody status page's index, or -1 while it does not exist.
  virtual int custody_page() const = 0;
  // Whether open_custody_status() shows the page (built on first open).
  virtual bool custody_status_available() const = 0;
  virtual int custody_restore_page() const = 0;
  // The new device's pairing page, started from the blocking restore
  // screen, is on screen and still running: it stands for the restore page.
  virtual bool restore_pairing_on_screen() const { return false; }
  // Leaving the custody status page hides the recovery words.
  virtual void left_custody_page() = 0;
  virtual void arrived_at_custody_page() = 0;
  virtual void protection_retry() = 0;
  // The desktop session was locked: what must not stay on screen hides.
  virtual void session_locked() = 0;
  // Whether meetings and folders must not change now (read-only account).
  virtual bool protection_mutations_blocked() = 0;
  // The application became active or inactive (covers the recovery words).
  virtual void application_state_changed(Qt::ApplicationState state) = 0;
  // The protection host's part of a sign-in: the key-status reader forgets
  // the account and re-arms, and the custody reconciliation starts over.
  virtual void reset_key_status() = 0;
  virtual void release_custody_reconciliation() = 0;
  virtual void start_custody_reconcile() = 0;
  // Its part of sync admission and failure: the restore lane, the sealing
  // refusal latch, the restore screen's baseline failure.
  virtual bool restore_verifying() = 0;
  virtual bool restore_reservation_blocks() = 0;
  virtual bool sealing_refusal_latched() = 0;
  virtual void show_custody_baseline_failure(const std::optional<std::string>& owner, std::uint64_t generation) = 0;
  // Reserves the one baseline pass of a restore completed for this owner.
  virtual void reserve_restore_baseline(const std::optional<std::string>& owner, std::uint64_t generation) = 0;
  // Revokes the account's pairing state before an erasure; any thread.
  virtual void revoke_pairing_for_cleanup() = 0;
  // The protection screens' entries: Settings' custody status page, the
  // restore-from-words screen, pairing as the new device, and adding a
  // device (this device approves).
  virtual void open_custody_status() = 0;
  virtual void open_custody_restore() = 0;
  virtual void open_new_device_pairing() = 0;
  virtual void open_add_device() = 0;
  // The server asked this device to refresh its key identity: one restore
  // plan for the account, its answer ignored.
  virtual void dispatch_custody_restore(const std::string& account_id) = 0;
  // The account-content scrub's part of the restore screen and its flights.
  virtual void scrub_custody_restore() = 0;
  // The window is being destroyed: workers that read it are waited for.
  virtual void detach() = 0;
  // The account-content scrub and the sign-out erase the account's backup
  // acknowledgement: true when nothing is left to erase, none while its
  // erasure is queued or running, false when the erasure could not start.
  // The sign-out asks again after its scrub: it waits for that erasure to
  // finish its clean-up.
  virtual std::optional<bool> clear_backup_ack(const std::string& account_id, bool for_sign_out) = 0;
  // Settings' "Approve a new device": its entry for the page's button and
  // card, answering the explanation panel (null: no entry, the button stays
  // disabled); a request; and dropping a running check with its panel.
  virtual QWidget* make_settings_approve_entry(QPushButton* button, QWidget* card,
                                               std::function<std::string()> account) {
    (void)button;
    (void)card;
    (void)account;
    return nullptr;
  }
  virtual void request_settings_approve() {}
  virtual void invalidate_settings_approve() {}
  // The session client is handed out: the sealing refusal hooks go on it.
  virtual void bind_client(api::ElvarinClient& client) { (void)client; }
  // The key-status settle reaches the protection actions last.
  virtual void protection_key_status_settled(const std::string& account_or_empty, std::uint64_t flight) {
    (void)account_or_empty;
    (void)flight;
  }
  // The account-boundary scrub clears the protection page and notice.
  virtual void clear_protection_content() {}
};

// A page that wants to hear when navigation arrives at it or leaves it.
class WindowPage {
 public:
  virtual ~WindowPage() = default;
  virtual void page_arrived() {}
  virtual void page_left() {}
  // The session changed: the page shows what the surfaces say.
  virtual void apply_session(const window_logic::SessionSurfaces& surfaces) { (void)surfaces; }
};

// Builders of the pages the views provide, each given the window; a page
// without a builder is an empty page named after it.
struct WindowPages {
  using Builder = std::function<QWidget*(MainWindow& window)>;
  Builder record;
  Builder history;
  Builder settings;
  Builder meeting;
  Builder note_style;
};

// What the tests and the release self-check change about the window.
struct MainWindowOptions {
  // None: whether the system offers a tray.
  std::optional<bool> tray_available;
  app::AcceptedQuitCoordinator::Options quit;
  std::function<void()> on_first_shown;
  // Null: timers over QTimer.
  TimerFactory timers;
  WindowPlatform platform = kWindowPlatform;
  // Null: the platform's scanner, which on this desktop means no detection.
  std::shared_ptr<pipeline::MeetingScanner> meeting_scanner;
  // Null: a provider over the configuration's cache owner.
  std::shared_ptr<sealing::ContentModeProvider> content_mode_provider;
  // Required: what the protection gate decides (the constructor refuses none).
  std::shared_ptr<ProtectionGates> gates;
  // Required: the device owner's check that lifts the app lock.
  std::shared_ptr<security::OwnerVerifier> owner_verifier;
  WindowPages pages;
  // Null: AppConfig::save().
  std::function<void(const core::AppConfig&)> save_config;
  // The recording road's one capturer, made on first need; null: the
  // platform's default capturer.
  std::function<std::unique_ptr<audio::AudioCapturer>()> make_capturer;
  // Null: the platform's session-lock source.
  std::function<std::unique_ptr<app::SessionLockSource>()> session_lock_factory;
  // Monotonic seconds for the live-caption activity; null: the steady clock.
  std::function<double()> live_activity_clock;
  // The session clients' connection pools; null: libcurl.
  api::TransportFactory transport;
  // The sign-in dialog and its boxes; null: the real dialog and boxes.
  std::function<std::unique_ptr<SignInPrompts>()> sign_in_prompts;
  // The Settings page's boxes and toasts; null: real message boxes.
  std::shared_ptr<settings::SettingsPrompts> settings_prompts;
  // Run the Settings page's authenticator dialog and its password step-up;
  // null: modally.
  std::function<void(settings::TwoFactorDialog&)> run_two_factor_dialog;
  std::function<std::optional<bool>(dialogs::PasswordStepUpDialog&)> run_step_up;
  // The recovery offer and discard boxes; null: modal message boxes.
  std::function<std::unique_ptr<RecoveryPrompts>()> recovery_prompts;
  // The detected-call prompt; null: an always-on-top message box.
  std::function<std::unique_ptr<CallPrompt>()> call_prompt;
  // Builds the re-authentication coordinator on first need; null: none.
  std::function<std::shared_ptr<api::ReauthenticationCoordinator>(MainWindow& window)> reauthentication;
  // Opens the custody store Ask's custody gate reads; null: the store over
  // the process's custody vault.
  std::function<std::shared_ptr<custody::CustodyStore>()> custody_store_opener;
  // How this build updates itself; null: this build's own (packaged
  // setting, pinned key, PackageKit on the system bus).
  std::function<UpdatePlatform()> update_platform;
  // The update's question and warnings; null: modal message boxes.
  std::function<std::unique_ptr<UpdatePrompts>()> update_prompts;
  // The custody vault, checkpoints and key read of the protection hosts.
  ProtectionHostOptions protection_hosts;
  // The stop-time checks this window starts and its quit cancels; null: the
  // process's registry, which stays closed once a quit cancelled it.
  std::shared_ptr<CaptureCheckRegistry> capture_checks;
};

// The application's one top-level window and the owner of everything that
// lives as long as the process: the page stack and sidebar, the account
// fence, the journal manager, the content-mode provider, the sealing repair
// owners, the mutation queue and the timers. Thread: GUI thread, except
// where a member says otherwise.
class MainWindow : public QMainWindow, public app::DesktopWindow, public app::QuitWindow {
  Q_OBJECT

 public:
  static constexpr int kPageRecord = 0;
  static constexpr int kPageHistory = 1;
  static constexpr int kPageSettings = 2;
  static constexpr int kPageMeeting = 3;
  static constexpr int kPageAccess = 4;
  static constexpr int kPageNoteStyle = 5;

  static constexpr int kLevelPollMs = 100;
  static constexpr int kClockPollMs = 250;

  MainWindow(app::WindowContext& context, MainWindowOptions options = {});
  ~MainWindow() override;

  // Navigation: shows `index` or the page a gate puts in its place.
  void show_page(int index);
  int current_page() const;
  int pending_page() const noexcept { return pending_page_; }
  void toggle_sidebar();

  QStackedWidget* stack() const noexcept { return stack_; }
  Sidebar* sidebar() const noexcept { return sidebar_; }
  AccessPage* access_page() const noexcept { return access_page_; }
  // The access gate (main_window_access.cpp): five conditions hide every
  // meeting; when none holds the protection gate decides.
  AccessGate& access_gate() const noexcept { return *access_gate_; }
  bool content_blocked() const;
  bool hard_access_blocked() const;
  bool device_locked() const;
  // Repaints the gate; after a failed pass the page may say so.
  void refresh_access_gate(bool sync_failed);
  // The built views; null where a builder put another page in their slot.
  RecordPage* record_page() const noexcept { return record_page_; }
  // The live captions of the recording: started and stopped with it.
  LiveCaptionController* live_captions() const noexcept { return live_.get(); }
  void show_live_transcript();
  // History, Settings, the meeting page and Create Note Style are built on
  // their first show, so the first page never waits for them. Asking for
  // one here builds it.
  history::HistoryView* history_view();
  settings::SettingsView* settings_view();
  meeting::MeetingPage* meeting_page();
  note_style::CreateNoteStyleView* note_style_view();
  // The page at `index`, built now if it waited for its first show; null
  // past the stack.
  QWidget* ensure_page(int index);
  bool page_built(int index) const;
  // Shows a meeting on the meeting page and goes there (the gates decide
  // whether it is shown now).
  void open_meeting(const core::Meeting& meeting);

  // Share & Export for the open meeting, and Ask over it or every meeting.
  void show_export_dialog();
  void show_ask_dialog(const std::string& scope, std::optional<std::string> meeting_id);
  SensitiveDialogs& sensitive_dialogs() const noexcept { return *dialogs_; }
  void revoke_sensitive_dialogs();
  // Starts or stops call detection as the setting and the policy allow.
  void set_meeting_detection_enabled(bool enabled);
  // The application, window and tray icons for the icon and theme preferences.
  void apply_app_icon_preference();
  QPushButton* protection_banner() const noexcept { return protection_banner_; }
  QWidget* pending_pairing_banner() const noexcept { return pending_pairing_banner_; }

  // The account fence.
  std::recursive_mutex& account_data_lock() const noexcept { return fence_->lock(); }
  bool cache_boundary_pending() const { return fence_->cache_boundary_pending(); }
  std::optional<window_logic::AccountBinding> snapshot_account_binding() const { return fence_->snapshot(); }
  // The caller holds account_data_lock() across this test and its commit.
  bool worker_binding_is_current(std::string_view account_id, std::string_view service_url) const {
    return fence_->worker_binding_is_current(account_id, service_url);
  }
  window_logic::FolderReceiptWriter folder_receipt_guard(
      std::shared_ptr<const window_logic::CredentialBoundarySource> client, std::string account_id);
  std::uint64_t protection_generation() const noexcept { return protection_generation_.load(); }
  // The account of record and the session client as other threads read
  // them (published at every change); any thread.
  std::optional<std::string> account_of_record() const;
  std::shared_ptr<api::ElvarinClient> session_client() const;
  // The published configuration's clean-up marker; any thread.
  bool published_cleanup_pending() const;
  // A new protection attempt (the protection gate's retry).
  void raise_protection_generation() noexcept { ++protection_generation_; }
  const std::shared_ptr<storage::MeetingStore>& meeting_store() const noexcept { return store_; }
  // The application's credential vault (the first-run record lives there).
  const std::shared_ptr<security::KeyVault>& app_vault() const noexcept { return vault_; }
  // What a newly opened protection gate starts: the sync (unless a restore
  // reserved it), the recovery offer, the update check and the call poll.
  void start_gate_opened_work(bool with_sync);
  // The manual update check the protection page's Update asks for.
  void check_for_updates_now();

  bool account_boundary_busy(bool include_processing);
  // An account action, browser sign-in or account clean-up runs: its worker
  // may hold the session's lock across a keyring call.
  bool account_work_in_flight() const;
  // Scrubs every account-bound surface (sign-out, session loss, remote wipe).
  void clear_account_content();

  // Long-lived services.
  core::AppConfig& config() noexcept { return config_; }
  const core::Policy& policy() const noexcept { return policy_; }
  audio::RecordingJournalManager* journal_manager() const noexcept { return journal_manager_.get(); }
  sealing::ContentModeProvider& content_mode() const noexcept { return *content_mode_; }
  sealing::TransportAuthorityRegistry& transport_registry() const noexcept { return *transport_registry_; }
  // The account's content-mode read and the plaintext-field authority it
  // published (none: cleared at a boundary or withdrawn).
  ContentModeRefresh& content_mode_refresh() const noexcept { return *content_mode_refresh_; }
  std::optional<sealing::FieldAuthority> history_transport_authority() const;
  sealing::SealingRepairOwners& sealing_repair_owners() const noexcept { return *sealing_repair_owners_; }
  // The account's key-status reader and its refresh, the custody and
  // sealing actions the protection screens call, and the restoration
  // service builder of the current account (made on first use).
  KeyStatusRefresh& key_status_refresh() const noexcept { return *key_status_refresh_; }
  CustodySealingActions& protection_services() const noexcept;
  // A screen's own services over the window's custody action lock; used
  // only while the window lives.
  std::unique_ptr<CustodySealingActions> make_protection_services();
  std::shared_ptr<RestorationServiceBuilder> restoration_builder();
  // Told of each finished sealing-repair change of the current session
  // (after the protection gate re-checked); the custody status screen
  // refreshes from it. GUI thread; null: none.
  void set_sealing_repair_receiver(
      std::function<void(const std::string& account_id, std::uint64_t generation)> receiver);
  // What restoration reads of the window (any thread), and the launch's
  // custody start-up lifecycle (start-up's, else the window's own).
  RestorationHost& restoration_host() const noexcept;
  const std::shared_ptr<custody::CustodyStartupLifecycle>& custody_lifecycle() const noexcept {
    return custody_lifecycle_;
  }
  // The custody status screen's presentation over the local custody read,
  // the key-status reading and the rotation fence; any thread.
  const custody::CustodyPresentationModel& custody_model() const noexcept { return *custody_model_; }
  // The account's recovery copy (spare key); capture on this thread only.
  custody::SpareKeyService& spare_key_service() const noexcept { return *spare_key_service_; }
  settings::SettingsPrompts& settings_prompts() const noexcept { return *settings_prompts_; }
  // The device owner's check (the app lock's and the recovery words').
  const std::shared_ptr<security::OwnerVerifier>& owner_verifier() const noexcept { return owner_verifier_; }
  // Publishes the configuration to the other threads, then saves it; raises
  // when the save fails.
  void save_config();
  // Publishes the configuration and returns a save of a copy of it taken
  // now, for another thread to run; raises when the save fails, and drops
  // it when a copy taken later has already been saved.
  std::function<void()> save_config_later();
  // As save_config(), but the write runs on the clean-up's worker while this
  // thread serves events, or here when another clean-up is in flight.
  void save_config_off_thread();
  // A save of `record`, copied now, for another thread to run: true when
  // written, false when a copy taken later was written first.
  std::function<bool()> save_later(core::AppConfig record);
  // The protection hosts' custody vault (opened on first use) and the
  // custody checkpoints folder they were given; any thread.
  std::shared_ptr<security::KeyVault> custody_vault() const;
  // Custody records read through that vault, for the sync passes and the
  // pipeline runs; any thread, and harmless once the window is gone.
  std::shared_ptr<sync::CustodyRecordSource> custody_records() const;
  std::optional<std::filesystem::path> custody_checkpoints_folder() const;
  // The session's re-authentication, or null before the first client.
  std::shared_ptr<api::ReauthenticationCoordinator> reauthentication_coordinator() const { return reauthentication_; }
  MutationQueue& mutation_queue() const noexcept { return *mutation_queue_; }
  app::AcceptedQuitController& quit_controller() const noexcept { return *quit_; }
  bool meeting_detection_available() const noexcept { return meeting_detection_available_; }
  MeetingDetectionController& meeting_detection() const noexcept { return *meeting_detection_; }
  UpdateController& update_controller() const noexcept { return *update_; }
  // Any thread.
  bool shutdown_in_progress() const noexcept { return shutdown_in_progress_.load(); }
  // The named timer ("sync", "policy", ...), or null.
  WindowTimer* timer(std::string_view name) const;

  // The network came back: repair owners retry at once.
  void network_available();
  // Requests one background sync pass (folded into a follow-up while one runs).
  void start_sync(bool show_confirmation);
  SyncController& sync() const noexcept { return *sync_; }
  // Null until the journal manager exists.
  RecordingRecoveryController* recording_recovery() const noexcept { return recovery_; }
  MeetingEditsController& meeting_edits() const noexcept { return *meeting_edits_; }
  // The stop-time pipelines: Stop and a recovery retry hand their audio to
  // processing().begin_processing.
  ProcessingController& processing() const noexcept { return *processing_; }

  // The session. Signed in means the window holds a client; workers get
  // clones, never the window's own.
  bool authenticated() const noexcept { return client_ != nullptr; }
  std::shared_ptr<api::ElvarinClient> ensure_client();
  std::shared_ptr<api::ElvarinClient> client_for_worker();
  // A fresh client over the vault's token store (sign-in), with the
  // window's transport authority and re-authentication.
  std::shared_ptr<api::ElvarinClient> make_client(std::optional<api::Seconds> timeout);
  // A completed sign-in hands its client over.
  void install_client(std::shared_ptr<api::ElvarinClient> client);
  void sync_auth_state();
  // The sign-in dialog and the account transition; true only when an
  // account is signed in and bound to the cache.
  bool show_login_dialog();
  SignInController& sign_in() const noexcept { return *sign_in_; }
  // Erases every local account cache (store, note styles, vocabulary,
  // remote clean-up queue, recording journals) after saving the cleanup
  // marker; tries every step and raises one error when any failed. Holds
  // the account-data lock; any thread. With a title, a busy dialog shows
  // while the erasure lasts.
  void wipe_local_content(const QString& busy_title = QString());
  // The sign-out procedure behind the Settings page's gate: the cleanup
  // marker first, then the server logout, the tokens, every local cache and
  // the device credential, each failure recorded and the next step run;
  // false only when it could not begin.
  bool sign_out();
  // Settings' Delete All Meetings behind its busy gate: the full-reconciliation
  // marker first, then every local meeting, then the server, then a sync.
  void delete_all_meetings();
  // Settings' Delete Account once the person confirmed: the cleanup marker,
  // the server, every local cache, then the scrub and the signed-out window.
  void delete_account();
  // The merged policy's effects on the window: device lock, export, Settings.
  void apply_policy(const core::Policy& policy, bool app_lock_newly_forced = false);
  void set_cache_boundary_pending(bool pending) { fence_->set_cache_boundary_pending(pending); }
  void capture_credential_vault_failure();
  // The access page's vault remedy: the failed reads once more, then the
  // session probe; the latch stays closed when either fails.
  void retry_credential_vault_access();
  // The record page's Sign In: through the Settings page, which refuses
  // while account work runs.
  void start_sign_in_from_record_page();
  const std::shared_ptr<const security::KeyVaultError>& credential_vault_failure() const noexcept {
    return credential_vault_failure_;
  }
  // The History view's providers and signals.
  std::optional<window_logic::AccountBinding> history_load_context() const;
  void history_store_access_failed();
  void history_upgrade_required();
  // The cancel sources of the two interactive sign-in flights.
  void set_browser_auth_cancel(std::optional<std::stop_source> cancel) { browser_auth_cancel_ = std::move(cancel); }
  void set_account_action_cancel(std::optional<std::stop_source> cancel) { account_action_cancel_ = std::move(cancel); }

  // DesktopWindow
  QWidget* widget() override { return this; }
  void show_main_window() override;
  bool has_background_tray() const override;
  bool request_quit() override { return quit_->request_quit(); }
  void request_session_end() override { quit_->request_session_end(); }
  void cancel_browser_auth() override;
  void about_to_quit() override { quit_->about_to_quit(); }
  void handle_cache_reset() override;
  std::shared_ptr<app::AcceptedQuitCoordinator> quit_coordinator() const override { return quit_->quit_coordinator(); }
  std::vector<QPointer<QThread>> owned_worker_threads() const override;

 Q_SIGNALS:
  // What the protection host's parts hear of the window; each part
  // connects in its attach. GUI thread unless a signal says otherwise.
  // Minimised, or closed to the tray.
  void minimized();
  // The access gate closed over content that was showing.
  void access_blocked();
  void account_content_cleared();
  // The key-status settle point's custody status receiver; empty: no account.
  void custody_key_status_settled(const QString& account_or_empty);
  // The accepted quit began, or the window is going: words leave for good.
  void words_shutdown();
  // Any thread: the custody services stored an acknowledgement for the account.
  void backup_ack_recorded(const QString& account_id);

 public:
  // QuitWindow
  QWidget* quit_dialog_parent() override { return this; }
  void hide_main_window() override { hide(); }
  // Closing to the tray takes recovery words off screen as minimising does.
  void hide_sensitive_for_tray() override { Q_EMIT minimized(); }
  void close_main_window() override { quit_->handle_close(); }
  bool account_boundary_busy() override { return account_boundary_busy(true); }
  std::string busy_reason_text() override;
  bool recording() override { return recording_; }
  RecordingController& recording_controller() const noexcept { return *recording_controller_; }
  // The window's one overlay; null once the accepted quit deleted it.
  RecordingOverlay* recording_overlay() const;
  void show_toast(const std::string& text) override;
  bool has_tray_icon() override { return has_background_tray(); }
  void hide_tray_icon() override;
  void show_tray_message(const std::string& title, const std::string& text, int milliseconds) override;

 protected:
  void closeEvent(QCloseEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void changeEvent(QEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;
  // A label's text becomes its "fullText" property elided to its width.
  static void elide_full_text(QLabel& label);

 private:
  class AccountDeletionBridge;
  class ScrubHooks;
  class SettingsBridge;
  class SignInBridge;
  class SyncBridge;
  class MeetingEditsBridge;
  class LiveBridge;
  class ProcessingBridge;
  class RecordingBridge;
  api::ClientOptions client_options();
  // Holds the client; a changed client forgets the stored-session read.
  void set_client(std::shared_ptr<api::ElvarinClient> client);
  // Whether the token pair is stored, as last read while the session
  // boundary of `tokens` holds (a sign-in, sign-out or session loss moves
  // it); read again otherwise. Raises the vault's failure.
  struct StoredSessionRead {
    const api::CredentialState* state = nullptr;
    std::uint64_t boundary = 0;
    bool stored = false;
  };
  StoredSessionRead read_stored_session(api::TokenStore& tokens);
  // A read of the stored pair that no earlier read answers; any thread.
  static StoredSessionRead take_session_read(api::TokenStore& tokens);
  // A read a clean-up's worker took once it cleared the pair answers every
  // look at the session, while the boundary it was taken at holds, until
  // release_session_read: the clean-up's last steps on this thread read
  // the vault no more. None: nothing is held.
  void hold_session_read(const std::optional<StoredSessionRead>& read);
  void release_session_read();

  void probe_unowned_data();
  void probe_stored_session();
  void build_ui();
  QWidget* build_page(const WindowPages::Builder& builder, const char* name);
  // Holds a later page's slot in the stack until its first show.
  QWidget* unbuilt_page(const char* name);
  // What reached a later page before it existed, applied once it is built.
  void page_built_now(int index);
  void set_history_access_allowed(bool allowed);
  QWidget* build_record_page();
  QWidget* build_history_view();
  QWidget* build_settings_view();
  QWidget* build_meeting_page();
  QWidget* build_note_style_view();
  // Sets the note-style admission from the protection state and the
  // account, then tells the page. GUI thread.
  void refresh_note_style_admission();
  void build_timers();
  void wire_quit(app::WindowContext& context, const app::AcceptedQuitCoordinator::Options& quit);
  void start_session_lock(MainWindowOptions& options);
  void add_timer(std::string name, int interval_ms, bool single_shot, std::function<void()> slot);
  int sidebar_entry_page(int page) const;
  window_logic::BusyState busy_state() const;
  void begin_shutdown();
  void mark_session_unavailable();
  void fail_closed_unexpected_vault_error();
  void forget_transport_authorities();
  void save_config_quietly();
  std::optional<sealing::ContentMode> dialog_content_mode() const;
  void open_cited_meeting(const std::string& meeting_id);

  // Timer slots; the views and flows that own them fill them in.
  void purge_recording_recovery();
  void start_sync() { start_sync(false); }
  void refresh_access_gate() { refresh_access_gate(false); }
  void on_application_state_changed(Qt::ApplicationState state);
  void start_update_check();
  void offer_recording_recovery();
  void poll_meeting_calls();
  void poll_levels();
  void tick_clock();
  void update_live_activity_pill();

  core::AppConfig& config_;
  std::shared_ptr<security::KeyVault> vault_;
  std::shared_ptr<storage::MeetingStore> store_;
  core::Policy policy_;
  WindowPlatform platform_;
  // Every configuration save goes through it (see save_config_).
  std::shared_ptr<ConfigSaveOrder> save_order_;
  // On this thread a save takes its place as it is called; elsewhere (a
  // sync pass, or the sync's erasure on a clean-up worker) it is written
  // outside the order. Hand another thread save_later's instead.
  std::function<void(const core::AppConfig&)> save_config_;
  std::shared_ptr<ProtectionGates> gates_;
  WindowPages pages_;
  TimerFactory timer_factory_;
  std::function<std::shared_ptr<api::ReauthenticationCoordinator>(MainWindow&)> reauthentication_factory_;
  api::TransportFactory transport_;
  std::function<void()> on_first_shown_;
  bool shown_once_ = false;
  app::ReconciledCustodyStore reconciled_custody_store_;
  std::function<std::shared_ptr<custody::CustodyStore>()> custody_store_opener_;

  std::shared_ptr<window_logic::AccountFence> fence_;
  std::shared_ptr<audio::RecordingJournalManager> journal_manager_;
  int pending_page_ = kPageRecord;
  std::optional<int> pending_rotation_page_;
  // Read by workers too; raised on the GUI thread only.
  std::atomic<std::uint64_t> protection_generation_{0};
  std::optional<std::string> backup_ack_account_id_;

  std::shared_ptr<api::ElvarinClient> client_;
  // The window's one read of the stored pair: ensure_client answers from it
  // while its boundary holds. Once built, sync_auth_state reads again, so a
  // pair removed outside the session (another program) is noticed there.
  std::optional<StoredSessionRead> stored_session_;
  // Set while a sync pass refreshes the gates: they answer from the read
  // that stands instead of reading the pair again on this thread.
  bool keep_session_read_ = false;
  // What keep_session_read_ was before hold_session_read.
  std::optional<bool> held_keep_session_read_;
  bool built_ = false;
  // The session client for other threads (the re-authentication provider).
  struct ClientSlot {
    std::mutex mutex;
    std::shared_ptr<api::ElvarinClient> client;
  };
  std::shared_ptr<ClientSlot> client_slot_ = std::make_shared<ClientSlot>();
  // The configuration as the window last settled it, for dialog workers:
  // they never read the GUI thread's own AppConfig.
  struct ConfigSlot {
    std::mutex mutex;
    core::AppConfig config;
  };
  std::shared_ptr<ConfigSlot> config_slot_ = std::make_shared<ConfigSlot>();
  void publish_config();
  // The cache owner as the content-mode provider reads it on any thread;
  // published after every change of config_.cache_owner_id.
  std::shared_ptr<window_logic::CacheOwnerView> cache_owner_view_ = std::make_shared<window_logic::CacheOwnerView>();
  void publish_cache_owner();
  bool sign_out_once();
  // Sign-out's keyring and store erasure off this thread
  // (main_window_sign_out.cpp).
  AccountCleanupRunner* account_cleanup_ = nullptr;
  std::shared_ptr<dialogs::PasswordReauthCoordinator> password_reauth_;
  std::shared_ptr<const security::KeyVaultError> credential_vault_failure_;
  std::shared_ptr<api::ReauthenticationCoordinator> reauthentication_;
  std::optional<std::stop_source> browser_auth_cancel_;
  std::optional<std::stop_source> account_action_cancel_;

  bool recording_ = false;
  std::atomic<bool> shutdown_in_progress_{false};

  std::shared_ptr<pipeline::MeetingScanner> meeting_scanner_;
  std::unique_ptr<pipeline::DetectionDebouncer> meeting_debouncer_;
  bool meeting_detection_available_ = false;
  // Call detection and its prompt (main_window_meeting_detection.cpp).
  class MeetingDetectionBridge;
  std::shared_ptr<MeetingDetectionBridge> meeting_detection_bridge_;
  MeetingDetectionController* meeting_detection_ = nullptr;
  void build_meeting_detection(const std::function<std::unique_ptr<CallPrompt>()>& prompt);
  // The signed self-update (main_window_update.cpp).
  class UpdateBridge;
  std::shared_ptr<UpdateBridge> update_bridge_;
  UpdateController* update_ = nullptr;
  void build_update(MainWindowOptions& options);

  std::unique_ptr<sealing::TransportAuthorityRegistry> transport_registry_;
  std::shared_ptr<sealing::ContentModeProvider> content_mode_;
  // Shared: the quit's teardown thread may outlive the window.
  std::shared_ptr<sealing::SealingRepairOwners> sealing_repair_owners_;
  std::shared_ptr<CaptureCheckRegistry> capture_checks_;
  MutationQueue* mutation_queue_ = nullptr;

  QStackedWidget* stack_ = nullptr;
  Sidebar* sidebar_ = nullptr;
  AccessPage* access_page_ = nullptr;
  RecordPage* record_page_ = nullptr;
  history::HistoryView* history_view_ = nullptr;
  settings::SettingsView* settings_view_ = nullptr;
  meeting::MeetingPage* meeting_page_ = nullptr;
  note_style::CreateNoteStyleView* note_style_view_ = nullptr;
  std::shared_ptr<note_style::NoteStyleAdmission> note_style_admission_;
  // History's state while it is not built: the access the gate last gave
  // and the content-mode reads that closed its server pass.
  bool history_access_allowed_ = true;
  std::vector<std::pair<std::string, bool>> history_closed_reads_;
  SensitiveDialogs* dialogs_ = nullptr;
  // Whether content may show now, for dialog workers on any thread.
  std::shared_ptr<std::atomic<bool>> content_open_ = std::make_shared<std::atomic<bool>>(false);
  // Whether policy allows export now, for the Export dialog's workers.
  std::shared_ptr<std::atomic<bool>> export_allowed_ = std::make_shared<std::atomic<bool>>(false);
  std::unique_ptr<SettingsBridge> settings_bridge_;
  std::unique_ptr<SignInBridge> sign_in_bridge_;
  SignInController* sign_in_ = nullptr;
  std::unique_ptr<SyncBridge> sync_bridge_;
  SyncController* sync_ = nullptr;
  // Settings' Delete Account over its bridge, made on first use (shared_ptr:
  // both are complete only in main_window_account_deletion.cpp).
  std::shared_ptr<AccountDeletionBridge> account_deletion_bridge_;
  std::shared_ptr<AccountDeletionController> account_deletion_;
  // Recordings kept for recovery (main_window_recording_recovery.cpp).
  class RecoveryBridge;
  struct RecoveryBridgeDeleter {
    void operator()(RecoveryBridge* bridge) const;
  };
  std::unique_ptr<RecoveryBridge, RecoveryBridgeDeleter> recovery_bridge_;
  std::unique_ptr<RecoveryPrompts> recovery_prompts_;
  RecordingRecoveryController* recovery_ = nullptr;
  void build_recording_recovery(const std::function<std::unique_ptr<RecoveryPrompts>()>& prompts);
  void provide_history_recovery(history::HistoryProviders& providers);
  void provide_record_recovery_hooks(RecordPageHooks& hooks);
  void dismiss_error_card();
  void connect_history_recovery();
  // The meeting page's title and speaker edits and notes regeneration
  // (main_window_meeting_edits.cpp).
  std::shared_ptr<MeetingEditsBridge> meeting_edits_bridge_;
  MeetingEditsController* meeting_edits_ = nullptr;
  void build_meeting_edits();
  void wire_meeting_edits(meeting::MeetingPageHooks& hooks);
  // Live captions (main_window_live.cpp): the recording they belong to, as
  // the recording's start sets it, the bridge and the controller, which
  // goes first.
  struct LiveMeeting {
    std::optional<std::string> meeting_id;
    std::optional<std::string> started_at;
    bool mic_only = false;
    bool participant_notification_confirmed = false;
  };
  LiveMeeting live_meeting_;
  // The journal a Stop is handing to processing, and the outcome
  // processing set for the recording (main_window_processing.cpp).
  std::shared_ptr<audio::CaptureJournal> capture_journal_;
  std::optional<std::string> capture_stop_outcome_;
  void build_live_captions(std::function<double()> clock);
  // Shared pointers: both types are complete only in main_window_live.cpp.
  std::shared_ptr<LiveBridge> live_bridge_;
  std::shared_ptr<LiveCaptionController> live_;
  // The stop-time pipelines and their settlement on the record page.
  // Shared pointers: both types are complete only in their own file. The
  // controller goes first and waits for its workers, which use the bridge.
  std::shared_ptr<ProcessingBridge> processing_bridge_;
  std::shared_ptr<ProcessingController> processing_;
  void build_processing();
  // The recording road (main_window_recording.cpp); made after the timers.
  void build_recording_controller(std::function<std::unique_ptr<audio::AudioCapturer>()> make_capturer);
  void toggle_capture();
  std::shared_ptr<RecordingBridge> recording_bridge_;
  RecordingController* recording_controller_ = nullptr;
  QPointer<RecordingOverlay> recording_overlay_;
  // The overlay and its Stop (main_window_overlay.cpp).
  void build_recording_overlay();
  void stop_capture_from_overlay();
  // A sign-in or sign-out is changing the account: passes wait for its end.
  bool account_change_active_ = false;
  bool sync_deferred_ = false;
  std::shared_ptr<settings::SettingsPrompts> settings_prompts_;
  std::function<void(settings::TwoFactorDialog&)> run_two_factor_dialog_;
  std::function<std::optional<bool>(dialogs::PasswordStepUpDialog&)> run_step_up_;
  QPushButton* protection_banner_ = nullptr;
  QWidget* pending_pairing_banner_ = nullptr;
  ContrastWatch* contrast_watch_ = nullptr;

  std::unique_ptr<app::SessionLockSource> session_lock_source_;
  std::map<std::string, std::unique_ptr<WindowTimer>, std::less<>> timers_;
  std::unique_ptr<app::AcceptedQuitController> quit_;
  std::unique_ptr<app::SystemTray> tray_;

  // The access gate (main_window_access.cpp).
  class AccessBridge;
  std::shared_ptr<AccessBridge> access_bridge_;
  AccessGate* access_gate_ = nullptr;
  std::shared_ptr<security::OwnerVerifier> owner_verifier_;
  void build_access_gate(std::shared_ptr<security::OwnerVerifier> verifier);

  // The content-mode read (main_window_content_mode.cpp). Last, so the
  // controller goes first and waits for its flight, which uses the registry.
  class ContentModeBridge;
  std::shared_ptr<TransportConfirmation> transport_confirmation_;
  std::shared_ptr<ContentModeBridge> content_mode_bridge_;
  std::unique_ptr<ContentModeRefresh> content_mode_refresh_;
  void build_content_mode_refresh();

  // The protection hosts (main_window_protection_hosts.cpp). After the
  // content-mode read, so the key-status flight is waited for first.
  class ProtectionHostsBridge;
  std::shared_ptr<ProtectionHostsBridge> protection_hosts_;
  std::unique_ptr<KeyStatusRefresh> key_status_refresh_;
  std::unique_ptr<CustodySealingServices> protection_services_;
  std::shared_ptr<RestorationServiceBuilder> restoration_builder_;
  std::shared_ptr<custody::CustodyStartupLifecycle> custody_lifecycle_;
  std::unique_ptr<custody::CustodyPresentationModel> custody_model_;
  std::unique_ptr<custody::SpareKeyService> spare_key_service_;
  void build_protection_hosts(ProtectionHostOptions options);
  void build_custody_lifecycle(std::shared_ptr<custody::CustodyStartupLifecycle> injected);
  std::optional<std::string> custody_services_bound_account() const;
  void clear_key_status_for_boundary();
  void forget_custody_restore_builder();
  void on_sealing_repair_changed(const std::string& account_id, std::uint64_t generation,
                                 const std::shared_ptr<api::ElvarinClient>& client, sealing::RepairOwnerState state);
  std::function<void(const std::string&, std::uint64_t)> sealing_repair_receiver_;
};

}  // namespace elvarin::ui
