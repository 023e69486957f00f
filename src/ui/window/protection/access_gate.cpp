// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "ui/window/protection/access_gate.h"

#include <QLabel>
#include <QPushButton>
#include <QThread>
#include <exception>
#include <utility>

#include "core/config/app_config.h"
#include "security/device_auth_cancel_flag.h"
#include "security/device_auth_verifier.h"
#include "security/key_vault_error.h"
#include "ui/window/protection/access_page.h"
#include "ui/window/shell/gui_callback_bridge.h"
#include "ui_kit/widgets/text.h"
#include "ui_kit/worker_thread.h"
#include "window_logic/platform_names.h"

namespace elvarin::ui {

namespace {

const QString kEllipsis = QStringLiteral("\u2026");

struct Copy {
  const char* title;
  const char* message;
  const char* action;
};

constexpr Copy kVaultInteraction{
    "Elvarin Can't Read Its Saved Keychain Items",
    "An item saved by a differently signed Elvarin build cannot be read by this build. Elvarin never asks for the "
    "Mac login password. Signing out and back in creates fresh items. Retry re-checks Keychain access without any "
    "prompt.",
    "Retry Keychain Access"};
constexpr Copy kVaultOther{
    "Retry macOS Keychain Access",
    "Elvarin could not complete a noninteractive Keychain check. Retry performs read-only checks and cannot display "
    "a password prompt, change a credential, or delete an item. If macOS reports that access is still unavailable, "
    "saved content remains closed.",
    "Retry Keychain Access"};
// The desktop's name comes first.
constexpr Copy kCleanup{"Finish Secure Local Cleanup",
                        " reported that an earlier local erasure did not finish. Meeting content stays hidden and "
                        "cannot be bound to another account until every cleanup step succeeds.",
                        "Retry Local Cleanup"};
constexpr Copy kVerification{
    "Finish Secure Account Verification",
    "A sign-in was interrupted before Elvarin could durably bind the session to this encrypted cache. Content stays "
    "hidden until the server verifies the account or local state is erased.",
    "Resume Secure Verification"};
constexpr Copy kBaseline{"Finish Secure Account Sync",
                         "A complete account reconciliation was interrupted. Meeting content stays hidden until "
                         "Elvarin restarts and durably finishes the authoritative baseline.",
                         "Restart Complete Sync"};
constexpr Copy kLegacy{"Verifying This Account",
                       "This installation has a legacy encrypted cache whose stable account ownership must be "
                       "verified before any meeting content can be displayed. Connect to Elvarin to continue safely.",
                       "Verify Account and Sync"};
constexpr Copy kPolicy{"Finish Saving Organization Policy",
                       "Elvarin received updated organization restrictions but could not save them securely. Meeting "
                       "content stays hidden until the policy is saved successfully.",
                       "Retry Policy Sync"};
constexpr Copy kOfflineExpired{"Reconnect to Elvarin",
                               "Your organization's offline-access window has ended. Reconnect and check policy "
                               "before meetings can be shown.",
                               "Check Organization Policy"};
constexpr Copy kOfflineClock{"Reconnect to Elvarin",
                             "The device clock changed in a way that prevents validating your organization's "
                             "offline-access window. Reconnect and check policy before meetings can be shown.",
                             "Check Organization Policy"};
constexpr char kStillUnreachable[] = " Elvarin still cannot reach the service.";

const char* windows_status_message(security::DeviceAuthStatus status) {
  using Status = security::DeviceAuthStatus;
  switch (status) {
    case Status::NOT_CONFIGURED:
      return "Your organization requires Windows Hello before Elvarin shows meeting content, and Windows Hello isn't "
             "set up for this Windows account. Set up a PIN, fingerprint or face sign-in, then come back and unlock.";
    case Status::DEVICE_ABSENT:
      return "Your organization requires Windows Hello before Elvarin shows meeting content, but Windows can't find a "
             "Windows Hello sign-in method on this PC. Set up a Windows Hello PIN in Sign-in options, then come back "
             "and unlock.";
    case Status::DISABLED_BY_POLICY:
      return "Your organization requires Windows Hello before Elvarin shows meeting content, but a policy has turned "
             "Windows Hello off on this PC. Ask your IT administrator to turn it on, or sign out.";
    case Status::CANCELLED:
      return "Windows Hello was cancelled. Unlock with Windows Hello to try again, or sign out and erase the local "
             "cache.";
    case Status::TIMEOUT:
      return "Windows Hello didn't respond in time. Try again, or sign out and erase the local cache.";
    case Status::HELPER_ERROR:
      return "Elvarin couldn't start Windows Hello. Try again. If this keeps happening, reinstall Elvarin.";
    case Status::VERIFIED:
    case Status::NOT_VERIFIED:
      return nullptr;
  }
  return nullptr;
}

}  // namespace

HelloWorker::HelloWorker(std::shared_ptr<security::OwnerVerifier> verifier, std::int64_t window_handle,
                         std::shared_ptr<security::CancelFlag> cancel)
    : verifier_(std::move(verifier)), window_handle_(window_handle), cancel_(std::move(cancel)) {}

void HelloWorker::run() {
  std::any result = security::DeviceAuthResult(false);
  try {
    if (verifier_) {
      result = security::verify_user_result(window_handle_, *verifier_, cancel_.get(),
                                            security::DeviceAuthPurpose::APP_LOCK);
    }
  } catch (...) {
    // Fails closed: the result stays not verified.
  }
  Q_EMIT finished(std::move(result));
}

AccessGate::AccessGate(AccessGateHost& host, std::shared_ptr<security::OwnerVerifier> verifier, Platform platform,
                       bool app_lock_forced, QObject* parent)
    : QObject(parent),
      host_(host),
      verifier_(std::move(verifier)),
      platform_(platform),
      device_locked_(app_lock_forced) {}

AccessGate::~AccessGate() { cancel_verification(); }

void AccessGate::set_page(AccessPage* page) { page_ = page; }

// A boundary that only waits for its baseline gives way to the app lock,
// which is the page the owner can act on first.
bool AccessGate::boundary_counts() {
  if (!host_.cache_boundary_pending()) return false;
  const core::AppConfig& config = host_.config();
  const bool baseline_only =
      !config.cache_cleanup_pending && !config.authentication_transition_pending && config.sync_baseline_pending;
  return !(device_locked_ && baseline_only);
}

AccessCondition AccessGate::condition() {
  if (host_.credential_vault_failure() != nullptr) return AccessCondition::kCredentialVault;
  if (boundary_counts()) return AccessCondition::kCacheBoundary;
  if (host_.policy_persistence_failed()) return AccessCondition::kPolicyNotSaved;
  if (offline_decision() != core::OfflineAccessDecision::kAllowed) return AccessCondition::kOfflineWindow;
  if (device_locked_) return AccessCondition::kAppLock;
  return AccessCondition::kNone;
}

bool AccessGate::content_blocked() {
  return host_.credential_vault_failure() != nullptr || host_.cache_boundary_pending() ||
         host_.policy_persistence_failed() || offline_decision() != core::OfflineAccessDecision::kAllowed ||
         device_locked_;
}

bool AccessGate::hard_access_blocked() {
  const core::AppConfig& config = host_.config();
  const bool baseline_only =
      !config.cache_cleanup_pending && !config.authentication_transition_pending && config.sync_baseline_pending;
  const bool boundary = host_.cache_boundary_pending() && !baseline_only;
  return host_.credential_vault_failure() != nullptr || boundary || host_.policy_persistence_failed() ||
         offline_decision() != core::OfflineAccessDecision::kAllowed || device_locked_;
}

bool AccessGate::sets_up_hello() const {
  return platform_ == Platform::kWindows && device_auth_status_ &&
         (*device_auth_status_ == security::DeviceAuthStatus::NOT_CONFIGURED ||
          *device_auth_status_ == security::DeviceAuthStatus::DEVICE_ABSENT);
}

QString AccessGate::app_lock_message() const {
  const window_logic::DesktopPlatform names =
      platform_ == Platform::kMacOS ? window_logic::DesktopPlatform::kMacOS : window_logic::DesktopPlatform::kOther;
  QString text;
  if (platform_ == Platform::kWindows && device_auth_status_) {
    if (const char* fixed = windows_status_message(*device_auth_status_)) text = QString::fromUtf8(fixed);
  }
  if (text.isEmpty() && device_auth_guidance_) text = qt_text(*device_auth_guidance_);
  if (text.isEmpty()) {
    text = QStringLiteral("Your organization requires ") + qt_text(window_logic::device_auth_label(names)) +
           QStringLiteral(" verification before local meeting content is displayed.");
  }
  return text;
}

QString AccessGate::app_lock_action() const {
  const window_logic::DesktopPlatform names =
      platform_ == Platform::kMacOS ? window_logic::DesktopPlatform::kMacOS : window_logic::DesktopPlatform::kOther;
  const QString label = qt_text(window_logic::device_auth_label(names));
  if (hello_in_progress_) return QStringLiteral("Checking ") + label + kEllipsis;
  if (sets_up_hello()) return QStringLiteral("Set up Windows Hello");
  return QStringLiteral("Unlock with ") + label;
}

std::optional<AccessGate::Paint> AccessGate::paint(bool sync_failed) {
  const auto from = [](const Copy& copy) {
    return Paint{QString::fromUtf8(copy.title), QString::fromUtf8(copy.message), QString::fromUtf8(copy.action), true};
  };
  const bool syncing = host_.sync_running();
  switch (condition()) {
    case AccessCondition::kCredentialVault: {
      const bool interaction =
          dynamic_cast<const security::KeyVaultInteractionRequired*>(host_.credential_vault_failure()) != nullptr;
      return from(interaction ? kVaultInteraction : kVaultOther);
    }
    case AccessCondition::kCacheBoundary: {
      const core::AppConfig& config = host_.config();
      Paint paint;
      if (config.cache_cleanup_pending) {
        paint = from(kCleanup);
        const window_logic::DesktopPlatform names = platform_ == Platform::kMacOS
                                                        ? window_logic::DesktopPlatform::kMacOS
                                                        : window_logic::DesktopPlatform::kOther;
        paint.message = qt_text(window_logic::desktop_name(names)) + paint.message;
      } else if (config.authentication_transition_pending) {
        paint = from(kVerification);
      } else if (config.sync_baseline_pending) {
        paint = from(kBaseline);
        if (const std::optional<std::string> sentence = host_.baseline_failure_sentence()) {
          paint.message += QStringLiteral(" ") + qt_text(*sentence);
        }
      } else {
        paint = from(kLegacy);
      }
      if (syncing) paint.action = QStringLiteral("Verifying Account") + kEllipsis;
      paint.enabled = !syncing;
      return paint;
    }
    case AccessCondition::kPolicyNotSaved: {
      Paint paint = from(kPolicy);
      paint.enabled = !syncing;
      return paint;
    }
    case AccessCondition::kOfflineWindow: {
      Paint paint =
          from(offline_decision() == core::OfflineAccessDecision::kClockChanged ? kOfflineClock : kOfflineExpired);
      if (sync_failed) paint.message += QString::fromUtf8(kStillUnreachable);
      paint.enabled = !syncing;
      return paint;
    }
    case AccessCondition::kAppLock:
      return Paint{QStringLiteral("Elvarin Is Locked"), app_lock_message(), app_lock_action(), !hello_in_progress_};
    case AccessCondition::kNone:
      return std::nullopt;
  }
  return std::nullopt;
}

core::OfflineAccessDecision AccessGate::offline_decision() {
  if (!offline_decision_) offline_decision_ = host_.offline_access_decision();
  return *offline_decision_;
}

void AccessGate::refresh_access_gate(bool sync_failed) {
  offline_decision_ = host_.offline_access_decision();
  if (!host_.app_lock_forced()) device_locked_ = false;
  const bool blocked = content_blocked();
  host_.set_access_allowed(!blocked);
  if (blocked) host_.revoke_sensitive_dialogs();

  const std::optional<Paint> painted = paint(sync_failed);
  if (!painted) {
    host_.refresh_protection_gate();
    if (host_.access_page_current() || host_.restore_page_moves_on()) host_.show_page(host_.take_pending_page());
    host_.sync_auth_state();
    return;
  }
  if (page_) {
    page_->access_title->setText(painted->title);
    page_->access_message->setText(painted->message);
    page_->access_action->setText(painted->action);
    page_->access_action->setAccessibleName(painted->action);
    page_->access_action->setEnabled(painted->enabled);
  }
  // The baseline that holds content runs behind the restore page, so a
  // failed pass leaves the person where they can still restore or pair.
  if (!host_.keep_restore_page()) host_.show_access_page();
  host_.disable_record_button();
}

void AccessGate::attempt_content_unlock() {
  switch (condition()) {
    case AccessCondition::kCredentialVault:
      host_.retry_credential_vault_access();
      return;
    case AccessCondition::kCacheBoundary: {
      const core::AppConfig& config = host_.config();
      if (config.cache_cleanup_pending) {
        host_.sign_out();
        refresh_access_gate(host_.config().cache_cleanup_pending);
        return;
      }
      if (config.authentication_transition_pending && !host_.client_available()) {
        host_.sign_out();
        refresh_access_gate();
        return;
      }
      retry_baseline();
      return;
    }
    case AccessCondition::kPolicyNotSaved:
      if (!host_.client_available()) {
        host_.sign_out();
        host_.apply_sync_policy_state();
        return;
      }
      if (page_) {
        page_->access_action->setText(QStringLiteral("Saving Policy") + kEllipsis);
        page_->access_action->setEnabled(false);
      }
      if (!host_.start_sync()) refresh_access_gate(true);
      return;
    case AccessCondition::kOfflineWindow:
      if (page_) {
        page_->access_action->setText(QStringLiteral("Checking Policy") + kEllipsis);
        page_->access_action->setEnabled(false);
      }
      if (!host_.start_sync()) refresh_access_gate(true);
      return;
    case AccessCondition::kAppLock:
      if (sets_up_hello()) {
        host_.open_sign_in_options();
        device_auth_status_.reset();
        device_auth_guidance_.reset();
        refresh_access_gate();
        return;
      }
      start_owner_verification();
      return;
    case AccessCondition::kNone:
      return;
  }
}

void AccessGate::retry_baseline() {
  const std::optional<std::string> owner = host_.cache_owner_id();
  const std::uint64_t generation = host_.protection_generation();
  host_.reserve_restore_baseline(owner, generation);
  if (page_) {
    page_->access_action->setText(QStringLiteral("Verifying Account") + kEllipsis);
    page_->access_action->setEnabled(false);
  }
  const bool started = host_.start_sync();
  if (!started && host_.cache_owner_id() == owner && host_.protection_generation() == generation) {
    refresh_access_gate(true);
    host_.show_custody_baseline_failure(owner, generation);
  }
}

void AccessGate::sign_out_from_gate() {
  host_.revoke_sensitive_dialogs();
  host_.sign_out();
  device_locked_ = false;
  host_.apply_cached_server_policy();
}

void AccessGate::start_owner_verification() {
  if (host_.shutdown_in_progress() || hello_in_progress_ || !host_.app_lock_forced()) return;
  hello_in_progress_ = true;
  const std::optional<std::string> owner = host_.cache_owner_id();
  const std::uint64_t generation = host_.protection_generation();
  device_auth_guidance_.reset();
  refresh_access_gate();

  hello_cancel_ = std::make_shared<security::CancelFlag>();
  auto* worker = new HelloWorker(verifier_, host_.window_handle(), hello_cancel_);
  auto* thread = new QThread(parent() ? parent() : this);
  worker->moveToThread(thread);
  connect(thread, &QThread::started, worker, &HelloWorker::run);
  handoff_worker_on_completion(worker, &HelloWorker::finished);
  auto* bridge = new GuiCallbackBridge(this, [this, owner, generation](const std::any& value) {
    const auto* result = std::any_cast<security::DeviceAuthResult>(&value);
    deliver_verification(owner, generation, result ? *result : security::DeviceAuthResult(false));
  });
  connect(worker, &HelloWorker::finished, bridge, &GuiCallbackBridge::succeeded_object, Qt::QueuedConnection);
  connect(worker, &HelloWorker::finished, thread, &QThread::quit, Qt::DirectConnection);
  connect(thread, &QThread::finished, worker, &QObject::deleteLater);
  connect(thread, &QThread::finished, bridge, &QObject::deleteLater);
  connect(thread, &QThread::finished, thread, &QObject::deleteLater);
  connect(thread, &QThread::finished, this, [this] {
    hello_thread_ = nullptr;
    hello_cancel_.reset();
  });
  hello_thread_ = thread;
  thread->start();
}

void AccessGate::deliver_verification(const std::optional<std::string>& owner, std::uint64_t generation,
                                      const security::DeviceAuthResult& result) {
  hello_in_progress_ = false;
  if (host_.shutdown_in_progress() || host_.cache_owner_id() != owner || host_.protection_generation() != generation) {
    return;
  }
  device_locked_ = !result.verified();
  if (result.verified()) {
    device_auth_status_.reset();
    device_auth_guidance_.reset();
  } else {
    device_auth_status_ = result.status();
    if (result.guidance() && !result.guidance()->empty()) {
      device_auth_guidance_ = result.guidance();
    } else {
      const window_logic::DesktopPlatform names =
          platform_ == Platform::kMacOS ? window_logic::DesktopPlatform::kMacOS : window_logic::DesktopPlatform::kOther;
      device_auth_guidance_ = std::string(window_logic::desktop_name(names)) + " could not verify you. Try " +
                              std::string(window_logic::device_auth_label(names)) +
                              " again or sign out and erase the local cache.";
    }
  }
  refresh_access_gate();
}

void AccessGate::policy_applied(bool forced, bool newly_forced) {
  if (!forced) {
    device_locked_ = false;
  } else if (newly_forced) {
    device_locked_ = true;
  }
}

void AccessGate::application_state_changed(Qt::ApplicationState state) {
  if (state != Qt::ApplicationActive) {
    if (host_.app_lock_forced() && !hello_in_progress_) {
      device_locked_ = true;
      refresh_access_gate();
    }
    return;
  }
  if (device_locked_) refresh_access_gate();
}

void AccessGate::cancel_verification() {
  if (hello_cancel_) hello_cancel_->set();
}

}  // namespace elvarin::ui
