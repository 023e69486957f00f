// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <QMetaType>
#include <cstdint>
#include <iosfwd>
#include <memory>
#include <optional>
#include <string_view>
#include <variant>

#include "pairing/approver/approver_vocabulary.h"
#include "pairing/new_device/new_device_vocabulary.h"

namespace elvarin::ui {

// The closed answers the pairing controller gives the pairing pages, and the
// UI state names of a new-device run. Plain values; any thread. None of them
// carries a ceremony value, a code, a fingerprint or a gate token.

enum class ConfirmationStatus { ACCEPTED, QUEUED, REFUSED };
std::string_view to_token(ConfirmationStatus status) noexcept;

enum class ConfirmationRefusal {
  TERMINAL,           // "terminal": no run, or it no longer counts
  NOT_COMPARING,      // "not_comparing"
  GATE_REQUIRED,      // "gate_required": acceptance only goes through the gate
  INVALID_DECISION,   // "invalid_decision"
  REJECTION_PENDING,  // "rejection_pending"
  TOO_LATE,           // "too_late": the transfer dispatch already won
};
std::string_view to_token(ConfirmationRefusal reason) noexcept;

// The whole answer to a decision call.
struct ConfirmationResult {
  ConfirmationStatus status = ConfirmationStatus::REFUSED;
  std::optional<ConfirmationRefusal> reason;  // only for REFUSED

  static ConfirmationResult accepted() noexcept { return {ConfirmationStatus::ACCEPTED, std::nullopt}; }
  static ConfirmationResult queued() noexcept { return {ConfirmationStatus::QUEUED, std::nullopt}; }
  static ConfirmationResult refused(ConfirmationRefusal why) noexcept { return {ConfirmationStatus::REFUSED, why}; }
  friend bool operator==(const ConfirmationResult&, const ConfirmationResult&) = default;
};
std::ostream& operator<<(std::ostream& out, const ConfirmationResult& result);

// An approver step's condition and disposition: the ceremony's, or one of
// the local values (NONE and NO_ACTION when the update carries none).
using ApproverStatusCondition =
    std::variant<elvarin::pairing::ApproverLocalCondition, elvarin::pairing::ApproverCondition>;
using ApproverStatusDisposition =
    std::variant<elvarin::pairing::ApproverLocalDisposition, elvarin::pairing::ApproverDisposition>;
std::string_view to_token(const ApproverStatusCondition& condition) noexcept;
std::string_view to_token(const ApproverStatusDisposition& disposition) noexcept;

// What the approver page and the pending-pairing banner see after each
// settled approver step.
struct ApproverStatus {
  ApproverStatusCondition condition = elvarin::pairing::ApproverLocalCondition::NONE;
  ApproverStatusDisposition disposition = elvarin::pairing::ApproverLocalDisposition::NO_ACTION;
  bool reauthentication_required = false;
  bool reread_required = false;
  std::optional<std::int64_t> remaining_seconds;  // whole seconds
  friend bool operator==(const ApproverStatus&, const ApproverStatus&) = default;
};
std::ostream& operator<<(std::ostream& out, const ApproverStatus& status);

// The identity an approver run's events are tagged with: compared by the
// object, never by value, so a page only follows the run it started.
struct ApproverRunTag {};
using RunIdentity = std::shared_ptr<const ApproverRunTag>;
inline RunIdentity make_run_identity() { return std::make_shared<const ApproverRunTag>(); }

// The UI state name of a new-device phase (STATE_NAMES): the phase's own
// token, and "failed" for TERMINAL.
std::string_view state_name(elvarin::pairing::new_device::PairingPhase phase) noexcept;
// The UI state name of a terminal reason (TERMINAL_STATE_NAMES); an absent
// reason gives "failed".
std::string_view terminal_state_name(std::optional<elvarin::pairing::new_device::PairingTerminal> reason) noexcept;
// The post-gate phases: awaiting_transfer, verifying, installed.
bool post_gate(elvarin::pairing::new_device::PairingPhase phase) noexcept;

// The reason tokens the controller's failed signal carries (besides the
// approver's terminal reasons and eligibility values).
namespace pairing_reason {
inline constexpr std::string_view kOperationInProgress = "operation_in_progress";
inline constexpr std::string_view kStopped = "stopped";
inline constexpr std::string_view kKeyUpdateNeeded = "key_update_needed";
inline constexpr std::string_view kKeyChangedElsewhere = "key_changed_elsewhere";
inline constexpr std::string_view kReceiptUnconfirmed = "receipt_unconfirmed";
inline constexpr std::string_view kCancelled = "cancelled";
inline constexpr std::string_view kExpired = "expired";
inline constexpr std::string_view kCannotConfirm = "cannot_confirm";
inline constexpr std::string_view kKidRetired = "kid_retired";
}  // namespace pairing_reason

// The state names the controller emits outside the tables.
inline constexpr std::string_view kReceiptReconciliationState = "receipt_reconciliation";
inline constexpr std::string_view kCancelledState = "cancelled";
inline constexpr std::string_view kFailedState = "failed";

}  // namespace elvarin::ui

Q_DECLARE_METATYPE(elvarin::ui::ApproverStatus)
Q_DECLARE_METATYPE(elvarin::ui::RunIdentity)
Q_DECLARE_METATYPE(std::optional<double>)
