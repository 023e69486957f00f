// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "ui/window/sign_in/sign_in_controller.h"

#include <QScopedPointer>
#include <utility>
#include <variant>

#include "api/routes/account_client_pipeline.h"
#include "api/routes/account_routes.h"
#include "api/routes/auth_routes.h"
#include "api/session/keyring_token_store.h"
#include "api_errors/problem_errors.h"
#include "core/config/account_transitions.h"
#include "ui/window/sign_in/friendly_auth_error.h"
#include "ui/window/sign_in/sign_in_secret.h"
#include "ui/window/sign_in/sign_in_steps.h"

namespace elvarin::ui {
namespace {

constexpr std::chrono::milliseconds kRecoveryOfferDelay{500};

QString with_error(const char* sentence, const std::exception& error) {
  return QString::fromUtf8(sentence) + QStringLiteral("\n\n") + QString::fromUtf8(error.what());
}

}  // namespace

// One run of the dialog's chosen method and the transition around it.
class SignInController::Attempt {
 public:
  Attempt(SignInController& owner, std::shared_ptr<api::ElvarinClient> client)
      : owner_(owner), host_(owner.host_), config_(owner.host_.config()), client_(std::move(client)) {}

  bool run(SignInMethod method, QString email, std::shared_ptr<SignInSecret> password);

 private:
  // A sign-in that yields nothing undoes the attempt and gives none.
  std::optional<api::Account> run_method(SignInMethod method, const QString& email,
                                         std::shared_ptr<SignInSecret>& password);
  std::optional<api::Account> browser(const std::string& provider, const QString& email);
  // Follows a sign-in answer to a stored pair; false when a step yields nothing.
  bool finish_answer(const api::SignInAnswer& answer);
  bool finish_step(const api::SignInStep& step);
  bool reset_password(const QString& email);
  bool begin_transition();
  void undo_transition();
  bool bind(const api::Account& account);
  void fail_binding(const char* title, const char* sentence, const std::exception& error, bool save);
  void complete();
  void close_client() { client_.reset(); }
  SignInStepContext steps() { return {owner_.window_, *owner_.prompts_, *owner_.actions_}; }
  void information(const QString& title, const QString& text) {
    owner_.prompts_->information(owner_.window_, title, text);
  }
  void warning(const QString& title, const QString& text) { owner_.prompts_->warning(owner_.window_, title, text); }

  SignInController& owner_;
  SignInHost& host_;
  core::AppConfig& config_;
  std::shared_ptr<api::ElvarinClient> client_;
  bool transition_active_ = false;
};

SignInController::SignInController(QWidget* window, SignInHost& host, Options options)
    : QObject(window), window_(window), host_(host), prompts_(std::move(options.prompts)) {
  if (!prompts_) prompts_ = make_widget_sign_in_prompts();
  if (!options.browser.listeners || !options.browser.launcher) options.browser = desktop_browser_auth_ports();
  AccountActionRunner::Hooks hooks;
  hooks.cache_cleanup_pending = [this] { return host_.config().cache_cleanup_pending; };
  hooks.revoke_sensitive_dialogs = [this] { host_.revoke_sensitive_dialogs(); };
  actions_ = new AccountActionRunner(window, std::move(hooks));
  browser_ = new BrowserAuthRunner(window, *prompts_, std::move(options.browser));
  // The runners use this controller's host and prompts: they go with it.
  actions_->setParent(this);
  browser_->setParent(this);
}

SignInController::~SignInController() = default;

void SignInController::cancel_browser_auth() {
  browser_->cancel();
  actions_->cancel();
}

bool SignInController::show_login_dialog() {
  QScopedPointer<SignInDialog> dialog(new SignInDialog(*prompts_, window_));
  Q_EMIT dialog_opened(dialog.data());
  const bool accepted = prompts_->run_dialog(*dialog);
  const QString email = dialog->email();
  QString typed = dialog->take_password();
  auto password = std::make_shared<SignInSecret>(typed);
  typed.fill(QChar(u'0'));
  typed.clear();
  const std::optional<SignInMethod> method = dialog->method();
  dialog.reset();
  if (!accepted || !method) return false;

  std::shared_ptr<api::ElvarinClient> client;
  try {
    const auto vault = host_.credential_vault();
    if (!vault) throw core::RuntimeError("No credential vault is available.");
    api::ClientOptions options = host_.client_options();
    options.base_url = host_.config().server_url;
    options.token_store = std::make_shared<api::KeyringTokenStore>(vault);
    options.timeout = api::UI_ACTION_TIMEOUT_SECONDS;
    client = std::make_shared<api::ElvarinClient>(std::move(options));
  } catch (const std::exception& error) {
    prompts_->warning(window_, QStringLiteral("Couldn't Sign In"), QString::fromStdString(friendly_auth_error(error)));
    return false;
  }
  Attempt attempt(*this, std::move(client));
  return attempt.run(*method, email, std::move(password));
}

bool SignInController::Attempt::run(SignInMethod method, QString email, std::shared_ptr<SignInSecret> password) {
  const bool needs_password = method == SignInMethod::kLogin || method == SignInMethod::kRegister;
  if ((!is_browser_method(method) && email.isEmpty()) || (needs_password && password->empty())) {
    information(QStringLiteral("Sign In"), method == SignInMethod::kReset
                                               ? QStringLiteral("Enter your email first.")
                                               : QStringLiteral("Enter your email and password."));
    close_client();
    return false;
  }
  if (method == SignInMethod::kReset) {
    password.reset();
    return reset_password(email);
  }
  if (!begin_transition()) return false;

  std::optional<api::Account> account;
  try {
    account = run_method(method, email, password);
    password.reset();
  } catch (const std::exception& error) {
    password.reset();
    undo_transition();
    close_client();
    warning(QStringLiteral("Couldn't Sign In"), QString::fromStdString(friendly_auth_error(error)));
    return false;
  }
  if (!account) {
    undo_transition();
    close_client();
    return false;
  }
  return bind(*account);
}

bool SignInController::Attempt::reset_password(const QString& email) {
  const std::string address = email.toStdString();
  auto client = client_;
  const AccountActionResult result =
      owner_.actions_->run(QStringLiteral("Requesting Password Reset"), [client, address](const AccountStatusSink&) {
        api::AccountClientPipeline pipeline(*client);
        api::AuthRoutes(pipeline).request_password_reset(address);
        return std::any();
      });
  client.reset();
  if (result.completed && result.outcome.error) {
    warning(QStringLiteral("Couldn't Request a Reset"),
            QString::fromStdString(friendly_auth_error(result.outcome.error)));
  } else if (result.completed) {
    information(QStringLiteral("Check Your Email"),
                QStringLiteral("If an account exists, reset instructions are on the way."));
  }
  close_client();
  return false;
}

bool SignInController::Attempt::begin_transition() {
  host_.revoke_sensitive_dialogs();
  // The window's record takes the marker once it is on disk: events served
  // while it is saved see the record as it was.
  host_.set_cache_boundary_pending(true);
  try {
    // A copy saved meanwhile from the record lacks the marker: saved again.
    for (;;) {
      core::AppConfig marked = config_;
      marked.authentication_transition_pending = true;
      if (host_.save_config(marked)) break;
    }
  } catch (const std::exception& error) {
    host_.set_cache_boundary_pending(core::cache_boundary_pending(config_));
    close_client();
    warning(QStringLiteral("Couldn't Begin Secure Sign-In"),
            with_error("Elvarin could not persist its account-transition marker, so no sign-in request was sent. "
                       "Check that the configuration folder is writable, then retry.",
                       error));
    return false;
  }
  config_.authentication_transition_pending = true;
  transition_active_ = true;
  return true;
}

void SignInController::Attempt::undo_transition() {
  if (!transition_active_) return;
  transition_active_ = false;
  bool cleared = false;
  if (client_) {
    try {
      host_.end_session(client_);
      cleared = true;
    } catch (...) {
      // The marker stays, so the next start verifies the account.
    }
  }
  // The marker leaves the window's record once its removal is on disk.
  try {
    // As the marker's own save, again when a copy from the record came first.
    for (;;) {
      core::AppConfig undone = config_;
      if (cleared) undone.authentication_transition_pending = false;
      if (!host_.save_config(undone)) continue;
      config_.authentication_transition_pending = undone.authentication_transition_pending;
      break;
    }
  } catch (...) {
    config_.authentication_transition_pending = true;
  }
  host_.set_cache_boundary_pending(core::cache_boundary_pending(config_));
}

std::optional<api::Account> SignInController::Attempt::run_method(SignInMethod method, const QString& email,
                                                                  std::shared_ptr<SignInSecret>& password) {
  if (is_browser_method(method)) {
    password.reset();
    return browser(std::string(to_token(method)), email);
  }
  auto client = client_;
  const std::string address = email.toStdString();
  if (method == SignInMethod::kRegister) {
    auto answer = run_account_call<std::optional<api::SignInAnswer>>(
        *owner_.actions_, QStringLiteral("Creating Account"), [client, address, password] {
          api::AccountClientPipeline pipeline(*client);
          return api::AuthRoutes(pipeline).register_account(address, password->view());
        });
    password.reset();
    if (!answer) return std::nullopt;
    if (!*answer) {
      information(QStringLiteral("Check Your Email"),
                  QStringLiteral("Verify your account, then return here to sign in."));
      return std::nullopt;
    }
    if (!finish_answer(**answer)) return std::nullopt;
  } else {
    std::optional<api::SignInAnswer> answer;
    try {
      answer = run_account_call<api::SignInAnswer>(*owner_.actions_, QStringLiteral("Signing In"),
                                                   [client, address, password] {
                                                     api::AccountClientPipeline pipeline(*client);
                                                     return api::AuthRoutes(pipeline).login(address, password->view());
                                                   });
    } catch (const api::MFAEnrollmentRequiredError&) {
      password.reset();
      information(QStringLiteral("Secure Setup Required"),
                  QStringLiteral("Finish setting up multi-factor authentication in the secure browser window."));
      return browser("email", email);
    }
    password.reset();
    if (!answer || !finish_answer(*answer)) return std::nullopt;
  }
  return run_account_call<api::Account>(*owner_.actions_, QStringLiteral("Loading Account"), [client] {
    api::AccountClientPipeline pipeline(*client);
    return api::AccountRoutes(pipeline).me();
  });
}

std::optional<api::Account> SignInController::Attempt::browser(const std::string& provider, const QString& email) {
  std::optional<std::string> hint;
  if (!email.isEmpty()) hint = email.toStdString();
  std::optional<BrowserAuthOutcome> outcome = owner_.browser_->run(client_, provider, hint);
  if (!outcome) return std::nullopt;
  if (auto* challenge = std::get_if<api::MFAChallenge>(&*outcome)) {
    if (!complete_sign_in_mfa(steps(), client_, *challenge)) return std::nullopt;
    auto client = client_;
    return run_account_call<api::Account>(*owner_.actions_, QStringLiteral("Loading Account"), [client] {
      api::AccountClientPipeline pipeline(*client);
      return api::AccountRoutes(pipeline).me();
    });
  }
  return std::get<api::Account>(std::move(*outcome));
}

bool SignInController::Attempt::finish_answer(const api::SignInAnswer& answer) {
  if (std::holds_alternative<api::TokenPair>(answer)) return true;
  if (const auto* challenge = std::get_if<api::MFAChallenge>(&answer)) {
    return complete_sign_in_mfa(steps(), client_, *challenge);
  }
  const auto step = complete_email_code(steps(), client_, std::get<api::EmailVerificationChallenge>(answer));
  return step && finish_step(*step);
}

bool SignInController::Attempt::finish_step(const api::SignInStep& step) {
  if (const auto* challenge = std::get_if<api::MFAChallenge>(&step)) {
    return complete_sign_in_mfa(steps(), client_, *challenge);
  }
  return true;
}

void SignInController::Attempt::fail_binding(const char* title, const char* sentence, const std::exception& error,
                                             bool save) {
  transition_active_ = false;
  try {
    host_.end_session(client_);
  } catch (...) {
    // Cleanup stays pending below, so no client is held either way.
  }
  close_client();
  core::finalize_local_account_cleanup(config_, false);
  host_.set_cache_boundary_pending(true);
  if (save) {
    try {
      // The window's own record: a copy saved first already holds it.
      (void)host_.save_config(config_);
    } catch (...) {
      // The cleanup marker is in memory; the next save carries it.
    }
  }
  warning(QString::fromUtf8(title), with_error(sentence, error));
}

bool SignInController::Attempt::bind(const api::Account& account) {
  const std::optional<std::string> account_id = account.id;
  if (core::cache_owner_changes(config_, account_id)) {
    try {
      host_.wipe_local_content();
      host_.delete_device_credential();
    } catch (const std::exception& error) {
      fail_binding("Couldn't Switch Accounts Safely",
                   "Elvarin could not erase the previous account's local cache. The new session was not opened.", error,
                   true);
      return false;
    }
  }
  // The window's record is bound once the binding is on disk, so events
  // served while it is saved still see the transition.
  try {
    // Again when a copy from the record, still unbound, was saved first.
    for (;;) {
      core::AppConfig bound = config_;
      core::establish_signed_in_account(bound, account_id, account.email);
      if (host_.save_binding(bound)) break;
    }
    core::establish_signed_in_account(config_, account_id, account.email);
  } catch (const std::exception& error) {
    // The record as the binding left it, before the failure marks it.
    try {
      core::establish_signed_in_account(config_, account_id, account.email);
    } catch (...) {
    }
    fail_binding("Couldn't Secure This Account",
                 "Elvarin could not persist this account's local security boundary. The session was not opened.", error,
                 false);
    return false;
  }
  complete();
  return true;
}

void SignInController::Attempt::complete() {
  transition_active_ = false;
  const bool pending = core::cache_boundary_pending(config_);
  host_.set_cache_boundary_pending(pending);
  host_.install_client(std::move(client_));
  host_.forget_transport_authorities();
  host_.sync_auth_state();
  if (pending) host_.refresh_access_gate();
  host_.reset_key_status();
  host_.release_custody_reconciliation();
  host_.start_custody_reconcile();
  host_.start_content_mode_refresh();
  host_.start_sync();
  host_.offer_recording_recovery_after(kRecoveryOfferDelay);
  host_.show_toast("Signed in");
}

}  // namespace elvarin::ui
