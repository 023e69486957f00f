// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
// The window's side of the access gate: the bridge it asks, and the page.
#include <QLabel>
#include <QPushButton>
#include <QStackedWidget>
#include <QUrl>
#include <stdexcept>

#include "core/config/app_config.h"
#include "security/key_vault_error.h"
#include "sync/access_sentence.h"
#include "ui/history/history_view.h"
#include "ui/record/record_page.h"
#include "ui/settings/settings_ports.h"
#include "ui/settings/settings_view.h"
#include "ui/window/main_window.h"
#include "ui/window/protection/access_gate.h"
#include "ui/window/shell/sidebar.h"
#include "ui/window/sync/sync_controller.h"
#include "ui_kit/widgets/record_button.h"

namespace elvarin::ui {

// Answers the access gate's questions from the window's live state and carries out what the gate
// decides: blocking history, switching pages, starting a sync or signing out. The gate sees only
// the AccessGateHost interface, and each call is forwarded to the window or to one of its parts.
// Nearly all state stays in the window; the bridge itself keeps one flag, which turns repeated
// refusals into a single signal. The window functions at the end build the bridge and the gate,
// then pass state questions and application events on to the gate.
class MainWindow::AccessBridge final : public AccessGateHost {
 public:
  explicit AccessBridge(MainWindow& window) : window_(window) {}

  bool shutdown_in_progress() override { return window_.shutdown_in_progress_; }
  // Null means that no failure is held. The window keeps ownership, so the pointer is only
  // borrowed.
  const security::KeyVaultError* credential_vault_failure() override { return window_.credential_vault_failure_.get(); }
  bool cache_boundary_pending() override { return window_.cache_boundary_pending(); }
  const core::AppConfig& config() override { return window_.config_; }
  bool policy_persistence_failed() override { return window_.sync_ && window_.sync_->policy_persistence_failed(); }
  core::OfflineAccessDecision offline_access_decision() override {
    return core::offline_access_decision(window_.policy_, window_.config_);
  }
  bool app_lock_forced() override { return window_.policy_.app_lock_forced(); }
  // A credential read counts as running, because a pass may follow it. start_sync() below uses the
  // same test for its result, so the two answers agree.
  bool sync_running() override {
    return window_.sync_ && (window_.sync_->sync_running() || window_.sync_->credential_reading());
  }
  std::optional<std::string> cache_owner_id() override { return window_.config_.cache_owner_id; }
  std::uint64_t protection_generation() override { return window_.protection_generation_.load(); }
  std::optional<std::string> baseline_failure_sentence() override {
    try {
      if (!window_.sync_) return std::nullopt;
      const std::optional<LastSyncFailure>& failure = window_.sync_->last_sync_failure();
      // A failure counts only for the owner and protection generation it was recorded under. One
      // recorded at generation 4 yields no sentence once the generation is 5, even for the same
      // owner.
      if (!failure || failure->owner != SyncOwner{window_.config_.cache_owner_id, window_.protection_generation_})
        return std::nullopt;
      if (const std::optional<std::string_view> sentence = sync::access_sentence(failure->category))
        return std::string(*sentence);
    } catch (...) {
    }
    return std::nullopt;
  }

  // The signal marks the change from allowed to blocked, not every refusal. For the calls false,
  // false, true, false it is emitted twice: on the first and on the last. History access is set on
  // every call, and before the signal, so listeners find it already closed.
  void set_access_allowed(bool allowed) override {
    window_.set_history_access_allowed(allowed);
    if (!allowed && std::exchange(access_allowed_, false)) Q_EMIT window_.access_blocked();
    if (allowed) access_allowed_ = true;
  }
  void revoke_sensitive_dialogs() override { window_.revoke_sensitive_dialogs(); }
  void show_access_page() override {
    if (!window_.stack_) return;
    window_.sidebar_->set_entries_enabled(false);
    window_.stack_->setCurrentIndex(kPageAccess);
  }
  // True tells the caller that a restore page holds the screen. A hard block rules out both ways
  // to get there.
  bool keep_restore_page() override {
    // Pairing from the restore screen is that screen's own way on: a
    // failed pass must not end it by putting the restore page back.
    if (!window_.hard_access_blocked() && window_.gates_->restore_pairing_on_screen()) return true;
    const int restore = window_.gates_->custody_restore_page();
    // A negative index means there is no restore page to return to.
    if (!window_.stack_ || restore < 0 || window_.hard_access_blocked() || !window_.gates_->restoring_request(restore))
      return false;
    window_.show_page(restore);
    // The page is checked again after the switch, so a show_page() that ended elsewhere is not
    // reported as success.
    return window_.current_page() == restore;
  }
  void disable_record_button() override {
    if (window_.record_page_) window_.record_page_->record_button()->setEnabled(false);
  }
  bool restore_page_moves_on() override { return window_.gates_->restore_page_moves_on(); }
  bool access_page_current() override { return window_.current_page() == kPageAccess; }
  // Taking the page also resets it: a second call gives kPageRecord unless another page was set in
  // between.
  int take_pending_page() override { return std::exchange(window_.pending_page_, kPageRecord); }
  void show_page(int page) override { window_.show_page(page); }
  void refresh_protection_gate() override { window_.gates_->refresh_protection_gate(); }
  void sync_auth_state() override { window_.sync_auth_state(); }

  void retry_credential_vault_access() override { window_.retry_credential_vault_access(); }
  // The Settings page's sign-out, which refuses while account work runs;
  // without the page, the same refusal here.
  void sign_out() override {
    if (window_.settings_view()) {
      window_.settings_view_->do_sign_out();
    } else if (window_.account_boundary_busy(true)) {
      settings::show_finish_current_work(*window_.settings_prompts_, &window_, QStringLiteral("Signing Out"));
    } else {
      window_.sign_out();
    }
  }
  bool client_available() override { return window_.ensure_client() != nullptr; }
  // False means that nothing is under way, including when the start threw; the exception goes no
  // further.
  bool start_sync() override {
    try {
      window_.start_sync(false);
    } catch (...) {
      return false;
    }
    // A signed-out poll reads the device credential first: a read that
    // starts no pass ends as a pass that failed to start.
    if (window_.sync_->credential_reading()) {
      // The callback can run after the window is gone. QPointer is then null and the refresh is
      // skipped, where a plain pointer would dangle.
      window_.sync_->when_read_starts_nothing([window = QPointer<MainWindow>(&window_)] {
        if (window) window->refresh_access_gate(true);
      });
    }
    return window_.sync_->sync_running() || window_.sync_->credential_reading();
  }
  void apply_sync_policy_state() override { window_.sync_->apply_sync_policy_state(); }
  void apply_cached_server_policy() override { window_.sync_->apply_cached_server_policy(); }
  void show_custody_baseline_failure(const std::optional<std::string>& owner, std::uint64_t generation) override {
    window_.gates_->show_custody_baseline_failure(owner, generation);
  }
  void reserve_restore_baseline(const std::optional<std::string>& owner, std::uint64_t generation) override {
    window_.gates_->reserve_restore_baseline(owner, generation);
  }
  void open_sign_in_options() override {
    if (window_.platform_ == WindowPlatform::kWindows) {
      window_.settings_prompts_->open_url(QUrl(QStringLiteral("ms-settings:signinoptions")));
    }
  }
  // In Qt, winId() creates the native window if there is none yet, so this is more than a plain
  // read.
  std::int64_t window_handle() override { return static_cast<std::int64_t>(window_.winId()); }

 private:
  MainWindow& window_;
  // Starts as true so that the very first refusal is signalled too.
  bool access_allowed_ = true;
};

void MainWindow::build_access_gate(std::shared_ptr<security::OwnerVerifier> verifier) {
  // Checked before anything is built, so a missing verifier leaves the bridge and the gate as they
  // were.
  if (!verifier) throw std::invalid_argument("The window needs an owner verifier");
  access_bridge_ = std::make_unique<AccessBridge>(*this);
  const AccessGate::Platform platform = platform_ == WindowPlatform::kWindows ? AccessGate::Platform::kWindows
                                        : platform_ == WindowPlatform::kMacOS ? AccessGate::Platform::kMacOS
                                                                              : AccessGate::Platform::kOther;
  // The gate is handed a reference to the bridge, so the bridge has to exist first and must
  // outlive the gate's use of it. The forced app lock passed here is the value at build time;
  // later reads go through the bridge to the current policy.
  access_gate_ = new AccessGate(*access_bridge_, std::move(verifier), platform, policy_.app_lock_forced(), this);
}

// Before the gate exists (early in the constructor) everything counts as blocked.
bool MainWindow::content_blocked() const { return !access_gate_ || access_gate_->content_blocked(); }
bool MainWindow::hard_access_blocked() const { return !access_gate_ || access_gate_->hard_access_blocked(); }
bool MainWindow::device_locked() const { return !access_gate_ || access_gate_->device_locked(); }
// Unlike the three questions above, this has no fallback for a missing gate: build_access_gate()
// must have run.
void MainWindow::refresh_access_gate(bool sync_failed) { access_gate_->refresh_access_gate(sync_failed); }

// The other gates hear of the change first, so whatever the access gate then asks them through the
// bridge is answered with the new state already applied.
void MainWindow::on_application_state_changed(Qt::ApplicationState state) {
  gates_->application_state_changed(state);
  access_gate_->application_state_changed(state);
}

}  // namespace elvarin::ui
