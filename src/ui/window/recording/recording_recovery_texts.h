// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "history_logic/recovery_entry_fields.h"

namespace elvarin::ui {

// The four ways a kept recording is offered back.
enum class RecoveryOfferKind { kCleanupPending, kFinalPending, kUploadFailed, kInterrupted };

// The offer of one kept recording: the box's texts and which buttons show.
struct RecoveryOffer {
  RecoveryOfferKind kind = RecoveryOfferKind::kInterrupted;
  std::string title;
  std::string text;
  std::string informative;
  std::string accept;
  // "Discard Securely" shows only when a final transcript is proven.
  bool discard_offered = false;

  friend bool operator==(const RecoveryOffer&, const RecoveryOffer&) = default;
};

// The confirmation before a kept recording is erased.
struct DiscardConfirmation {
  std::string title;
  std::string text;
  std::string informative;
  // Without proof the destructive button stays disabled until the person
  // ticks this box; empty when no box is shown.
  std::string acknowledgement;

  friend bool operator==(const DiscardConfirmation&, const DiscardConfirmation&) = default;
};

inline constexpr std::string_view kKeepForLater = "Keep for Later";
inline constexpr std::string_view kDiscardSecurely = "Discard Securely";
inline constexpr std::string_view kDiscardCancel = "Cancel";
inline constexpr std::string_view kStopBeforeRecovering = "Stop transcribing before recovering this meeting.";
inline constexpr int kStopBeforeRecoveringMs = 4200;
inline constexpr std::string_view kInspectFailed = "Elvarin couldn't inspect interrupted encrypted audio.";
inline constexpr std::string_view kAuthenticationFailed =
    "Interrupted encrypted audio could not be authenticated. Sign out to securely erase inaccessible local recovery "
    "data.";
inline constexpr std::string_view kExpiryFailed = "Elvarin couldn't inspect the audio expiry.";
inline constexpr std::string_view kDiscardFailed = "The encrypted audio could not be securely discarded.";
inline constexpr std::string_view kRecordingDiscarded = "Recording discarded.";

// The kind an offer reason asks for, once the pending reasons have been
// resolved against the proof ("cleanup_pending" only with proof).
RecoveryOfferKind recovery_offer_kind(std::string_view reason);

// "cleanup_pending" with proof and "final_pending" without for the two
// pending reasons; any other reason as it is.
std::string resolved_offer_reason(std::string_view reason, bool proof);

RecoveryOffer recovery_offer(RecoveryOfferKind kind, const history_logic::RecoveryEntryFields& fields, bool proof);

// `fields` absent when the display fields could not be computed.
DiscardConfirmation discard_confirmation(bool proof, bool notes_saved,
                                         const std::optional<history_logic::RecoveryEntryFields>& fields);

// "The audio manifest or <store> key failed validation."
std::string authentication_failure_details(std::string_view credential_store);

}  // namespace elvarin::ui
