// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <QLineEdit>
#include <QObject>
#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "api/client/elvarin_client.h"
#include "api/routes/account_client_pipeline.h"
#include "api/two_factor/two_factor_routes.h"
#include "ui/mutation_queue.h"

class QWidget;

// What the authenticator dialog, the password step-up and the Settings page
// share: the allowlisted failure wording, the code field, the capture
// exclusion and the serial two-factor queue with its own client.
namespace elvarin::ui::settings {

// The interactive time-out of every clone the page and its dialogs make.
inline constexpr api::Seconds kUiActionTimeout{15.0};

// The only failure record a job hands to the GUI: one allowlisted sentence.
struct FlowFailure {
  std::string message;
  bool reset_password = false;
  std::optional<std::chrono::steady_clock::time_point> retry_deadline;
};

// The allowlisted text for a failure; `password` when a password was sent.
std::string error_copy(const std::exception& failure, bool password = false);
// The rate-limit sentence for whole seconds.
std::string retry_copy(long long seconds);
// The record for a failure: the rate-limit wording and deadline for 429 or
// "rate_limited", else error_copy with reset_password for an expired or
// not-pending enrolment.
FlowFailure failure_result(const std::exception& failure, bool password, std::chrono::steady_clock::time_point now);
FlowFailure failure_result(std::exception_ptr failure, bool password, std::chrono::steady_clock::time_point now);

// Runs `job`, turning anything it raises into a FlowFailure; never raises.
template <class T>
std::variant<T, FlowFailure> run_safely(const std::function<T()>& job, bool password = false) {
  try {
    return job();
  } catch (...) {
    return failure_result(std::current_exception(), password, std::chrono::steady_clock::now());
  }
}

// The 6-digit code input: at most six characters, only digits accepted.
QLineEdit* code_field(QWidget* parent);
// Whether the field holds exactly six digits.
bool code_complete(const QLineEdit& field);

// Keeps a window out of screen capture. Windows sets a display affinity;
// this desktop offers no such call, so nothing happens here.
void exclude_from_capture(QWidget* widget) noexcept;

// The two-factor routes over one 15-second clone of a client, made when the
// queue is built and closed when its worker thread ends. The boundary is
// read from the session the clone shares with its source. Thread: the
// queue's worker thread, except credential_boundary() from any.
class WorkerClient final : public api::TwoFactorRoutes {
 public:
  explicit WorkerClient(const api::ElvarinClient& source);
  ~WorkerClient() override;

  std::uint64_t credential_boundary() const override;
  api::TwoFactorStatus two_factor_status(std::uint64_t boundary) override;
  api::TwoFactorEnrollment start_two_factor_enrollment(std::uint64_t boundary) override;
  void verify_two_factor_enrollment(std::string_view enrollment_id, std::string_view code,
                                    std::uint64_t boundary) override;
  void cancel_two_factor_enrollment(std::uint64_t boundary) override;
  void remove_two_factor(std::uint64_t boundary) override;
  api::PasswordReauthResult reauthenticate(std::string_view password, std::uint64_t boundary) override;
  void complete_reauthentication_mfa(std::string_view challenge_id, std::string_view code,
                                     std::uint64_t boundary) override;

  // Closes the clone; later routes fail. Errors of the close are ignored.
  void close() noexcept;

 private:
  api::TwoFactorRoutes& routes();

  std::shared_ptr<api::CredentialState> session_;
  std::mutex mutex_;
  std::shared_ptr<api::ElvarinClient> clone_;  // guarded by mutex_
  std::shared_ptr<api::TwoFactorRoutes> adapter_;
};

// The serial queue of one two-factor flow. It outlives the dialog that made
// it: parented to the top-level window (or the application), it ends itself
// once its worker has finished after shutdown(), so the host's quit sweep
// over mutation queues finds it meanwhile. GUI thread.
class TwoFactorQueue final : public MutationQueue {
  Q_OBJECT

 public:
  TwoFactorQueue(const api::ElvarinClient& source, QWidget* parent);

  const std::shared_ptr<WorkerClient>& client() const noexcept { return client_; }
  // Called once at the start of shutdown().
  void set_on_shutdown(std::function<void()> hook) { on_shutdown_ = std::move(hook); }
  void shutdown_queue();

 protected:
  void ensure_started() override;
  void thread_finished() override;

 private:
  std::shared_ptr<WorkerClient> client_;
  std::function<void()> on_shutdown_;
};

}  // namespace elvarin::ui::settings
