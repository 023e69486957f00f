// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <any>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "core/config/policy.h"
#include "security/device_auth.h"

class QThread;

namespace elvarin::core {
struct AppConfig;
}
namespace elvarin::security {
class CancelFlag;
class KeyVaultError;
class OwnerVerifier;
}  // namespace elvarin::security

namespace elvarin::ui {

class AccessPage;

// What the access gate reads and drives of the window. Every hook is the
// window's to answer. GUI thread.
class AccessGateHost {
 public:
  virtual ~AccessGateHost() = default;

  virtual bool shutdown_in_progress() = 0;
  // The latched credential-vault failure, or null.
  virtual const security::KeyVaultError* credential_vault_failure() = 0;
  virtual bool cache_boundary_pending() = 0;
  virtual const core::AppConfig& config() = 0;
  // The organisation policy was received but its save is still pending.
  virtual bool policy_persistence_failed() = 0;
  virtual core::OfflineAccessDecision offline_access_decision() = 0;
  virtual bool app_lock_forced() = 0;
  virtual bool sync_running() = 0;
  // The account of record and the protection generation, as one pair.
  virtual std::optional<std::string> cache_owner_id() = 0;
  virtual std::uint64_t protection_generation() = 0;
  // The sentence of the last failed pass's category when that pass ran for
  // the current owner pair; none otherwise.
  virtual std::optional<std::string> baseline_failure_sentence() = 0;

  // History's access, the sensitive dialogs, the pages.
  virtual void set_access_allowed(bool allowed) = 0;
  virtual void revoke_sensitive_dialogs() = 0;
  // Switches straight to the Access page (not through the router).
  virtual void show_access_page() = 0;
  // Shows the restore page instead while a restore is under way for the
  // owner, or finished with its baseline pending, and nothing hard blocks;
  // false when the restore page is not shown.
  virtual bool keep_restore_page() = 0;
  // The restore page of a completed restore is current and moves on now
  // (once per owner).
  virtual bool restore_page_moves_on() = 0;
  virtual void disable_record_button() = 0;
  virtual bool access_page_current() = 0;
  // The page a block displaced; the window forgets it (back to Record).
  virtual int take_pending_page() = 0;
  virtual void show_page(int page) = 0;
  virtual void refresh_protection_gate() = 0;
  virtual void sync_auth_state() = 0;

  // The remedies.
  virtual void retry_credential_vault_access() = 0;
  // The Settings page's sign-out.
  virtual void sign_out() = 0;
  virtual bool client_available() = 0;
  // A sync without confirmation; true when a pass is running afterwards.
  virtual bool start_sync() = 0;
  virtual void apply_sync_policy_state() = 0;
  virtual void apply_cached_server_policy() = 0;
  virtual void show_custody_baseline_failure(const std::optional<std::string>& owner, std::uint64_t generation) = 0;
  // A baseline retry: when a restore completed for this owner, its one
  // baseline pass is reserved so the sync admission lets it through.
  virtual void reserve_restore_baseline(const std::optional<std::string>& owner, std::uint64_t generation) = 0;
  // The desktop's sign-in options (Windows only).
  virtual void open_sign_in_options() = 0;
  virtual std::int64_t window_handle() = 0;
};

// Runs one app-lock owner verification on its thread and emits its
// DeviceAuthResult; a verifier that fails is a result that is not verified.
class HelloWorker final : public QObject {
  Q_OBJECT

 public:
  HelloWorker(std::shared_ptr<security::OwnerVerifier> verifier, std::int64_t window_handle,
              std::shared_ptr<security::CancelFlag> cancel);

 public Q_SLOTS:
  void run();

 Q_SIGNALS:
  void finished(std::any result);

 private:
  std::shared_ptr<security::OwnerVerifier> verifier_;
  std::int64_t window_handle_;
  std::shared_ptr<security::CancelFlag> cancel_;
};

// The first condition that hides content, in the order the gate checks them.
enum class AccessCondition {
  kNone,
  kCredentialVault,
  kCacheBoundary,
  kPolicyNotSaved,
  kOfflineWindow,
  kAppLock,
};

// The window's lock on local meeting content: five conditions, the Access
// page painted for the first that holds, its one remedy, the sign-out from
// the page, and the owner verification that lifts the app lock. When none
// holds it hands over to the protection gate. GUI thread, except the
// verification, which runs on its own thread.
class AccessGate final : public QObject {
  Q_OBJECT

 public:
  enum class Platform { kWindows, kMacOS, kOther };

  AccessGate(AccessGateHost& host, std::shared_ptr<security::OwnerVerifier> verifier, Platform platform,
             bool app_lock_forced, QObject* parent);
  ~AccessGate() override;

  // Not owned; set once the window built its page.
  void set_page(AccessPage* page);

  bool content_blocked();
  // As content_blocked, except that a boundary that only waits for its
  // baseline does not count.
  bool hard_access_blocked();
  AccessCondition condition();
  bool device_locked() const noexcept { return device_locked_; }
  // The device owner's check, for other presence gates of the window.
  const std::shared_ptr<security::OwnerVerifier>& owner_verifier() const noexcept { return verifier_; }
  bool verification_running() const noexcept { return hello_in_progress_; }

  void refresh_access_gate(bool sync_failed = false);
  void attempt_content_unlock();
  void sign_out_from_gate();
  void start_owner_verification();
  // The merged server policy was applied.
  void policy_applied(bool forced, bool newly_forced);
  void application_state_changed(Qt::ApplicationState state);
  // The accepted quit: a running verification is told to stop.
  void cancel_verification();
  // The baseline pass after a completed restore, once more (the access
  // page's and the restore screen's retry).
  void retry_baseline();

 private:
  struct Paint {
    QString title;
    QString message;
    QString action;
    bool enabled = true;
  };
  bool boundary_counts();
  core::OfflineAccessDecision offline_decision();
  std::optional<Paint> paint(bool sync_failed);
  QString app_lock_message() const;
  QString app_lock_action() const;
  bool sets_up_hello() const;
  void deliver_verification(const std::optional<std::string>& owner, std::uint64_t generation,
                            const security::DeviceAuthResult& result);

  AccessGateHost& host_;
  std::shared_ptr<security::OwnerVerifier> verifier_;
  Platform platform_;
  QPointer<AccessPage> page_;
  bool device_locked_ = false;
  bool hello_in_progress_ = false;
  std::optional<security::DeviceAuthStatus> device_auth_status_;
  std::optional<std::string> device_auth_guidance_;
  // Recomputed on every refresh (first read on first use).
  std::optional<core::OfflineAccessDecision> offline_decision_;
  QPointer<QThread> hello_thread_;
  std::shared_ptr<security::CancelFlag> hello_cancel_;
};

}  // namespace elvarin::ui
