// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "ui/settings/two_factor_dialog.h"

#include <QApplication>
#include <QClipboard>
#include <QCryptographicHash>
#include <QEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QVBoxLayout>
#include <any>
#include <variant>

#include "api/two_factor/two_factor_copy.h"
#include "ui/dialogs/step_up_dialog.h"
#include "ui/settings/setup_material.h"
#include "ui_kit/widgets/text.h"

namespace elvarin::ui::settings {
namespace {

QString copy(std::string_view key) {
  const std::string_view text = api::two_factor_copy(key);
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

QLabel* line(const QString& text, QWidget* parent) {
  QLabel* label = plain_label(text, parent);
  label->setWordWrap(true);
  return label;
}

QPushButton* copy_text_button(std::string_view key, QWidget* parent) {
  auto* button = new QPushButton(copy(key), parent);
  button->setAccessibleName(copy(key));
  return button;
}

QByteArray digest(const QByteArray& text) { return QCryptographicHash::hash(text, QCryptographicHash::Sha256); }

}  // namespace

TwoFactorDialog::TwoFactorDialog(std::shared_ptr<api::ElvarinClient> client, QWidget* parent,
                                 TwoFactorDialogPorts ports)
    : QDialog(parent), client_(std::move(client)), boundary_(client_->credential_boundary()), ports_(std::move(ports)) {
  if (ports_.prompts == nullptr) {
    own_prompts_ = make_widget_prompts();
    ports_.prompts = own_prompts_.get();
  }
  if (ports_.tickers == nullptr) ports_.tickers = &qt_tickers();
  if (ports_.clock == nullptr) ports_.clock = &core::system_monotonic_clock();
  setModal(true);
  setWindowTitle(copy("title"));
  setMinimumWidth(480);
  setMaximumWidth(580);

  jobs_ = new TwoFactorQueue(client_, parent);
  controller_ = std::make_shared<api::TwoFactorController>(jobs_->client(), boundary_);
  jobs_->set_on_shutdown([controller = controller_] { controller->close(); });

  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  scroll_ = new QScrollArea(this);
  scroll_->setFrameShape(QFrame::NoFrame);
  scroll_->setFocusPolicy(Qt::NoFocus);
  scroll_->setWidgetResizable(true);
  content_ = new QWidget(scroll_);
  auto* column = new QVBoxLayout(content_);
  column->setContentsMargins(24, 24, 24, 24);
  column->setSpacing(12);
  body_ = line({}, content_);
  qr_ = new SetupQrArea(controller_, content_);
  manual_key_ = line(copy("manual_key"), content_);
  key_ = new SetupKeyArea(controller_, content_);
  copy_ = copy_text_button("copy_key", content_);
  expires_ = line(copy("expires"), content_);
  confirm_ = line(copy("confirm"), content_);
  code_ = code_field(content_);
  status_ = line({}, content_);
  status_->setAccessibleName(QStringLiteral("Setup status"));
  primary_ = new QPushButton(content_);
  cancel_setup_ = copy_text_button("cancel_setup", content_);
  lost_access_ = line(copy("lost_access"), content_);
  close_ = new QPushButton(QStringLiteral("Close"), content_);
  close_->setAccessibleName(QStringLiteral("Close"));
  for (QWidget* widget :
       std::initializer_list<QWidget*>{body_, qr_, manual_key_, key_, copy_, expires_, confirm_, code_, status_,
                                       primary_, cancel_setup_, lost_access_, close_}) {
    column->addWidget(widget);
  }
  scroll_->setWidget(content_);
  outer->addWidget(scroll_);
  QWidget::setTabOrder(copy_, code_);
  QWidget::setTabOrder(code_, primary_);
  QWidget::setTabOrder(primary_, cancel_setup_);
  QWidget::setTabOrder(cancel_setup_, close_);

  connect(copy_, &QPushButton::clicked, this, &TwoFactorDialog::copy_pressed);
  connect(primary_, &QPushButton::clicked, this, &TwoFactorDialog::primary_pressed);
  connect(cancel_setup_, &QPushButton::clicked, this, [this] { run(Op::cancel); });
  connect(close_, &QPushButton::clicked, this, &QDialog::reject);
  connect(code_, &QLineEdit::returnPressed, this, &TwoFactorDialog::primary_pressed);

  boundary_timer_ = ports_.tickers->make(std::chrono::milliseconds(100), false, [this] { check_boundary(); });
  boundary_timer_->start();
  clipboard_timer_ = ports_.tickers->make(kClipboardClearDelay, true, [this] { clear_clipboard_if_ours(); });
  render();
  run(Op::refresh_status);
}

TwoFactorDialog::~TwoFactorDialog() {
  if (!closed_) done(QDialog::Rejected);
}

QWidget* TwoFactorDialog::qr_area() const { return qr_; }
QWidget* TwoFactorDialog::key_area() const { return key_; }

void TwoFactorDialog::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  exclude_from_capture(this);
}

void TwoFactorDialog::changeEvent(QEvent* event) {
  QDialog::changeEvent(event);
  if (event->type() == QEvent::ActivationChange && !isActiveWindow()) code_->clear();
}

void TwoFactorDialog::check_boundary() {
  if (closed_) return;
  if (client_->credential_boundary() == boundary_) return;
  controller_->credential_boundary_changed();
  done(QDialog::Rejected);
}

void TwoFactorDialog::render() {
  const api::TwoFactorState state = controller_->state();
  const std::optional<api::TwoFactorStatus> status = controller_->status();
  const bool scanning = state == api::TwoFactorState::scan;
  const bool enrolled = state == api::TwoFactorState::on || (status && status->enabled);
  const bool pending = state == api::TwoFactorState::pending || (status && status->pending);
  const bool unavailable = state == api::TwoFactorState::unavailable;
  const bool has_qr = scanning && controller_->qr_code().has_value();

  QString text;
  if (busy_) {
    text = copy("loading");
  } else if (unavailable) {
    const std::optional<std::string> reason = status ? status->reason : std::nullopt;
    const std::string_view chosen =
        api::unavailable_copy(reason ? std::optional<std::string_view>(*reason) : std::nullopt);
    text = QString::fromUtf8(chosen.data(), static_cast<qsizetype>(chosen.size()));
  } else if (scanning) {
    text = has_qr ? copy("scan") : copy("manual_key");
  } else if (enrolled) {
    text = copy("on_body");
  } else if (pending) {
    text = copy("pending_body");
  } else {
    text = copy("intro") + QStringLiteral("\n\n") + copy("apps");
  }
  body_->setText(text);

  for (QWidget* widget : std::initializer_list<QWidget*>{key_, copy_, expires_, confirm_, code_}) {
    widget->setVisible(scanning);
  }
  qr_->setVisible(has_qr);
  manual_key_->setVisible(has_qr);
  qr_->update();
  key_->update();
  lost_access_->setVisible(scanning || enrolled);
  cancel_setup_->setVisible(scanning || pending);
  cancel_setup_->setEnabled(!busy_);

  QString primary;
  if (scanning) {
    primary = copy("turn_on");
  } else if (enrolled) {
    primary = copy("remove");
  } else if (pending) {
    primary = copy("start_again");
  } else if (state == api::TwoFactorState::idle && !busy_) {
    primary = QStringLiteral("Try Again");
  } else {
    primary = copy("set_up");
  }
  primary_->setText(primary);
  primary_->setAccessibleName(primary);
  primary_->setEnabled(!busy_ && (!unavailable || enrolled));
  code_->setEnabled(!busy_);
  copy_->setEnabled(!busy_);
  if (!scanning) code_->clear();
  fit_size();
}

void TwoFactorDialog::fit_size() {
  const int width = 480;
  const int height = std::max(content_->layout()->minimumSize().height(), content_->heightForWidth(width - 20));
  content_->setMinimumHeight(height);
  int available = 800;
  if (const QScreen* screen = this->screen()) available = screen->availableGeometry().height();
  resize(width, std::min(height + 2, std::max(320, available - 80)));
}

void TwoFactorDialog::primary_pressed() {
  if (closed_ || busy_) return;
  const api::TwoFactorState state = controller_->state();
  const std::optional<api::TwoFactorStatus> status = controller_->status();
  if (state == api::TwoFactorState::scan) {
    if (!code_complete(*code_)) return;
    std::string code = code_->text().toStdString();
    code_->clear();
    run(Op::verify, std::move(code));
    return;
  }
  if (state == api::TwoFactorState::on || (status && status->enabled)) {
    const bool setup_unavailable = status && status->enabled && !status->available;
    const QString body = setup_unavailable ? copy("remove_unavailable_body") : copy("remove_body");
    if (ports_.prompts->confirm(this, copy("remove_title"), body, copy("turn_off"), copy("cancel"))) run(Op::remove);
    return;
  }
  if (state == api::TwoFactorState::idle) {
    run(Op::refresh_status);
    return;
  }
  if (state != api::TwoFactorState::unavailable) run(Op::start);
}

void TwoFactorDialog::run(Op op, std::string code) {
  if (closed_ || busy_ || !jobs_) return;
  busy_ = true;
  status_->clear();
  render();
  const std::shared_ptr<api::TwoFactorController> controller = controller_;
  QPointer<TwoFactorDialog> self(this);
  auto deliver = [self, op](std::optional<FlowFailure> failure) {
    if (self) self->finished(op, failure);
  };
  try {
    jobs_->submit(
        [controller, op, code]() -> std::any {
          auto outcome = run_safely<bool>(
              [&] {
                switch (op) {
                  case Op::refresh_status:
                    controller->refresh_status();
                    break;
                  case Op::start:
                    controller->start();
                    break;
                  case Op::verify:
                    controller->verify(code);
                    break;
                  case Op::cancel:
                    controller->cancel();
                    break;
                  case Op::remove:
                    controller->remove();
                    break;
                  case Op::resume:
                    controller->resume();
                    break;
                }
                return true;
              },
              false);
          if (auto* failure = std::get_if<FlowFailure>(&outcome)) return std::optional<FlowFailure>(*failure);
          return std::optional<FlowFailure>();
        },
        [deliver](std::any result) { deliver(std::any_cast<std::optional<FlowFailure>>(result)); },
        [deliver](const QString&) {
          deliver(FlowFailure{copy("transport_error").toStdString(), false, std::nullopt});
        });
  } catch (const std::exception&) {
    busy_ = false;
    render();
  }
}

void TwoFactorDialog::finished(Op op, const std::optional<FlowFailure>& failure) {
  busy_ = false;
  if (closed_) return;
  check_boundary();
  if (closed_) return;
  if (controller_->state() == api::TwoFactorState::password) {
    const bool proof = ports_.step_up ? ports_.step_up(*this) : password_step_up();
    if (closed_) return;
    if (!proof) {
      done(QDialog::Rejected);
      return;
    }
    run(Op::resume);
    return;
  }
  render();
  if (failure) {
    status_->setText(QString::fromStdString(failure->message));
  } else if (op == Op::verify && controller_->state() == api::TwoFactorState::on) {
    status_->setText(copy("success"));
  }
}

bool TwoFactorDialog::password_step_up() {
  if (closed_ || !jobs_) return false;
  dialogs::StepUpDialogOptions options;
  options.controller = controller_;
  options.jobs = jobs_.data();
  options.jobs_client = jobs_->client();
  options.clock = ports_.clock;
  auto* dialog = new dialogs::PasswordStepUpDialog(client_, this, std::move(options));
  step_up_ = dialog;
  const QPointer<dialogs::PasswordStepUpDialog> guarded = dialog;
  const std::optional<bool> proof = ports_.run_step_up ? ports_.run_step_up(*dialog) : dialog->authenticate();
  step_up_.clear();
  delete guarded.data();
  return proof == true;
}

dialogs::PasswordStepUpDialog* TwoFactorDialog::open_step_up() const { return step_up_.data(); }

bool TwoFactorDialog::copy_setup_key(const QByteArray& key) {
  auto* data = new QMimeData();
  data->setText(QString::fromUtf8(key));
  // Klipper, and the managers that follow it, leave such an entry out of history.
  data->setData(QString::fromLatin1(kPasswordManagerHint), QByteArrayLiteral("secret"));
  QGuiApplication::clipboard()->setMimeData(data);
  copied_digest_ = digest(key);
  clipboard_timer_->stop();
  clipboard_timer_->start();
  return true;
}

void TwoFactorDialog::copy_pressed() {
  const std::optional<security::SecureBytes> secret = controller_->secret();
  if (!secret) return;
  QByteArray key(reinterpret_cast<const char*>(secret->data()), static_cast<qsizetype>(secret->size()));
  const bool excluded = copy_setup_key(key);
  key.fill('\0');
  status_->setText(excluded ? copy("key_copied") : copy("clipboard_warning"));
}

void TwoFactorDialog::clear_clipboard_if_ours() {
  clipboard_timer_->stop();
  if (copied_digest_.isEmpty()) return;
  QClipboard* clipboard = QGuiApplication::clipboard();
  if (digest(clipboard->text().toUtf8()) == copied_digest_) clipboard->clear();
  copied_digest_.clear();
}

void TwoFactorDialog::done(int result) {
  if (closed_) return;
  closed_ = true;
  boundary_timer_->stop();
  // The minute's timer ends with the dialog, and the enrolment the key
  // belongs to ends here too: a key still on the clipboard goes now.
  clear_clipboard_if_ours();
  controller_->close();
  code_->clear();
  qr_->update();
  key_->update();
  if (step_up_) step_up_->reject();
  if (jobs_ && !jobs_->shutting_down()) {
    auto* cleanup = new PendingEnrolmentCleanup(jobs_, controller_, *ports_.tickers, *ports_.clock);
    cleanup->attempt();
  }
  QDialog::done(result);
}

PendingEnrolmentCleanup::PendingEnrolmentCleanup(TwoFactorQueue* queue,
                                                 std::shared_ptr<api::TwoFactorController> controller,
                                                 TickerFactory& tickers, const core::MonotonicClock& clock)
    : QObject(queue), queue_(queue), controller_(std::move(controller)), clock_(clock) {
  retry_ = tickers.make(std::chrono::milliseconds(1000), true, [this] { attempt(); });
}

void PendingEnrolmentCleanup::attempt() {
  if (!queue_ || queue_->shutting_down()) return;
  const auto now = clock_.now();
  if (!deadline_) {
    deadline_ = now + api::CLEANUP_RETRY_TTL_SECONDS;
  } else if (now > *deadline_) {
    queue_->shutdown();
    return;
  }
  QPointer<PendingEnrolmentCleanup> self(this);
  try {
    queue_->submit([controller = controller_]() -> std::any { return controller->cleanup_cancelled(); },
                   [self](std::any result) {
                     if (self) self->settled(std::any_cast<bool>(result));
                   },
                   [self](const QString&) {
                     if (self) self->settled(false);
                   });
  } catch (const std::exception&) {
    queue_->shutdown();
  }
}

void PendingEnrolmentCleanup::settled(bool done) {
  if (!queue_) return;
  if (done || (deadline_ && clock_.now() > *deadline_)) {
    queue_->shutdown();
    return;
  }
  retry_->start();
}

}  // namespace elvarin::ui::settings
