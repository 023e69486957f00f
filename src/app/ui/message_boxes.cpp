// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "app/ui/message_boxes.h"

#include <QMessageBox>
#include <QPushButton>
#include <QString>
#include <cstdio>

namespace elvarin::app {
namespace {

// Answers the modal prompts of start-up and quit in two ways: with QMessageBox for a user, or with
// lines on standard error for runs without one. The two make_ functions choose the implementation,
// and callers hold it only as a MessageBoxes. In both, a prompt left undecided resolves to
// kCancel, or to false for the busy quit.
QString q(const std::string& text) { return QString::fromStdString(text); }

class WidgetMessageBoxes final : public MessageBoxes {
 public:
  void critical(const std::string& title, const std::string& text) override {
    QMessageBox::critical(nullptr, q(title), q(text));
  }

  void information(const std::string& title, const std::string& text) override {
    QMessageBox::information(nullptr, q(title), q(text));
  }

  RecoveryChoice recovery_choice() override {
    QMessageBox box;
    box.setWindowTitle(QStringLiteral("Elvarin"));
    box.setText(QStringLiteral("Elvarin is not responding yet."));
    box.setInformativeText(QStringLiteral(
        "Saved audio may be recoverable after reopening and signing in to the same account; recent audio and "
        "unsaved captions may be lost."));
    // The box owns its buttons, so these pointers are good only while it lives; they serve to
    // identify the one clicked.
    QPushButton* cancel = box.addButton(QMessageBox::Cancel);
    QPushButton* retry = box.addButton(QMessageBox::Retry);
    QPushButton* confirm = box.addButton(QStringLiteral("Close and Continue"), QMessageBox::DestructiveRole);
    box.setDefaultButton(cancel);
    box.setEscapeButton(cancel);
    box.exec();
    // The answer is read from the clicked button because one added with its own text has no
    // standard code for exec to return.
    if (box.clickedButton() == confirm) return RecoveryChoice::kConfirm;
    if (box.clickedButton() == retry) return RecoveryChoice::kRetry;
    // Also reached by Escape, which Qt treats as a click on the escape button.
    return RecoveryChoice::kCancel;
  }

  bool confirm_busy_quit(QWidget* parent, const std::string& text) override {
    QMessageBox box(parent);
    box.setWindowTitle(QStringLiteral("Quit Elvarin?"));
    box.setText(q(text));
    QPushButton* quit_now = box.addButton(QStringLiteral("Quit Now"), QMessageBox::DestructiveRole);
    QPushButton* keep = box.addButton(QStringLiteral("Keep Working"), QMessageBox::RejectRole);
    box.setDefaultButton(keep);
    box.setEscapeButton(keep);
    box.exec();
    // A comparison with the one destructive button, so every other way out of the box means false.
    return box.clickedButton() == quit_now;
  }
};

class StderrMessageBoxes final : public MessageBoxes {
 public:
  void critical(const std::string& title, const std::string& text) override { print(title, text); }
  void information(const std::string& title, const std::string& text) override { print(title, text); }
  RecoveryChoice recovery_choice() override {
    print("Elvarin", "Elvarin is not responding yet.");
    return RecoveryChoice::kCancel;
  }
  bool confirm_busy_quit(QWidget*, const std::string& text) override {
    print("Quit Elvarin?", text);
    return false;
  }

 private:
  static void print(const std::string& title, const std::string& text) {
    // The text is passed as an argument, not as the format, so a percent sign in it prints
    // unchanged.
    std::fprintf(stderr, "%s: %s\n", title.c_str(), text.c_str());
    std::fflush(stderr);
  }
};

}  // namespace

MessageBoxes::~MessageBoxes() = default;

std::unique_ptr<MessageBoxes> make_widget_message_boxes() { return std::make_unique<WidgetMessageBoxes>(); }

std::unique_ptr<MessageBoxes> make_stderr_message_boxes() { return std::make_unique<StderrMessageBoxes>(); }

}  // namespace elvarin::app
