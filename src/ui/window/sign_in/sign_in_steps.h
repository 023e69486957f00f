// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <QString>
#include <any>
#include <functional>
#include <memory>
#include <optional>

#include "api/client/elvarin_client.h"
#include "api/routes/auth_sign_in_answer.h"
#include "api/wire/sign_in_records.h"
#include "ui/window/account/account_action_runner.h"

class QWidget;

namespace elvarin::ui {

class SignInPrompts;

// Rejected codes a challenge takes before the attempt is over.
inline constexpr int kMaxRejectedCodes = 5;

// What the code steps of a sign-in run over. GUI thread.
struct SignInStepContext {
  QWidget* window;
  SignInPrompts& prompts;
  AccountActionRunner& actions;
};

// Runs `call` as an account action: none when it did not complete, its
// value when it did; what it raised is raised here. `T` must be copyable.
template <class T>
std::optional<T> run_account_call(AccountActionRunner& actions, const QString& title, std::function<T()> call) {
  AccountActionResult result =
      actions.run(title, [call = std::move(call)](const AccountStatusSink&) { return std::any(call()); });
  if (!result.completed) return std::nullopt;
  if (result.outcome.error) std::rethrow_exception(result.outcome.error);
  return std::any_cast<T>(std::move(result.outcome.value));
}

// The authenticator-code loop: true once a code was accepted and the
// session stored; false when the person stops or the attempt is over.
// Failures it does not handle are raised to the caller.
bool complete_sign_in_mfa(const SignInStepContext& context, const std::shared_ptr<api::ElvarinClient>& client,
                          const api::MFAChallenge& challenge);

// The e-mailed code step: the stored pair or an authenticator challenge;
// none when the person stops or the codes are used up. An UnauthorizedError
// spends one of the tries; any other failure is raised.
std::optional<api::SignInStep> complete_email_code(const SignInStepContext& context,
                                                   const std::shared_ptr<api::ElvarinClient>& client,
                                                   const api::EmailVerificationChallenge& challenge);

}  // namespace elvarin::ui
