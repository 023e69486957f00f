// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
// The approving device's runs of the pairing controller. Until they are
// built the role is absent: every start and probe refuses.
#include "ui/pairing/pairing_controller.h"

namespace elvarin::ui {

namespace np = ::elvarin::pairing;

bool PairingController::register_approver_gate_issuer(std::shared_ptr<np::ApproverGateIssuer>) { return false; }

bool PairingController::approver_available(const std::string&) { return false; }

np::PairingReadiness PairingController::readiness(const std::string&, np::AccountProbe, np::UserKeyLookup, bool) {
  return np::PairingReadiness{np::PairingEligibility::CANNOT_CONFIRM, true};
}

bool PairingController::start_approver(const std::string&, const np::RelaySession&, RunIdentity) { return false; }

bool PairingController::approver_busy() const { return run_ != nullptr || busy_; }

bool PairingController::cancel_approver(const RunIdentity&) { return false; }

std::optional<np::ApproverConfirmation> PairingController::pending_approver_confirmation() { return std::nullopt; }

ConfirmationResult PairingController::confirm_approver(const np::ApproverConfirmation&, const np::GateTokenHandle&) {
  return ConfirmationResult::refused(ConfirmationRefusal::TERMINAL);
}

ConfirmationResult PairingController::mismatch_approver() {
  return ConfirmationResult::refused(ConfirmationRefusal::TERMINAL);
}

std::map<std::string, np::PairingEligibility> PairingController::approver_refused_accounts() const {
  std::lock_guard lock(shared_->state_lock);
  return shared_->approver_refused_accounts;
}

bool PairingController::approver_can_start(const std::optional<std::string>&) const { return false; }

np::PairingEligibility PairingController::approver_readiness_probe(const std::string&) {
  return np::PairingEligibility::CANNOT_CONFIRM;
}

bool PairingController::submit_approver(const std::shared_ptr<ApproverRun>&,
                                        std::function<std::optional<np::ApproverUpdate>()>, bool) {
  return false;
}

void PairingController::settle_approver(const std::shared_ptr<ApproverRun>&, const std::optional<np::ApproverUpdate>&,
                                        const std::optional<np::ApproverConfirmation>&, double, bool) {}

void PairingController::advance_approver(const std::shared_ptr<ApproverRun>&) {}

void PairingController::cancel_approver_run(const std::shared_ptr<ApproverRun>& run) {
  invalidate_approver(run, false);
}

void PairingController::invalidate_approver(const std::shared_ptr<ApproverRun>& run, bool) {
  shared_->invalidated = true;
  release(run);
  if (shared_->ports.on_invalidate) shared_->ports.on_invalidate();
}

void PairingController::wipe_approver_account(const std::string&) {}

void PairingController::emit_approver_event(const std::shared_ptr<ApproverRun>&, const QString&, const QVariant&) {}

}  // namespace elvarin::ui
