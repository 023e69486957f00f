// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "ui/window/recording/recording_recovery_texts.h"

namespace elvarin::ui {

RecoveryOfferKind recovery_offer_kind(std::string_view reason) {
  if (reason == "cleanup_pending") return RecoveryOfferKind::kCleanupPending;
  if (reason == "final_pending") return RecoveryOfferKind::kFinalPending;
  if (reason == "processing_failure") return RecoveryOfferKind::kUploadFailed;
  return RecoveryOfferKind::kInterrupted;
}

std::string resolved_offer_reason(std::string_view reason, bool proof) {
  if (reason == "final_pending" || reason == "cleanup_pending") return proof ? "cleanup_pending" : "final_pending";
  return std::string(reason);
}

RecoveryOffer recovery_offer(RecoveryOfferKind kind, const history_logic::RecoveryEntryFields& fields, bool proof) {
  RecoveryOffer offer;
  offer.kind = kind;
  offer.discard_offered = proof;
  std::string closing;
  switch (kind) {
    case RecoveryOfferKind::kCleanupPending:
      offer.title = "Audio Cleanup Pending";
      offer.text =
          "The final transcript is saved to your account. Only the local audio erasure failed; the encrypted audio is "
          "still kept on this device.";
      offer.accept = "Retry Cleanup";
      closing = "Retry cleanup now or keep it for later.";
      break;
    case RecoveryOfferKind::kFinalPending:
      offer.title = "Final Transcript Pending";
      offer.text =
          "The transcript was saved to your account. The encrypted audio is kept on this device because the "
          "higher-accuracy final transcript has not been confirmed.";
      offer.accept = "Retry Now";
      closing = "Retry now or keep it for later.";
      break;
    case RecoveryOfferKind::kUploadFailed:
      offer.title = "Upload Failed";
      offer.text = "This audio could not be uploaded. The encrypted audio is saved on this device.";
      offer.accept = "Retry Now";
      closing = "Retry now or keep it for later.";
      break;
    case RecoveryOfferKind::kInterrupted:
      offer.title = "Recover Interrupted Transcription";
      offer.text = "Elvarin found encrypted audio from an interrupted transcription.";
      offer.accept = "Recover Now";
      closing = "Recover it now or keep it for later.";
      break;
  }
  offer.informative =
      "Started " + fields.started + " · " + fields.duration + " · expires " + fields.expires + ". " + closing;
  return offer;
}

DiscardConfirmation discard_confirmation(bool proof, bool notes_saved,
                                         const std::optional<history_logic::RecoveryEntryFields>& fields) {
  DiscardConfirmation confirmation;
  confirmation.title = "Discard Audio Securely?";
  confirmation.text = proof ? "A final transcript is confirmed on the server."
                            : "Elvarin has not confirmed a final transcript on the server for this meeting. Any live "
                              "transcript already saved is the lower-accuracy transcript.";
  if (notes_saved) confirmation.text += " Notes are saved on this device.";
  confirmation.text +=
      " The local audio will be erased permanently. You won't be able to retry using this recording. Any transcript "
      "or notes already saved will stay. Processing already underway may still finish.";
  confirmation.informative = "This cannot be undone.";
  if (fields)
    confirmation.informative = "Started " + fields->started + " · " + fields->duration + ". This cannot be undone.";
  if (!proof) confirmation.acknowledgement = "I understand I may lose the chance to finish this transcript.";
  return confirmation;
}

std::string authentication_failure_details(std::string_view credential_store) {
  return "The audio manifest or " + std::string(credential_store) + " key failed validation.";
}

}  // namespace elvarin::ui
