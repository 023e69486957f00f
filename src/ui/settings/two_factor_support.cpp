// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "ui/settings/two_factor_support.h"

#include <fmt/format.h>

#include <QApplication>
#include <QRegularExpression>
#include <QRegularExpressionValidator>
#include <QThread>
#include <QWidget>
#include <cmath>

#include "api/errors/api_error.h"
#include "api/errors/two_factor_errors.h"
#include "api/routes/two_factor_port_adapter.h"
#include "api/two_factor/two_factor_copy.h"
#include "core/error.h"

namespace elvarin::ui::settings {
namespace {

constexpr double kDefaultRetrySeconds = 30.0;

std::string copy(std::string_view key) { return std::string(api::two_factor_copy(key)); }

std::optional<std::string> text_extension(const api::ElvarinAPIError& error, std::string_view name) {
  const core::json::Value* value = error.extension(name);
  if (value == nullptr || !value->is_string()) return std::nullopt;
  return value->get<std::string>();
}

}  // namespace

std::string error_copy(const std::exception& failure, bool password) {
  const auto* error = dynamic_cast<const api::ElvarinAPIError*>(&failure);
  if (error == nullptr) return copy("transport_error");
  const std::string& code = error->code();
  if (code == "invalid_request" && password) return copy("password_invalid");
  if (code == "two_factor_code_invalid") {
    std::string text = copy("code_invalid");
    const core::json::Value* left = error->extension("attempts_remaining");
    if (left != nullptr && left->is_number_integer()) {
      const auto n = left->get<std::int64_t>();
      if (n >= 0 && n <= 5) text += api::attempts_remaining_copy(n);
    }
    return text;
  }
  if (code == "two_factor_enrollment_expired") return copy("expired");
  if (code == "two_factor_unavailable") {
    const auto reason = text_extension(*error, "reason");
    return std::string(api::unavailable_copy(reason ? std::optional<std::string_view>(*reason) : std::nullopt));
  }
  if (code == "two_factor_conflict") {
    return text_extension(*error, "reason") == "already_enabled" ? copy("already_enabled") : copy("expired");
  }
  if (code == "step_up_required") return "Please close this window and confirm your password again.";
  if (code == "provider_unavailable") return "Elvarin couldn't complete this right now. Try again in a moment.";
  return copy("transport_error");
}

std::string retry_copy(long long seconds) {
  return fmt::format("Too many attempts. Try again in {} {}.", seconds, seconds == 1 ? "second" : "seconds");
}

FlowFailure failure_result(const std::exception& failure, bool password, std::chrono::steady_clock::time_point now) {
  const auto* error = dynamic_cast<const api::ElvarinAPIError*>(&failure);
  if (error != nullptr && (error->code() == "rate_limited" || error->status() == 429)) {
    double delay = kDefaultRetrySeconds;
    if (const auto after = error->retry_after(); after && std::isfinite(after->count()) && after->count() >= 0.0) {
      delay = after->count();
    }
    const auto whole = static_cast<long long>(std::ceil(delay));
    const auto deadline =
        now + std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(delay));
    return FlowFailure{retry_copy(whole), false, deadline};
  }
  FlowFailure result{error_copy(failure, password), false, std::nullopt};
  if (error != nullptr) {
    result.reset_password =
        error->code() == "two_factor_enrollment_expired" ||
        (error->code() == "two_factor_conflict" && text_extension(*error, "reason") == "not_pending");
  }
  return result;
}

FlowFailure failure_result(std::exception_ptr failure, bool password, std::chrono::steady_clock::time_point now) {
  try {
    if (failure) std::rethrow_exception(failure);
  } catch (const std::exception& error) {
    return failure_result(error, password, now);
  } catch (...) {
  }
  return FlowFailure{copy("transport_error"), false, std::nullopt};
}

QLineEdit* code_field(QWidget* parent) {
  auto* field = new QLineEdit(parent);
  field->setMaxLength(6);
  field->setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]{0,6}")), field));
  field->setAccessibleName(QStringLiteral("Authenticator code"));
  field->setPlaceholderText(QStringLiteral("6-digit code"));
  field->setInputMethodHints(Qt::ImhDigitsOnly);
  return field;
}

bool code_complete(const QLineEdit& field) {
  static const QRegularExpression six(QStringLiteral("^[0-9]{6}$"));
  return six.match(field.text()).hasMatch();
}

void exclude_from_capture(QWidget* widget) noexcept { (void)widget; }

WorkerClient::WorkerClient(const api::ElvarinClient& source)
    : session_(source.coordinator()),
      clone_(std::make_shared<api::ElvarinClient>(source.clone_for_thread(kUiActionTimeout))),
      adapter_(std::make_shared<api::TwoFactorPortAdapter>(std::make_shared<api::AccountClientPipeline>(clone_))) {}

WorkerClient::~WorkerClient() { close(); }

std::uint64_t WorkerClient::credential_boundary() const { return session_->boundary(); }

api::TwoFactorRoutes& WorkerClient::routes() {
  std::lock_guard lock(mutex_);
  if (!clone_) throw core::RuntimeError("The two-factor client is closed.");
  return *adapter_;
}

api::TwoFactorStatus WorkerClient::two_factor_status(std::uint64_t boundary) {
  return routes().two_factor_status(boundary);
}
api::TwoFactorEnrollment WorkerClient::start_two_factor_enrollment(std::uint64_t boundary) {
  return routes().start_two_factor_enrollment(boundary);
}
void WorkerClient::verify_two_factor_enrollment(std::string_view enrollment_id, std::string_view code,
                                                std::uint64_t boundary) {
  routes().verify_two_factor_enrollment(enrollment_id, code, boundary);
}
void WorkerClient::cancel_two_factor_enrollment(std::uint64_t boundary) {
  routes().cancel_two_factor_enrollment(boundary);
}
void WorkerClient::remove_two_factor(std::uint64_t boundary) { routes().remove_two_factor(boundary); }
api::PasswordReauthResult WorkerClient::reauthenticate(std::string_view password, std::uint64_t boundary) {
  return routes().reauthenticate(password, boundary);
}
void WorkerClient::complete_reauthentication_mfa(std::string_view challenge_id, std::string_view code,
                                                 std::uint64_t boundary) {
  routes().complete_reauthentication_mfa(challenge_id, code, boundary);
}

void WorkerClient::close() noexcept {
  std::shared_ptr<api::ElvarinClient> clone;
  {
    std::lock_guard lock(mutex_);
    clone = std::move(clone_);
  }
  if (!clone) return;
  try {
    clone->close();
  } catch (...) {
  }
}

namespace {

QObject* queue_parent(QWidget* parent) {
  if (parent != nullptr) return parent->window();
  for (QWidget* top : QApplication::topLevelWidgets()) {
    if (top->inherits("QMainWindow")) return top->window();
  }
  return QCoreApplication::instance();
}

}  // namespace

TwoFactorQueue::TwoFactorQueue(const api::ElvarinClient& source, QWidget* parent)
    : MutationQueue(queue_parent(parent)), client_(std::make_shared<WorkerClient>(source)) {}

void TwoFactorQueue::shutdown_queue() {
  if (shutting_down()) return;
  if (auto hook = std::move(on_shutdown_)) hook();
  const bool idle = thread_handle() == nullptr;
  shutdown();
  if (idle) {
    client_->close();
    deleteLater();
  }
}

void TwoFactorQueue::ensure_started() {
  MutationQueue::ensure_started();
  if (QThread* thread = thread_handle()) {
    // On the worker thread, as its last act: the clone belongs there.
    std::weak_ptr<WorkerClient> client = client_;
    connect(
        thread, &QThread::finished, thread,
        [client] {
          if (auto held = client.lock()) held->close();
        },
        Qt::DirectConnection);
  }
}

void TwoFactorQueue::thread_finished() {
  MutationQueue::thread_finished();
  if (shutting_down()) deleteLater();
}

}  // namespace elvarin::ui::settings
