// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <QDialog>
#include <QString>
#include <optional>
#include <string_view>

class QAction;
class QLabel;
class QLineEdit;
class QPushButton;

namespace elvarin::ui {

class SignInPrompts;

// How the person chose to sign in.
enum class SignInMethod { kApple, kGoogle, kSso, kLogin, kRegister, kReset };

// "apple", "google", "sso", "login", "register", "reset".
std::string_view to_token(SignInMethod method) noexcept;
// The browser methods ("apple", "google", "sso") need no password.
bool is_browser_method(SignInMethod method) noexcept;

// The modal "Sign In" dialog: the browser buttons, e-mail and password,
// Create Account and Forgot Password?. Each choice records its method and
// accepts; Work SSO without an e-mail tells the person so and stays open.
// Holds the password only until take_password(). GUI thread.
class SignInDialog final : public QDialog {
  Q_OBJECT

 public:
  static constexpr int kWidth = 440;
  static constexpr int kButtonHeight = 40;

  // `prompts` answers the Work SSO box; it must outlive the dialog.
  SignInDialog(SignInPrompts& prompts, QWidget* parent = nullptr);
  ~SignInDialog() override;

  std::optional<SignInMethod> method() const noexcept { return method_; }
  // The e-mail as typed, trimmed.
  QString email() const;
  // The password, cleared from the field at once.
  QString take_password();
  bool password_visible() const;

  // Re-applies the 40 px minimum heights (theme switches drop them).
  void refresh_theme();
  // Centres the dialog on its window (on the screen when the window is
  // hidden), with its whole frame on the screen.
  void center_on_window();

  QPushButton* apple_button;
  QPushButton* google_button;
  QPushButton* more_options_button;
  QPushButton* sso_button;
  QLineEdit* email_field;
  QLineEdit* password_field;
  QAction* password_toggle;
  QPushButton* sign_in_button;
  QPushButton* create_account_button;
  QPushButton* forgot_password_button;
  QPushButton* cancel_button;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  void choose(SignInMethod method);
  void toggle_password();
  void tint_password_toggle();
  void name_password_toggle();

  SignInPrompts& prompts_;
  std::optional<SignInMethod> method_;
};

}  // namespace elvarin::ui
