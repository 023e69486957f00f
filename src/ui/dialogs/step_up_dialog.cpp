// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "ui/dialogs/step_up_dialog.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>
#include <any>
#include <cmath>
#include <variant>

#include "api/two_factor/two_factor_copy.h"
#include "core/error.h"
#include "ui_kit/widgets/text.h"

namespace elvarin::ui::dialogs {
namespace {

constexpr std::chrono::milliseconds kTick{100};

QString copy(std::string_view key) {
  const std::string_view text = api::two_factor_copy(key);
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

QString qtext(const std::string& text) { return QString::fromStdString(text); }

bool would_reset(const std::exception_ptr& failure) {
  return failure_result(failure, false, std::chrono::steady_clock::time_point{}).reset_password;
}

}  // namespace

// What one job hands back: the proof's answer, or the allowlisted failure.
struct PasswordStepUpDialog::Outcome {
  std::variant<api::PasswordReauthResult, FlowFailure> value;
};

PasswordStepUpDialog::PasswordStepUpDialog(std::shared_ptr<api::ElvarinClient> client, QWidget* parent,
                                           StepUpDialogOptions options)
    : QDialog(parent),
      client_(std::move(client)),
      boundary_(client_ ? client_->credential_boundary() : 0),
      controller_(std::move(options.controller)),
      on_reauthenticated_(std::move(options.on_reauthenticated)),
      clock_(options.clock != nullptr ? *options.clock : core::system_monotonic_clock()) {
  if (client_ == nullptr) throw core::ValueError("A client is required.");
  if (options.jobs) {
    if (options.jobs_client == nullptr) throw core::ValueError("A shared queue needs its client.");
    queue_ = options.jobs;
    routes_ = std::move(options.jobs_client);
  } else {
    auto* owned = new TwoFactorQueue(client_, parent);
    queue_ = owned;
    routes_ = owned->client();
    owns_queue_ = true;
    if (controller_) {
      controller_->use_client(routes_);
      owned->set_on_shutdown([controller = controller_] { controller->close(); });
    } else {
      owned->set_on_shutdown([cancel = cancel_] { cancel->store(true); });
    }
  }

  setWindowTitle(copy("step_up_title"));
  setMinimumWidth(420);
  setModal(true);

  prompt_ = plain_label(copy("step_up_body"), this);
  prompt_->setWordWrap(true);
  password_ = new QLineEdit(this);
  password_->setEchoMode(QLineEdit::Password);
  password_->setPlaceholderText(copy("password"));
  password_->setAccessibleName(copy("password"));
  password_->setInputMethodHints(Qt::ImhSensitiveData | Qt::ImhNoPredictiveText | Qt::ImhHiddenText);
  code_ = code_field(this);
  code_->setVisible(false);
  status_ = plain_label(QString(), this);
  status_->setWordWrap(true);
  status_->setAccessibleName(QStringLiteral("Confirmation status"));
  continue_ = new QPushButton(copy("continue"), this);
  continue_->setDefault(true);
  cancel_button_ = new QPushButton(copy("cancel"), this);

  auto* buttons = new QHBoxLayout();
  buttons->addStretch(1);
  buttons->addWidget(continue_);
  buttons->addWidget(cancel_button_);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(prompt_);
  layout->addWidget(password_);
  layout->addWidget(code_);
  layout->addWidget(status_);
  layout->addLayout(buttons);
  setTabOrder(password_, code_);
  setTabOrder(code_, continue_);
  setTabOrder(continue_, cancel_button_);

  connect(continue_, &QPushButton::clicked, this, &PasswordStepUpDialog::submit);
  connect(cancel_button_, &QPushButton::clicked, this, &QDialog::reject);

  retry_timer_.setInterval(kTick);
  connect(&retry_timer_, &QTimer::timeout, this, &PasswordStepUpDialog::update_retry_countdown);
  boundary_timer_.setInterval(kTick);
  connect(&boundary_timer_, &QTimer::timeout, this, &PasswordStepUpDialog::check_boundary);
  boundary_timer_.start();
}

PasswordStepUpDialog::~PasswordStepUpDialog() {
  if (!closed_) close_flow(false);
}

std::optional<bool> PasswordStepUpDialog::authenticate() {
  exec();
  return authenticated_ == true ? std::optional<bool>(true) : std::nullopt;
}

bool PasswordStepUpDialog::cancelled() const {
  return cancel_->load() || (controller_ && controller_->state() == api::TwoFactorState::closed);
}

bool PasswordStepUpDialog::boundary_changed() const {
  try {
    return client_->credential_boundary() != boundary_;
  } catch (...) {
    return true;
  }
}

void PasswordStepUpDialog::check_boundary() {
  if (!closed_ && boundary_changed()) reject();
}

void PasswordStepUpDialog::submit() {
  if (busy_ || closed_ || cancelled() || retry_deadline_) return;
  const bool code_step = challenge_ != nullptr;
  QLineEdit& field = code_step ? *code_ : *password_;
  if (field.text().isEmpty()) return;
  if (code_step && !code_complete(field)) return;
  if (queue_.isNull()) return;

  auto secret = std::make_shared<security::SecureBytes>(take_secret(field));
  busy_ = true;
  continue_->setEnabled(false);
  status_->setText(copy("loading"));

  auto job = [client = routes_, controller = controller_, cancel = cancel_, boundary = boundary_, secret,
              challenge = challenge_, code_step, clock = &clock_]() -> std::any {
    if (cancel->load() || client->credential_boundary() != boundary) return std::optional<Outcome>();
    const std::function<api::PasswordReauthResult()> proof = [&]() -> api::PasswordReauthResult {
      if (controller) {
        try {
          if (code_step) {
            controller->complete_reauthentication_mfa(secret->text(), /*defer_replay=*/true);
            return {};
          }
          return controller->reauthenticate(secret->text(), /*defer_replay=*/true);
        } catch (...) {
          if (would_reset(std::current_exception()) && !cancel->load()) controller->restart_password();
          throw;
        }
      }
      if (code_step) {
        client->complete_reauthentication_mfa(challenge->text(), secret->text(), boundary);
        return {};
      }
      return client->reauthenticate(secret->text(), boundary);
    };
    auto result = run_safely(proof, !code_step, [clock] { return clock->now(); });
    secret->wipe();
    if (auto* answer = std::get_if<api::PasswordReauthResult>(&result)) return std::optional<Outcome>(Outcome{*answer});
    return std::optional<Outcome>(Outcome{std::get<FlowFailure>(result)});
  };

  const bool owned = owns_queue_;
  QPointer<PasswordStepUpDialog> self(this);
  QPointer<MutationQueue> queue = queue_;
  auto on_success = [self, queue, owned](std::any result) {
    if (self.isNull()) {
      if (owned && !queue.isNull()) queue->shutdown();
      return;
    }
    const auto* outcome = std::any_cast<std::optional<Outcome>>(&result);
    self->finish(outcome != nullptr ? *outcome : std::optional<Outcome>());
  };
  auto on_failure = [self, queue, owned](const QString&) {
    if (self.isNull()) {
      if (owned && !queue.isNull()) queue->shutdown();
      return;
    }
    self->finish(Outcome{FlowFailure()});
  };
  try {
    queue_->submit(std::move(job), std::move(on_success), std::move(on_failure));
  } catch (...) {
    finish(Outcome{FlowFailure()});
  }
}

void PasswordStepUpDialog::finish(const std::optional<Outcome>& outcome) {
  busy_ = false;
  if (closed_ || cancelled()) {
    shut_owned_queue();
    Q_EMIT submission_finished();
    return;
  }
  if (boundary_changed()) {
    reject();
    Q_EMIT submission_finished();
    return;
  }
  continue_->setEnabled(true);
  // A job that stood down without cause is a failure, never a proof.
  const Outcome applied = outcome ? *outcome : Outcome{FlowFailure()};
  if (const auto* failure = std::get_if<FlowFailure>(&applied.value)) {
    show_failure(*failure);
  } else if (const auto& answer = std::get<api::PasswordReauthResult>(applied.value); answer.mfa_required()) {
    challenge_ =
        std::make_shared<security::SecureBytes>(security::SecureBytes::copy_of(answer.challenge->challenge_id));
    show_code_step();
  } else {
    authenticated_ = true;
    if (!controller_ && on_reauthenticated_) on_reauthenticated_();
    accept();
  }
  Q_EMIT submission_finished();
}

void PasswordStepUpDialog::show_failure(const FlowFailure& failure) {
  authenticated_ = false;
  status_->setText(qtext(failure.message));
  if (failure.reset_password) {
    challenge_.reset();
    show_password_step();
  }
  if (failure.retry_deadline) {
    retry_deadline_ = failure.retry_deadline;
    update_retry_countdown();
    if (retry_deadline_) retry_timer_.start();
  }
}

void PasswordStepUpDialog::show_code_step() {
  password_->setVisible(false);
  code_->setVisible(true);
  prompt_->setText(copy("step_up_code"));
  status_->clear();
  code_->setFocus();
}

void PasswordStepUpDialog::show_password_step() {
  code_->clear();
  code_->setVisible(false);
  password_->setVisible(true);
  prompt_->setText(copy("step_up_body"));
  password_->setFocus();
}

void PasswordStepUpDialog::update_retry_countdown() {
  if (!retry_deadline_) return;
  const std::chrono::duration<double> left = *retry_deadline_ - clock_.now();
  const auto seconds = static_cast<std::int64_t>(std::max(0.0, std::ceil(left.count())));
  if (seconds > 0) {
    continue_->setEnabled(false);
    status_->setText(qtext(retry_copy(seconds)));
    return;
  }
  retry_deadline_.reset();
  retry_timer_.stop();
  status_->clear();
  if (!busy_ && !closed_) continue_->setEnabled(true);
}

void PasswordStepUpDialog::done(int result) {
  if (!closed_) close_flow(result == QDialog::Accepted);
  QDialog::done(result);
}

void PasswordStepUpDialog::close_flow(bool accepted) {
  closed_ = true;
  if (!accepted) {
    cancel_->store(true);
    if (controller_) controller_->close();
    authenticated_.reset();
  }
  retry_timer_.stop();
  boundary_timer_.stop();
  password_->clear();
  code_->clear();
  challenge_.reset();
  // A submission still running shuts the queue down when it finishes.
  if (!busy_) shut_owned_queue();
}

void PasswordStepUpDialog::shut_owned_queue() {
  if (owns_queue_ && !queue_.isNull()) queue_->shutdown();
}

void PasswordStepUpDialog::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  exclude_from_capture(this);
}

void PasswordStepUpDialog::changeEvent(QEvent* event) {
  QDialog::changeEvent(event);
  // A code seen on another window must be typed again.
  if (event->type() == QEvent::ActivationChange && !isActiveWindow()) code_->clear();
}

}  // namespace elvarin::ui::dialogs
