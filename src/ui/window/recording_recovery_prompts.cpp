// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "ui/window/recording_recovery_prompts.h"

#include <QCheckBox>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>

#include "ui/theme_runtime.h"
#include "ui/window/message_title.h"

namespace elvarin::ui {
namespace {

QString qt(const std::string& text) { return QString::fromStdString(text); }

class MessageBoxRecoveryPrompts final : public RecoveryPrompts {
 public:
  explicit MessageBoxRecoveryPrompts(QWidget* parent) : parent_(parent) {}

  RecoveryOfferAnswer offer(const RecoveryOffer& offer) override {
    QMessageBox box(QMessageBox::Question, qt(offer.title), qt(offer.text), QMessageBox::NoButton, parent_);
    box.setInformativeText(qt(offer.informative));
    style_message_title(box);
    QPushButton* accept = box.addButton(qt(offer.accept), QMessageBox::AcceptRole);
    QPushButton* discard = nullptr;
    if (offer.discard_offered) discard = box.addButton(qt(std::string(kDiscardSecurely)), QMessageBox::DestructiveRole);
    QPushButton* keep = box.addButton(qt(std::string(kKeepForLater)), QMessageBox::RejectRole);
    box.setDefaultButton(keep);
    box.setEscapeButton(keep);
    box.exec();
    if (box.clickedButton() == accept) return RecoveryOfferAnswer::kAccept;
    if (discard != nullptr && box.clickedButton() == discard) return RecoveryOfferAnswer::kDiscard;
    return RecoveryOfferAnswer::kKeep;
  }

  bool confirm_discard(const DiscardConfirmation& confirmation) override {
    QMessageBox box(QMessageBox::Warning, qt(confirmation.title), qt(confirmation.text), QMessageBox::NoButton,
                    parent_);
    box.setInformativeText(qt(confirmation.informative));
    box.setProperty("recoveryRoot", true);
    style_message_title(box);
    // The check box keeps the window's text colour in high contrast.
    box.setStyleSheet(QStringLiteral("QMessageBox[recoveryRoot=\"true\"] QCheckBox { color: palette(window-text); }"));
    apply_high_contrast(&box, high_contrast_active());
    QPushButton* discard = box.addButton(qt(std::string(kDiscardSecurely)), QMessageBox::DestructiveRole);
    QPushButton* cancel = box.addButton(qt(std::string(kDiscardCancel)), QMessageBox::RejectRole);
    box.setDefaultButton(cancel);
    box.setEscapeButton(cancel);
    if (!confirmation.acknowledgement.empty()) {
      auto* check = new QCheckBox(qt(confirmation.acknowledgement));
      box.setCheckBox(check);
      discard->setEnabled(false);
      QObject::connect(check, &QCheckBox::toggled, discard, &QPushButton::setEnabled);
    }
    box.exec();
    return box.clickedButton() == discard && discard->isEnabled();
  }

 private:
  QPointer<QWidget> parent_;
};

}  // namespace

std::unique_ptr<RecoveryPrompts> message_box_recovery_prompts(QWidget* parent) {
  return std::make_unique<MessageBoxRecoveryPrompts>(parent);
}

}  // namespace elvarin::ui
