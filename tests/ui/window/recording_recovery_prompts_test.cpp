// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "ui/window/recording/recording_recovery_prompts.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QPushButton>

#include "ui_kit/ui_test_app.h"

namespace elvarin::ui {
namespace {

history_logic::RecoveryEntryFields fields() { return {"Mar 05 at 14:07", "00:05:07", "Mar 12, 2026", false}; }

TEST(RecoveryBoxesTest, KeepForLaterIsTheOffersDefaultAndEscapeAndDiscardShowsOnlyWithProof) {
  (void)ui_app();
  for (const bool proof : {false, true}) {
    const RecoveryOffer offer = recovery_offer(RecoveryOfferKind::kFinalPending, fields(), proof);
    const RecoveryBox made = make_offer_box(offer, nullptr);
    EXPECT_EQ(made.box->windowTitle(), "Final Transcript Pending");
    EXPECT_EQ(made.box->informativeText(),
              "Started Mar 05 at 14:07 · 00:05:07 · expires Mar 12, 2026. Retry now or keep it for later.");
    EXPECT_EQ(made.accept->text(), "Retry Now");
    EXPECT_EQ(made.keep->text(), "Keep for Later");
    EXPECT_EQ(made.box->defaultButton(), made.keep);
    EXPECT_EQ(made.box->escapeButton(), made.keep);
    EXPECT_EQ(made.discard != nullptr, proof);
    if (made.discard != nullptr) {
      EXPECT_EQ(made.box->buttonRole(made.discard), QMessageBox::DestructiveRole);
    }
  }
}

TEST(RecoveryBoxesTest, WithoutProofDiscardSecurelyIsEnabledOnlyWhileTheBoxIsTicked) {
  (void)ui_app();
  const RecoveryBox unproven = make_discard_box(discard_confirmation(false, false, fields()), nullptr);
  EXPECT_EQ(unproven.box->windowTitle(), "Discard Audio Securely?");
  EXPECT_EQ(unproven.box->informativeText(), "Started Mar 05 at 14:07 · 00:05:07. This cannot be undone.");
  EXPECT_TRUE(unproven.box->property("recoveryRoot").toBool());
  EXPECT_EQ(unproven.box->defaultButton(), unproven.keep);
  EXPECT_EQ(unproven.box->escapeButton(), unproven.keep);
  EXPECT_EQ(unproven.keep->text(), "Cancel");
  ASSERT_NE(unproven.acknowledgement, nullptr);
  EXPECT_EQ(unproven.acknowledgement->text(), "I understand I may lose the chance to finish this transcript.");
  EXPECT_FALSE(unproven.discard->isEnabled());
  unproven.acknowledgement->setChecked(true);
  EXPECT_TRUE(unproven.discard->isEnabled());
  unproven.acknowledgement->setChecked(false);
  EXPECT_FALSE(unproven.discard->isEnabled());

  const RecoveryBox proven = make_discard_box(discard_confirmation(true, true, std::nullopt), nullptr);
  EXPECT_EQ(proven.acknowledgement, nullptr);
  EXPECT_TRUE(proven.discard->isEnabled());
  EXPECT_EQ(proven.box->informativeText(), "This cannot be undone.");
  EXPECT_EQ(proven.box->text(),
            "A final transcript is confirmed on the server. Notes are saved on this device. The local audio will be "
            "erased permanently. You won't be able to retry using this recording. Any transcript or notes already "
            "saved will stay. Processing already underway may still finish.");
}

}  // namespace
}  // namespace elvarin::ui
