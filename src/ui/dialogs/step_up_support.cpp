// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "ui/dialogs/step_up_support.h"

#include <fmt/format.h>

#include <QLineEdit>
#include <QRegularExpression>
#include <QRegularExpressionValidator>
#include <cmath>

#include "api/two_factor/two_factor_copy.h"
#include "api_errors/api_error.h"
#include "api_errors/two_factor_errors.h"

namespace elvarin::ui::dialogs {
namespace {

std::string copy(std::string_view key) { return std::string(api::two_factor_copy(key)); }

std::optional<std::string> reason_of(const api::ElvarinAPIError& error) {
  if (const auto* unavailable = dynamic_cast<const api::TwoFactorUnavailableError*>(&error)) {
    return unavailable->reason();
  }
  if (const auto* conflict = dynamic_cast<const api::TwoFactorConflictError*>(&error)) return conflict->reason();
  return api::detail::text_extension(error, "reason", false);
}

std::string api_error_copy(const api::ElvarinAPIError& error, bool password) {
  const std::string& code = error.code();
  if (code == "invalid_request" && password) return copy("password_invalid");
  if (code == "two_factor_code_invalid") {
    std::string text = copy("code_invalid");
    const auto attempts = api::detail::integer_extension(error, "attempts_remaining");
    if (attempts && *attempts >= 0 && *attempts <= 5) text += api::attempts_remaining_copy(*attempts);
    return text;
  }
  if (code == "two_factor_enrollment_expired") return copy("expired");
  if (code == "two_factor_unavailable") {
    const auto reason = reason_of(error);
    return std::string(api::unavailable_copy(reason ? std::optional<std::string_view>(*reason) : std::nullopt));
  }
  if (code == "two_factor_conflict") return copy(reason_of(error) == "already_enabled" ? "already_enabled" : "expired");
  if (code == "step_up_required") return std::string(kStepUpRefusedAgain);
  if (code == "provider_unavailable") return std::string(kServiceUnavailable);
  return copy("transport_error");
}

}  // namespace

FlowFailure::FlowFailure() : message(copy("transport_error")) {}

std::string error_copy(const std::exception& failure, bool password) {
  if (const auto* error = dynamic_cast<const api::ElvarinAPIError*>(&failure)) return api_error_copy(*error, password);
  return copy("transport_error");
}

std::string error_copy(const std::exception_ptr& failure, bool password) {
  try {
    if (failure) std::rethrow_exception(failure);
  } catch (const std::exception& error) {
    return error_copy(error, password);
  } catch (...) {
  }
  return copy("transport_error");
}

std::string retry_copy(std::int64_t seconds) {
  return fmt::format("Too many attempts. Try again in {} {}.", seconds, seconds == 1 ? "second" : "seconds");
}

FlowFailure failure_result(const std::exception_ptr& failure, bool password,
                           std::chrono::steady_clock::time_point now) {
  const api::ElvarinAPIError* error = nullptr;
  try {
    if (failure) std::rethrow_exception(failure);
  } catch (const api::ElvarinAPIError& caught) {
    // The exception object outlives this handler: `failure` still holds it.
    error = &caught;
  } catch (...) {
  }
  if (error == nullptr) return FlowFailure(error_copy(failure, password));
  if (error->code() == "rate_limited" || error->status() == 429) {
    double delay = static_cast<double>(kDefaultRetryDelay.count());
    if (const auto given = error->retry_after(); given && std::isfinite(given->count()) && given->count() >= 0) {
      delay = given->count();
    }
    const auto wait =
        std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(delay));
    return FlowFailure(retry_copy(static_cast<std::int64_t>(std::ceil(delay))), false, now + wait);
  }
  const bool reset = error->code() == "two_factor_enrollment_expired" ||
                     (error->code() == "two_factor_conflict" && reason_of(*error) == "not_pending");
  return FlowFailure(api_error_copy(*error, password), reset);
}

QLineEdit* code_field(QWidget* parent) {
  auto* field = new QLineEdit(parent);
  field->setMaxLength(6);
  field->setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]{0,6}")), field));
  field->setAccessibleName(QStringLiteral("Authenticator code"));
  field->setPlaceholderText(QStringLiteral("6-digit code"));
  field->setInputMethodHints(Qt::ImhDigitsOnly | Qt::ImhSensitiveData | Qt::ImhNoPredictiveText);
  return field;
}

bool code_complete(const QLineEdit& field) {
  static const QRegularExpression six_digits(QStringLiteral("\\A[0-9]{6}\\z"));
  return six_digits.match(field.text()).hasMatch();
}

security::SecureBytes take_secret(QLineEdit& field) {
  QString text = field.text();
  // clear() also drops the undo history that holds the typed characters.
  field.clear();
  QByteArray utf8 = text.toUtf8();
  security::SecureBytes secret = security::SecureBytes::copy_of(std::string_view(utf8.constData(), utf8.size()));
  // Only the last holder writes in place; a shared buffer would be detached.
  if (text.isDetached()) text.fill(QChar(u'\0'));
  utf8.fill('\0');
  return secret;
}

void exclude_from_capture(QWidget* /*widget*/) noexcept {}

}  // namespace elvarin::ui::dialogs
