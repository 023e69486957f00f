// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "ui/window/sign_in/sign_in_dialog.h"

#include <QAction>
#include <QInputDialog>
#include <QLabel>
#include <QLayout>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <QToolButton>

#include "sign_in_fixture.h"
#include "ui/window/shell/text_prompt.h"

namespace elvarin::ui {
namespace {

class SignInDialogTest : public ::testing::Test {
 protected:
  bool app_ready_ = (ui_app(), true);
  ScriptedPrompts prompts_;
  SignInDialog dialog_{prompts_};
};

TEST_F(SignInDialogTest, EachButtonRecordsItsMethodAndAccepts) {
  const std::vector<std::pair<QPushButton * SignInDialog::*, std::string_view>> cases = {
      {&SignInDialog::apple_button, "apple"},
      {&SignInDialog::google_button, "google"},
      {&SignInDialog::sso_button, "sso"},
      {&SignInDialog::sign_in_button, "login"},
      {&SignInDialog::create_account_button, "register"},
      {&SignInDialog::forgot_password_button, "reset"},
  };
  for (const auto& [button, token] : cases) {
    SCOPED_TRACE(std::string(token));
    SignInDialog dialog(prompts_);
    dialog.email_field->setText("  ada@example.com ");
    (dialog.*button)->click();
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    ASSERT_TRUE(dialog.method());
    EXPECT_EQ(to_token(*dialog.method()), token);
    EXPECT_EQ(dialog.email(), "ada@example.com");
  }
  EXPECT_TRUE(prompts_.boxes.empty());
}

TEST_F(SignInDialogTest, LayoutTextsAndNames) {
  EXPECT_EQ(dialog_.windowTitle(), "Sign In");
  EXPECT_EQ(dialog_.width(), SignInDialog::kWidth);
  EXPECT_TRUE(dialog_.sign_in_button->isDefault());
  EXPECT_TRUE(dialog_.sign_in_button->property("accent").toBool());
  for (QPushButton* quiet : {dialog_.more_options_button, dialog_.create_account_button, dialog_.forgot_password_button,
                             dialog_.cancel_button}) {
    EXPECT_TRUE(quiet->property("quiet").toBool()) << quiet->text().toStdString();
  }
  EXPECT_TRUE(dialog_.sso_button->isHidden());
  EXPECT_EQ(dialog_.email_field->accessibleName(), "Email");
  EXPECT_EQ(dialog_.password_field->accessibleName(), "Password");
  EXPECT_EQ(dialog_.password_field->placeholderText(), "Password");
  EXPECT_TRUE(dialog_.password_field->property("passwordToggle").toBool());
  QStringList labels;
  for (const QLabel* label : dialog_.findChildren<QLabel*>()) {
    EXPECT_EQ(label->textFormat(), Qt::PlainText);
    labels << label->text();
  }
  EXPECT_TRUE(labels.contains("Sign in to Elvarin"));
  EXPECT_TRUE(labels.contains("Use the same account on Mac, Windows, iPhone, iPad, and Android."));
  EXPECT_EQ(dialog_.findChild<QLabel*>("DialogTitle")->text(), "Sign in to Elvarin");

  dialog_.more_options_button->click();
  EXPECT_TRUE(dialog_.more_options_button->isHidden());
  EXPECT_FALSE(dialog_.sso_button->isHidden());
  for (QPushButton* tall : {dialog_.apple_button, dialog_.google_button, dialog_.sso_button, dialog_.sign_in_button}) {
    tall->setMinimumHeight(0);
  }
  dialog_.refresh_theme();
  for (QPushButton* tall : {dialog_.apple_button, dialog_.google_button, dialog_.sso_button, dialog_.sign_in_button}) {
    EXPECT_EQ(tall->minimumHeight(), SignInDialog::kButtonHeight);
  }
}

TEST_F(SignInDialogTest, WorkSsoWithoutAnEmailStaysOpen) {
  dialog_.more_options_button->click();
  dialog_.email_field->setText("   ");
  dialog_.sso_button->click();
  EXPECT_NE(dialog_.result(), QDialog::Accepted);
  EXPECT_FALSE(dialog_.method());
  ASSERT_EQ(prompts_.boxes.size(), 1U);
  EXPECT_EQ(prompts_.boxes[0].title, "Work SSO");
  EXPECT_EQ(prompts_.boxes[0].text, "Enter your work email first so Elvarin can find your organization.");
}

TEST_F(SignInDialogTest, EnterInAFieldChoosesSignIn) {
  dialog_.show();
  dialog_.email_field->setText("ada@example.com");
  QTest::keyClick(dialog_.password_field, Qt::Key_Return);
  EXPECT_EQ(dialog_.result(), QDialog::Accepted);
  ASSERT_TRUE(dialog_.method());
  EXPECT_EQ(*dialog_.method(), SignInMethod::kLogin);
}

TEST_F(SignInDialogTest, CancelRejects) {
  dialog_.cancel_button->click();
  EXPECT_EQ(dialog_.result(), QDialog::Rejected);
  EXPECT_FALSE(dialog_.method());
}

TEST_F(SignInDialogTest, ThePasswordToggleSwitchesEchoTextsAndShortcut) {
  QAction* toggle = dialog_.password_toggle;
  EXPECT_EQ(toggle->shortcut(), QKeySequence(Qt::ALT | Qt::Key_P));
  EXPECT_EQ(toggle->shortcutContext(), Qt::WidgetWithChildrenShortcut);
  EXPECT_TRUE(dialog_.actions().contains(toggle));
  QToolButton* button = nullptr;
  for (auto* candidate : dialog_.password_field->findChildren<QToolButton*>()) {
    if (candidate->defaultAction() == toggle) button = candidate;
  }
  ASSERT_NE(button, nullptr);

  struct State {
    QLineEdit::EchoMode echo;
    bool checked;
    QString text;
  };
  const std::vector<State> states = {
      {QLineEdit::Password, false, "Show password"},
      {QLineEdit::Normal, true, "Hide password"},
      {QLineEdit::Password, false, "Show password"},
  };
  for (std::size_t step = 0; step < states.size(); ++step) {
    SCOPED_TRACE(step);
    if (step > 0) toggle->trigger();
    EXPECT_EQ(dialog_.password_field->echoMode(), states[step].echo);
    EXPECT_EQ(toggle->isChecked(), states[step].checked);
    EXPECT_EQ(toggle->text(), states[step].text);
    EXPECT_EQ(toggle->toolTip(), states[step].text + " (Alt+P)");
    EXPECT_EQ(button->accessibleName(), states[step].text);
  }
}

TEST_F(SignInDialogTest, TakingThePasswordClearsTheField) {
  dialog_.password_field->setText("correct horse");
  EXPECT_EQ(dialog_.take_password(), "correct horse");
  EXPECT_TRUE(dialog_.password_field->text().isEmpty());
}

TEST(TextPromptTest, ASupportLineSitsBelowThePromptAtAFixedWidth) {
  ui_app();
  QWidget parent;
  std::unique_ptr<QInputDialog> plain(
      build_text_prompt(&parent, "Email Verification Code", "Enter the code:", QLineEdit::Normal));
  EXPECT_EQ(plain->windowTitle(), "Email Verification Code");
  EXPECT_EQ(plain->findChild<QLabel*>("AuthenticationSupport"), nullptr);
  const QLabel* title = plain->findChild<QLabel*>("DialogTitle");
  ASSERT_NE(title, nullptr);
  EXPECT_EQ(title->textFormat(), Qt::PlainText);
  EXPECT_EQ(title->text(), "Enter the code:");

  std::unique_ptr<QInputDialog> supported(build_text_prompt(
      &parent, "Authentication Code", "Enter <b>it</b>:", QLineEdit::Password, QString("Lost it? <i>Mail</i> us.")));
  EXPECT_EQ(supported->textEchoMode(), QLineEdit::Password);
  const QLabel* support = supported->findChild<QLabel*>("AuthenticationSupport");
  ASSERT_NE(support, nullptr);
  EXPECT_EQ(support->textFormat(), Qt::PlainText);
  EXPECT_TRUE(support->wordWrap());
  EXPECT_EQ(supported->layout()->indexOf(const_cast<QLabel*>(support)), 1);
  EXPECT_EQ(supported->layout()->sizeConstraint(), QLayout::SetNoConstraint);
  const int available = static_cast<int>(supported->screen()->availableGeometry().width() * 0.9);
  EXPECT_EQ(supported->width(), std::min(420, available));
  EXPECT_EQ(supported->minimumWidth(), supported->maximumWidth());
}

}  // namespace
}  // namespace elvarin::ui
