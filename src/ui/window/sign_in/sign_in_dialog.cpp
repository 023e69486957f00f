// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "ui/window/sign_in/sign_in_dialog.h"

#include <QAction>
#include <QApplication>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>

#include "ui/window/shell/sidebar.h"
#include "ui/window/sign_in/sign_in_prompts.h"
#include "ui_kit/icons.h"
#include "ui_kit/widgets/layout_widgets.h"
#include "ui_kit/widgets/text.h"

namespace elvarin::ui {
namespace {

const QString kShowPassword = QStringLiteral("Show password");
const QString kHidePassword = QStringLiteral("Hide password");

QPushButton* quiet_button(const QString& text, QWidget* parent) {
  auto* button = new QPushButton(text, parent);
  button->setProperty("quiet", true);
  button->setAutoDefault(false);
  return button;
}

QLabel* caption(const QString& text, QWidget* parent) {
  QLabel* label = plain_label(text, parent);
  label->setProperty("class", "caption");
  return label;
}

}  // namespace

std::string_view to_token(SignInMethod method) noexcept {
  switch (method) {
    case SignInMethod::kApple:
      return "apple";
    case SignInMethod::kGoogle:
      return "google";
    case SignInMethod::kSso:
      return "sso";
    case SignInMethod::kLogin:
      return "login";
    case SignInMethod::kRegister:
      return "register";
    case SignInMethod::kReset:
      return "reset";
  }
  return "login";
}

bool is_browser_method(SignInMethod method) noexcept {
  return method == SignInMethod::kApple || method == SignInMethod::kGoogle || method == SignInMethod::kSso;
}

SignInDialog::SignInDialog(SignInPrompts& prompts, QWidget* parent) : QDialog(parent), prompts_(prompts) {
  setWindowTitle(QStringLiteral("Sign In"));
  setModal(true);
  setFixedWidth(kWidth);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(28, 28, 28, 28);
  column->setSpacing(12);

  column->addWidget(app_mark(48, QApplication::windowIcon(), this), 0, Qt::AlignHCenter);
  QLabel* heading = plain_label(QStringLiteral("Sign in to Elvarin"), this);
  heading->setObjectName(QStringLiteral("DialogTitle"));
  heading->setAlignment(Qt::AlignCenter);
  column->addWidget(heading);
  QLabel* reach = caption(QStringLiteral("Use the same account on Mac, Windows, iPhone, iPad, and Android."), this);
  reach->setWordWrap(true);
  reach->setAlignment(Qt::AlignCenter);
  column->addWidget(reach);

  apple_button = new QPushButton(QStringLiteral("Continue with Apple"), this);
  google_button = new QPushButton(QStringLiteral("Continue with Google"), this);
  more_options_button = quiet_button(QStringLiteral("More Sign-In Options"), this);
  sso_button = new QPushButton(QStringLiteral("Continue with Work SSO"), this);
  sso_button->hide();
  for (QPushButton* button : {apple_button, google_button, more_options_button, sso_button}) {
    button->setAutoDefault(false);
    column->addWidget(button);
  }

  auto* divider_row = new QHBoxLayout();
  divider_row->setSpacing(12);
  divider_row->addWidget(new Divider(this), 1);
  divider_row->addWidget(caption(QStringLiteral("or"), this));
  divider_row->addWidget(new Divider(this), 1);
  column->addLayout(divider_row);

  QLabel* email_label = caption(QStringLiteral("Email"), this);
  email_field = new QLineEdit(this);
  email_field->setPlaceholderText(QStringLiteral("you@example.com"));
  email_field->setAccessibleName(QStringLiteral("Email"));
  email_label->setBuddy(email_field);
  column->addWidget(email_label);
  column->addWidget(email_field);

  QLabel* password_label = caption(QStringLiteral("Password"), this);
  password_field = new QLineEdit(this);
  password_field->setEchoMode(QLineEdit::Password);
  password_field->setPlaceholderText(QStringLiteral("Password"));
  password_field->setAccessibleName(QStringLiteral("Password"));
  password_field->setProperty("passwordToggle", true);
  password_label->setBuddy(password_field);
  password_toggle = new QAction(themed_icon("eye"), kShowPassword, this);
  password_toggle->setCheckable(true);
  password_toggle->setShortcut(QKeySequence(Qt::ALT | Qt::Key_P));
  password_toggle->setShortcutContext(Qt::WidgetWithChildrenShortcut);
  password_toggle->setToolTip(kShowPassword + QStringLiteral(" (Alt+P)"));
  password_field->addAction(password_toggle, QLineEdit::TrailingPosition);
  addAction(password_toggle);
  password_field->installEventFilter(this);
  connect(password_toggle, &QAction::triggered, this, [this] { toggle_password(); });
  name_password_toggle();
  column->addWidget(password_label);
  column->addWidget(password_field);

  sign_in_button = new QPushButton(QStringLiteral("Sign In"), this);
  sign_in_button->setProperty("accent", true);
  sign_in_button->setDefault(true);
  column->addWidget(sign_in_button);

  auto* account_row = new QHBoxLayout();
  account_row->setSpacing(0);
  create_account_button = quiet_button(QStringLiteral("Create Account"), this);
  forgot_password_button = quiet_button(QStringLiteral("Forgot Password?"), this);
  account_row->addStretch(1);
  account_row->addWidget(create_account_button);
  account_row->addWidget(plain_label(QStringLiteral("·"), this));
  account_row->addWidget(forgot_password_button);
  account_row->addStretch(1);
  column->addLayout(account_row);

  cancel_button = quiet_button(QStringLiteral("Cancel"), this);
  column->addWidget(cancel_button, 0, Qt::AlignRight);

  connect(apple_button, &QPushButton::clicked, this, [this] { choose(SignInMethod::kApple); });
  connect(google_button, &QPushButton::clicked, this, [this] { choose(SignInMethod::kGoogle); });
  connect(more_options_button, &QPushButton::clicked, this, [this] {
    more_options_button->hide();
    sso_button->show();
  });
  connect(sso_button, &QPushButton::clicked, this, [this] { choose(SignInMethod::kSso); });
  connect(sign_in_button, &QPushButton::clicked, this, [this] { choose(SignInMethod::kLogin); });
  connect(create_account_button, &QPushButton::clicked, this, [this] { choose(SignInMethod::kRegister); });
  connect(forgot_password_button, &QPushButton::clicked, this, [this] { choose(SignInMethod::kReset); });
  connect(cancel_button, &QPushButton::clicked, this, &QDialog::reject);
  refresh_theme();
  // Sign In stays the default button; typing starts in the e-mail field.
  email_field->setFocus(Qt::OtherFocusReason);
}

// setText, unlike clear(), also drops the field's undo history.
SignInDialog::~SignInDialog() { password_field->setText(QString()); }

QString SignInDialog::email() const { return email_field->text().trimmed(); }

QString SignInDialog::take_password() {
  QString password = password_field->text();
  password_field->setText(QString());
  return password;
}

bool SignInDialog::password_visible() const { return password_field->echoMode() == QLineEdit::Normal; }

void SignInDialog::refresh_theme() {
  for (QPushButton* button : {apple_button, google_button, sso_button, sign_in_button}) {
    button->setMinimumHeight(kButtonHeight);
  }
}

void SignInDialog::center_on_window() {
  QWidget* anchor = parentWidget() ? parentWidget()->window() : nullptr;
  QScreen* screen = anchor ? anchor->screen() : this->screen();
  QRect frame = frameGeometry();
  if (anchor && anchor->isVisible()) {
    frame.moveCenter(anchor->frameGeometry().center());
  } else if (screen) {
    frame.moveCenter(screen->availableGeometry().center());
  }
  // Keep the title bar on the screen, whatever the window's own position.
  if (screen) {
    const QRect available = screen->availableGeometry();
    frame.moveLeft(
        std::clamp(frame.left(), available.left(), std::max(available.left(), available.right() - frame.width() + 1)));
    frame.moveTop(
        std::clamp(frame.top(), available.top(), std::max(available.top(), available.bottom() - frame.height() + 1)));
  }
  move(frame.topLeft());
}

void SignInDialog::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  center_on_window();
  email_field->setFocus(Qt::OtherFocusReason);
  // Polishing on show may reset the heights the style sheet does not set;
  // the size that follows is centred again.
  QTimer::singleShot(0, this, [this] {
    refresh_theme();
    adjustSize();
    center_on_window();
  });
}

bool SignInDialog::eventFilter(QObject* watched, QEvent* event) {
  if (watched == password_field && event->type() == QEvent::StyleChange) tint_password_toggle();
  return QDialog::eventFilter(watched, event);
}

void SignInDialog::choose(SignInMethod method) {
  if (method == SignInMethod::kSso && email().isEmpty()) {
    prompts_.information(this, QStringLiteral("Work SSO"),
                         QStringLiteral("Enter your work email first so Elvarin can find your organization."));
    return;
  }
  method_ = method;
  accept();
}

void SignInDialog::toggle_password() {
  const bool visible = !password_visible();
  password_field->setEchoMode(visible ? QLineEdit::Normal : QLineEdit::Password);
  const QString text = visible ? kHidePassword : kShowPassword;
  password_toggle->setChecked(visible);
  password_toggle->setText(text);
  password_toggle->setToolTip(text + QStringLiteral(" (Alt+P)"));
  name_password_toggle();
  tint_password_toggle();
}

void SignInDialog::name_password_toggle() {
  for (auto* button : password_field->findChildren<QToolButton*>()) {
    if (button->defaultAction() == password_toggle) button->setAccessibleName(password_toggle->text());
  }
}

void SignInDialog::tint_password_toggle() {
  password_toggle->setIcon(themed_icon(password_visible() ? "eye_off" : "eye"));
}

}  // namespace elvarin::ui
