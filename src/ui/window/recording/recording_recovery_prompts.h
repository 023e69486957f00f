// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <QMessageBox>
#include <memory>

#include "ui/window/recording/recording_recovery_texts.h"

class QCheckBox;
class QPushButton;
class QWidget;

namespace elvarin::ui {

// What the person chose in an offer box; closing it is keeping.
enum class RecoveryOfferAnswer { kKeep, kAccept, kDiscard };

// The questions of recovery. The real ones are modal message boxes; tests
// answer them, and may change the world while "the box is open". GUI thread.
class RecoveryPrompts {
 public:
  virtual ~RecoveryPrompts() = default;
  virtual RecoveryOfferAnswer offer(const RecoveryOffer& offer) = 0;
  // True only when "Discard Securely" was clicked while enabled.
  virtual bool confirm_discard(const DiscardConfirmation& confirmation) = 0;
};

// A built box and its buttons (null where the box has none): the offer's
// accept, its "Discard Securely" and "Keep for Later"; the confirmation's
// "Discard Securely", "Cancel" (as keep) and its check box.
struct RecoveryBox {
  std::unique_ptr<QMessageBox> box;
  QPushButton* accept = nullptr;
  QPushButton* discard = nullptr;
  QPushButton* keep = nullptr;
  QCheckBox* acknowledgement = nullptr;
};

RecoveryBox make_offer_box(const RecoveryOffer& offer, QWidget* parent);
RecoveryBox make_discard_box(const DiscardConfirmation& confirmation, QWidget* parent);

// Modal message boxes over `parent` (which must outlive the prompts).
std::unique_ptr<RecoveryPrompts> message_box_recovery_prompts(QWidget* parent);

}  // namespace elvarin::ui
