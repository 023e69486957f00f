// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "security/secure_bytes.h"

class QLineEdit;
class QWidget;

// What the password step-up, the authenticator setup and the Settings page
// share: the allowlisted failure wording, the rate-limit wording, the code
// field and the capture exclusion. No exception text or server prose ever
// comes out of these.
namespace elvarin::ui::dialogs {

// The dialog's own sentences beside the two-factor copy table.
inline constexpr std::string_view kStepUpRefusedAgain = "Please close this window and confirm your password again.";
inline constexpr std::string_view kServiceUnavailable =
    "Elvarin couldn't complete this right now. Try again in a moment.";
// The delay assumed for a rate limit that names none.
inline constexpr std::chrono::seconds kDefaultRetryDelay{30};

// The only failure record that crosses from a job to the GUI thread.
struct FlowFailure {
  std::string message;  // allowlisted; the "transport_error" text by default
  bool reset_password = false;
  std::optional<std::chrono::steady_clock::time_point> retry_deadline;

  FlowFailure();
  explicit FlowFailure(std::string text, bool reset = false,
                       std::optional<std::chrono::steady_clock::time_point> deadline = std::nullopt)
      : message(std::move(text)), reset_password(reset), retry_deadline(deadline) {}
};

// The allowlisted text for a failure; `password` when a password was sent.
std::string error_copy(const std::exception& failure, bool password);
std::string error_copy(const std::exception_ptr& failure, bool password);

// "Too many attempts. Try again in {seconds} {unit}."
std::string retry_copy(std::int64_t seconds);

// The rate-limit text and deadline for "rate_limited" or a 429, else the
// error_copy text, resetting to the password step for an expired or
// not-pending enrolment. `now` is the monotonic time of the failure.
FlowFailure failure_result(const std::exception_ptr& failure, bool password, std::chrono::steady_clock::time_point now);

// Runs `job`; whatever it raises becomes a FlowFailure. Never raises.
template <class T>
std::variant<T, FlowFailure> run_safely(const std::function<T()>& job, bool password,
                                        const std::function<std::chrono::steady_clock::time_point()>& now = {}) {
  try {
    return job();
  } catch (...) {
    const auto at = now ? now() : std::chrono::steady_clock::now();
    return failure_result(std::current_exception(), password, at);
  }
}

// The 6-digit code input: at most six characters, digits only.
QLineEdit* code_field(QWidget* parent);
// Whether the field holds exactly six decimal digits.
bool code_complete(const QLineEdit& field);

// Moves a secret out of a field: the text is copied into a wiped-on-release
// buffer, the field (and its undo history) emptied, and the toolkit's copy
// overwritten where it was the last one.
security::SecureBytes take_secret(QLineEdit& field);

// Keeps a window out of screen capture. Windows sets a display affinity;
// this desktop has no such call, so nothing happens here. Never fails.
void exclude_from_capture(QWidget* widget) noexcept;

}  // namespace elvarin::ui::dialogs
