// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "ui/window/detection/meeting_detection_prompt.h"

#include <QMessageBox>
#include <QPointer>
#include <QPushButton>

#include "ui/window/shell/message_title.h"

namespace elvarin::ui {

CallPromptTexts call_prompt_texts(const std::string& display_name) {
  const QString name = display_name.empty() ? QStringLiteral("Meeting") : QString::fromStdString(display_name);
  return CallPromptTexts{
      QStringLiteral("Call Detected"),
      name + QStringLiteral(" Call Detected"),
      QStringLiteral("Start transcribing? Elvarin records only after you choose Start. Make sure everyone knows the "
                     "call is being recorded."),
      QStringLiteral("Start Transcribing"),
      QStringLiteral("Not Now"),
      name + QStringLiteral(" call detected"),
  };
}

namespace {

class MessageBoxCallPrompt final : public CallPrompt {
 public:
  ~MessageBoxCallPrompt() override { close(); }

  void open(const std::string& display_name, Answered answered) override {
    close();
    const CallPromptTexts texts = call_prompt_texts(display_name);
    auto* box = new QMessageBox(QMessageBox::Information, texts.window_title, texts.text);
    style_message_title(*box);
    box->setInformativeText(texts.informative_text);
    box->setAccessibleName(texts.accessible_name);
    QPushButton* start = box->addButton(texts.accept, QMessageBox::AcceptRole);
    box->addButton(texts.reject, QMessageBox::RejectRole);
    box->setDefaultButton(start);
    // QMessageBox::setWindowModality resets the window flags: the hint goes after it.
    box->setWindowModality(Qt::NonModal);
    box->setWindowFlag(Qt::WindowStaysOnTopHint, true);
    QObject::connect(box, &QMessageBox::finished, box, [box, start, answered = std::move(answered)] {
      const bool accepted = box->clickedButton() == start;
      box->deleteLater();
      answered(accepted);
    });
    box_ = box;
    box->show();
    box->raise();
  }

  void close() override {
    if (!box_) return;
    QMessageBox* box = box_;
    box_ = nullptr;
    // Closed by the window: the box must not answer.
    QObject::disconnect(box, &QMessageBox::finished, nullptr, nullptr);
    box->close();
    box->deleteLater();
  }

 private:
  QPointer<QMessageBox> box_;
};

}  // namespace

std::unique_ptr<CallPrompt> make_message_box_call_prompt() { return std::make_unique<MessageBoxCallPrompt>(); }

}  // namespace elvarin::ui
