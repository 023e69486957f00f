// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "ui/window/sign_in/sign_in_steps.h"

#include <QLineEdit>
#include <string>

#include "api/routes/account_client_pipeline.h"
#include "api/routes/auth_routes.h"
#include "api/two_factor/two_factor_copy.h"
#include "api_errors/problem_errors.h"
#include "ui/window/sign_in/friendly_auth_error.h"
#include "ui/window/sign_in/sign_in_prompts.h"
#include "ui/window/sign_in/sign_in_secret.h"
#include "ui_kit/widgets/text.h"

namespace elvarin::ui {
namespace {

const QString kNotAccepted = QStringLiteral("Code Not Accepted");
const QString kTryNewest = QStringLiteral("That code was invalid or expired. Try the newest code.");
const QString kSignInAgain = QStringLiteral("Sign In Again");

// The prompt's digits, or none after telling the person what is missing.
// The typed text is wiped once read.
std::shared_ptr<SignInSecret> prompt_code(const SignInStepContext& context, const QString& title, const QString& label,
                                          const std::optional<QString>& body, const QString& incomplete,
                                          bool& cancelled) {
  while (true) {
    TextPromptAnswer answer = context.prompts.text_prompt(context.window, title, label, QLineEdit::Normal, body);
    const SignInSecret typed(answer.text);
    answer.text.fill(QChar(u'0'));
    answer.text.clear();
    if (!answer.accepted) {
      cancelled = true;
      return nullptr;
    }
    if (auto code = email_verification_code(typed.view())) {
      auto secret = std::make_shared<SignInSecret>(QString::fromStdString(*code));
      core::wipe_bytes(code->data(), code->size());
      return secret;
    }
    context.prompts.information(context.window, title, incomplete);
  }
}

}  // namespace

bool complete_sign_in_mfa(const SignInStepContext& context, const std::shared_ptr<api::ElvarinClient>& client,
                          const api::MFAChallenge& challenge) {
  const QString title = QStringLiteral("Authentication Code");
  int rejected = 0;
  while (true) {
    bool cancelled = false;
    std::shared_ptr<SignInSecret> code =
        prompt_code(context, title, QStringLiteral("Enter the 6-digit code from your authenticator app:"),
                    qt_text(api::two_factor_copy("login_lost_access")),
                    QStringLiteral("Enter all 6 digits from your authenticator app."), cancelled);
    if (cancelled) return false;
    try {
      const std::string challenge_id = challenge.challenge_id;
      const auto done = run_account_call<bool>(context.actions, QStringLiteral("Verifying Authentication Code"),
                                               [client, challenge_id, code] {
                                                 api::AccountClientPipeline pipeline(*client);
                                                 api::AuthRoutes(pipeline).complete_mfa(challenge_id, code->view());
                                                 return true;
                                               });
      code.reset();
      if (!done) return false;
      return true;
    } catch (const api::ElvarinAPIError& error) {
      const std::string& kind = error.code();
      if (kind == "challenge_expired" || kind == "challenge_consumed" ||
          (kind == "unauthorized" && legacy_mfa_challenge_unusable(error))) {
        client->coordinator()->discard_continuation(client->base_url(), api::kMfaContinuation, challenge.challenge_id);
        context.prompts.warning(context.window, kSignInAgain,
                                QStringLiteral("Your sign-in session expired. Please sign in again."));
        return false;
      }
      if (kind == "rate_limited" || error.status() == 429) {
        context.prompts.warning(context.window, QStringLiteral("Too Many Attempts"),
                                QString::fromStdString(too_many_attempts_text(error.retry_after())));
        continue;
      }
      if (kind != "unauthorized" && kind != "two_factor_code_invalid") throw;
      if (++rejected >= kMaxRejectedCodes) {
        context.prompts.warning(context.window, kSignInAgain,
                                QStringLiteral("This verification attempt expired. Start sign-in again."));
        return false;
      }
      context.prompts.warning(context.window, kNotAccepted, kTryNewest);
    }
  }
}

std::optional<api::SignInStep> complete_email_code(const SignInStepContext& context,
                                                   const std::shared_ptr<api::ElvarinClient>& client,
                                                   const api::EmailVerificationChallenge& challenge) {
  const QString title = QStringLiteral("Email Verification Code");
  int rejected = 0;
  while (true) {
    bool cancelled = false;
    std::shared_ptr<SignInSecret> code =
        prompt_code(context, title, QStringLiteral("Enter the 6-digit code Elvarin sent to your email:"), std::nullopt,
                    QStringLiteral("Enter all 6 digits from the newest verification email."), cancelled);
    if (cancelled) return std::nullopt;
    try {
      const std::string challenge_id = challenge.challenge_id;
      return run_account_call<api::SignInStep>(
          context.actions, QStringLiteral("Verifying Email"), [client, challenge_id, code] {
            api::AccountClientPipeline pipeline(*client);
            return api::AuthRoutes(pipeline).complete_email_verification(challenge_id, code->view());
          });
    } catch (const api::UnauthorizedError&) {
      if (++rejected >= kMaxRejectedCodes) {
        context.prompts.warning(
            context.window, kSignInAgain,
            QStringLiteral(
                "This verification attempt expired or used all its tries. Sign in again to request a new code."));
        return std::nullopt;
      }
      context.prompts.warning(context.window, kNotAccepted, kTryNewest);
    }
  }
}

}  // namespace elvarin::ui
