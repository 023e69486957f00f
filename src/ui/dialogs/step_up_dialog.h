// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <QDialog>
#include <QPointer>
#include <QTimer>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "api/client/elvarin_client.h"
#include "api/two_factor/two_factor_controller.h"
#include "core/clock.h"
#include "security/secure_bytes.h"
#include "ui/dialogs/step_up_queue.h"
#include "ui/dialogs/step_up_support.h"

class QLabel;
class QLineEdit;
class QPushButton;

namespace elvarin::ui::dialogs {

struct StepUpDialogOptions {
  // Controller mode: the proof goes through this flow, which resumes its
  // parked operation itself. Null: standalone mode.
  std::shared_ptr<api::TwoFactorController> controller;
  // A queue to share, with the client its jobs use (a clone that queue's
  // thread owns); the dialog neither owns nor shuts it down. Null: the
  // dialog makes a TwoFactorQueue of its own.
  QPointer<MutationQueue> jobs;
  std::shared_ptr<api::TwoFactorRoutes> jobs_client;
  // Standalone mode only: run once after a completed proof.
  std::function<void()> on_reauthenticated;
  // The monotonic clock of the rate-limit countdown; null: the system's.
  const core::MonotonicClock* clock = nullptr;
};

// Asks the signed-in person for their password and, when the account has an
// authenticator app, a 6-digit code. Every request runs on the queue's worker
// thread; the GUI thread reads only the in-memory credential boundary, and a
// boundary that moves rejects the dialog within 100 ms. A password or code
// stays in its field only until Continue takes it, and every field is
// emptied when the dialog closes. Only allowlisted sentences are shown.
//
// Thread: GUI thread.
class PasswordStepUpDialog final : public QDialog {
  Q_OBJECT

 public:
  // `client` must not be null, nor a shared queue given without its client
  // (core::ValueError).
  explicit PasswordStepUpDialog(std::shared_ptr<api::ElvarinClient> client, QWidget* parent = nullptr,
                                StepUpDialogOptions options = {});
  ~PasswordStepUpDialog() override;

  // Shows the dialog modally: true after a completed proof, none when it
  // closed without one.
  std::optional<bool> authenticate();
  // None until a submission ends or after a close without proof.
  std::optional<bool> authenticated() const noexcept { return authenticated_; }

  QLineEdit* password_field() const noexcept { return password_; }
  QLineEdit* code_input() const noexcept { return code_; }
  QLabel* prompt_label() const noexcept { return prompt_; }
  QLabel* status_label() const noexcept { return status_; }
  QPushButton* continue_button() const noexcept { return continue_; }
  MutationQueue* queue() const noexcept { return queue_.data(); }
  bool busy() const noexcept { return busy_; }

 public Q_SLOTS:
  // Continue (and Enter through the default button).
  void submit();
  // The retry countdown's step: at once and every 100 ms while it runs.
  void update_retry_countdown();
  // The boundary timer's step: rejects once the session moved.
  void check_boundary();

 Q_SIGNALS:
  // A submission's result was applied (or dropped) on the GUI thread.
  void submission_finished();

 protected:
  void done(int result) override;
  void showEvent(QShowEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  struct Outcome;

  bool cancelled() const;
  bool boundary_changed() const;
  void finish(const std::optional<Outcome>& outcome);
  void show_failure(const FlowFailure& failure);
  void show_code_step();
  void show_password_step();
  void close_flow(bool accepted);
  void shut_owned_queue();

  std::shared_ptr<api::ElvarinClient> client_;
  std::uint64_t boundary_;
  std::shared_ptr<api::TwoFactorController> controller_;
  std::shared_ptr<std::atomic<bool>> cancel_ = std::make_shared<std::atomic<bool>>(false);
  std::function<void()> on_reauthenticated_;
  const core::MonotonicClock& clock_;
  // The pending MFA challenge's id; never shown or logged.
  std::shared_ptr<security::SecureBytes> challenge_;
  bool closed_ = false;
  bool busy_ = false;
  std::optional<bool> authenticated_;
  bool owns_queue_ = false;
  QPointer<MutationQueue> queue_;
  std::shared_ptr<api::TwoFactorRoutes> routes_;
  std::optional<std::chrono::steady_clock::time_point> retry_deadline_;
  QTimer retry_timer_;
  QTimer boundary_timer_;

  QLabel* prompt_ = nullptr;
  QLineEdit* password_ = nullptr;
  QLineEdit* code_ = nullptr;
  QLabel* status_ = nullptr;
  QPushButton* continue_ = nullptr;
  QPushButton* cancel_button_ = nullptr;
};

}  // namespace elvarin::ui::dialogs
