// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "ui/window/recording/recording_recovery_prompts.h"

#include <QCheckBox>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>

#include "ui/window/shell/message_title.h"
#include "ui_kit/theme_runtime.h"

namespace elvarin::ui {
namespace {

QString qt(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<int>(text.size())); }

class MessageBoxRecoveryPrompts final : public RecoveryPrompts {
 public:
  explicit MessageBoxRecoveryPrompts(QWidget* parent) : parent_(parent) {}

  RecoveryOfferAnswer offer(const RecoveryOffer& offer) override {
    RecoveryBox made = make_offer_box(offer, parent_);
    made.box->exec();
    QAbstractButton* clicked = made.box->clickedButton();
    if (clicked != nullptr && clicked == made.accept) return RecoveryOfferAnswer::kAccept;
    if (clicked != nullptr && clicked == made.discard) return RecoveryOfferAnswer::kDiscard;
    return RecoveryOfferAnswer::kKeep;
  }

  bool confirm_discard(const DiscardConfirmation& confirmation) override {
    RecoveryBox made = make_discard_box(confirmation, parent_);
    made.box->exec();
    return made.box->clickedButton() == made.discard && made.discard->isEnabled();
  }

 private:
  QPointer<QWidget> parent_;
};

}  // namespace

RecoveryBox make_offer_box(const RecoveryOffer& offer, QWidget* parent) {
  RecoveryBox made;
  made.box = std::make_unique<QMessageBox>(QMessageBox::Question, qt(offer.title), qt(offer.text),
                                           QMessageBox::NoButton, parent);
  made.box->setInformativeText(qt(offer.informative));
  style_message_title(*made.box);
  made.accept = made.box->addButton(qt(offer.accept), QMessageBox::AcceptRole);
  if (offer.discard_offered) made.discard = made.box->addButton(qt(kDiscardSecurely), QMessageBox::DestructiveRole);
  made.keep = made.box->addButton(qt(kKeepForLater), QMessageBox::RejectRole);
  made.box->setDefaultButton(made.keep);
  made.box->setEscapeButton(made.keep);
  return made;
}

RecoveryBox make_discard_box(const DiscardConfirmation& confirmation, QWidget* parent) {
  RecoveryBox made;
  made.box = std::make_unique<QMessageBox>(QMessageBox::Warning, qt(confirmation.title), qt(confirmation.text),
                                           QMessageBox::NoButton, parent);
  QMessageBox& box = *made.box;
  box.setInformativeText(qt(confirmation.informative));
  box.setProperty("recoveryRoot", true);
  style_message_title(box);
  // The check box keeps the window's text colour in high contrast.
  box.setStyleSheet(box.styleSheet() +
                    QStringLiteral("QMessageBox[highContrast=\"true\"] QCheckBox { color: palette(window-text); }"));
  apply_high_contrast(&box, high_contrast_active());
  made.discard = box.addButton(qt(kDiscardSecurely), QMessageBox::DestructiveRole);
  made.keep = box.addButton(qt(kDiscardCancel), QMessageBox::RejectRole);
  box.setDefaultButton(made.keep);
  box.setEscapeButton(made.keep);
  if (!confirmation.acknowledgement.empty()) {
    made.acknowledgement = new QCheckBox(qt(confirmation.acknowledgement));
    box.setCheckBox(made.acknowledgement);
    made.discard->setEnabled(false);
    QObject::connect(made.acknowledgement, &QCheckBox::toggled, made.discard, &QPushButton::setEnabled);
  }
  return made;
}

std::unique_ptr<RecoveryPrompts> message_box_recovery_prompts(QWidget* parent) {
  return std::make_unique<MessageBoxRecoveryPrompts>(parent);
}

}  // namespace elvarin::ui
