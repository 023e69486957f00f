// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "ui/pairing/pairing_controller_values.h"

#include <ostream>

namespace elvarin::ui {

namespace np = ::elvarin::pairing;
using np::new_device::PairingPhase;
using np::new_device::PairingTerminal;

std::string_view to_token(ConfirmationStatus status) noexcept {
  switch (status) {
    case ConfirmationStatus::ACCEPTED:
      return "accepted";
    case ConfirmationStatus::QUEUED:
      return "queued";
    case ConfirmationStatus::REFUSED:
      return "refused";
  }
  return "refused";
}

std::string_view to_token(ConfirmationRefusal reason) noexcept {
  switch (reason) {
    case ConfirmationRefusal::TERMINAL:
      return "terminal";
    case ConfirmationRefusal::NOT_COMPARING:
      return "not_comparing";
    case ConfirmationRefusal::GATE_REQUIRED:
      return "gate_required";
    case ConfirmationRefusal::INVALID_DECISION:
      return "invalid_decision";
    case ConfirmationRefusal::REJECTION_PENDING:
      return "rejection_pending";
    case ConfirmationRefusal::TOO_LATE:
      return "too_late";
  }
  return "terminal";
}

std::ostream& operator<<(std::ostream& out, const ConfirmationResult& result) {
  out << "ConfirmationResult(" << to_token(result.status);
  if (result.reason) out << ", " << to_token(*result.reason);
  return out << ")";
}

std::string_view to_token(const ApproverStatusCondition& condition) noexcept {
  return std::visit([](auto value) { return np::to_token(value); }, condition);
}

std::string_view to_token(const ApproverStatusDisposition& disposition) noexcept {
  return std::visit([](auto value) { return np::to_token(value); }, disposition);
}

std::ostream& operator<<(std::ostream& out, const ApproverStatus& status) {
  out << "ApproverStatus(" << to_token(status.condition) << ", " << to_token(status.disposition)
      << ", reauthentication_required=" << status.reauthentication_required
      << ", reread_required=" << status.reread_required << ", remaining_seconds=";
  if (status.remaining_seconds) {
    out << *status.remaining_seconds;
  } else {
    out << "none";
  }
  return out << ")";
}

std::string_view state_name(PairingPhase phase) noexcept {
  return phase == PairingPhase::TERMINAL ? kFailedState : np::new_device::to_token(phase);
}

std::string_view terminal_state_name(std::optional<PairingTerminal> reason) noexcept {
  if (!reason) return kFailedState;
  switch (*reason) {
    case PairingTerminal::CANCELLED:
      return "cancelled";
    case PairingTerminal::EXPIRED:
      return "expired";
    case PairingTerminal::MISMATCH:
    case PairingTerminal::CHECKPOINT_DIVERGENCE:
      return "mismatch";
    case PairingTerminal::POLICY_SUBSTITUTION:
      return "policy_substitution";
    case PairingTerminal::AUTHORITY_INCOMPATIBLE:
      return "authority_incompatible";
    case PairingTerminal::CHECKPOINT_CAPACITY:
      return "checkpoint_capacity";
    case PairingTerminal::REJECTED:
    case PairingTerminal::PARAMS_MUTATED:
    case PairingTerminal::UNKNOWN_REFUSAL:
    case PairingTerminal::CORRUPT:
    case PairingTerminal::STORAGE_FAILURE:
    case PairingTerminal::VAULT_INTERACTION_REQUIRED:
    case PairingTerminal::VAULT_UNAVAILABLE:
      return "rejected";
    case PairingTerminal::KID_RETIRED:
      return kFailedState;
  }
  return kFailedState;
}

bool post_gate(PairingPhase phase) noexcept {
  return phase == PairingPhase::AWAITING_TRANSFER || phase == PairingPhase::VERIFYING ||
         phase == PairingPhase::INSTALLED;
}

}  // namespace elvarin::ui
