// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "ui/pairing/pairing_page_sources.h"

#include "pairing/approver/gate_token.h"
#include "ui/pairing/pairing_controller.h"

namespace elvarin::ui {

ControllerNewDeviceSource::ControllerNewDeviceSource(PairingController& controller, QObject* parent)
    : NewDevicePairingSource(parent), controller_(&controller) {
  connect(&controller, &PairingController::state_changed, this, &NewDevicePairingSource::state_changed);
  connect(&controller, &PairingController::code_ready, this, &NewDevicePairingSource::code_ready);
  connect(&controller, &PairingController::fingerprint_ready, this, &NewDevicePairingSource::fingerprint_ready);
  connect(&controller, &PairingController::failed, this, &NewDevicePairingSource::failed);
  connect(&controller, &PairingController::installed, this, &NewDevicePairingSource::installed);
  connect(&controller, &PairingController::decision_pending_changed, this,
          &NewDevicePairingSource::decision_pending_changed);
  connect(&controller, &PairingController::remaining_changed, this, &NewDevicePairingSource::remaining_changed);
}

std::optional<std::string> ControllerNewDeviceSource::presentation_state() const {
  return controller_ ? controller_->presentation_state() : std::nullopt;
}
std::optional<std::string> ControllerNewDeviceSource::presentation_failure() const {
  return controller_ ? controller_->presentation_failure() : std::nullopt;
}
bool ControllerNewDeviceSource::decision_pending() const { return controller_ && controller_->decision_pending(); }
ConfirmationResult ControllerNewDeviceSource::confirm(bool matches) {
  if (!controller_) return ConfirmationResult::refused(ConfirmationRefusal::TERMINAL);
  return controller_->confirm(matches);
}
void ControllerNewDeviceSource::cancel() {
  if (controller_) controller_->cancel();
}

ControllerApproverSource::ControllerApproverSource(PairingController& controller, QObject* parent)
    : ApproverPairingSource(parent), controller_(&controller) {
  connect(&controller, &PairingController::approver_event, this, &ApproverPairingSource::approver_event);
}

std::optional<elvarin::pairing::ApproverConfirmation> ControllerApproverSource::pending_approver_confirmation() {
  return controller_ ? controller_->pending_approver_confirmation() : std::nullopt;
}
bool ControllerApproverSource::approver_busy() const { return controller_ && controller_->approver_busy(); }
bool ControllerApproverSource::start_approver(const std::string& account,
                                              const elvarin::pairing::RelaySession& discovered,
                                              const RunIdentity& run_identity) {
  return controller_ && controller_->start_approver(account, discovered, run_identity);
}
bool ControllerApproverSource::cancel_approver(const RunIdentity& run_identity) {
  return controller_ && controller_->cancel_approver(run_identity);
}
ConfirmationResult ControllerApproverSource::mismatch_approver() {
  if (!controller_) return ConfirmationResult::refused(ConfirmationRefusal::TERMINAL);
  return controller_->mismatch_approver();
}
ConfirmationResult ControllerApproverSource::confirm_approver(
    const elvarin::pairing::ApproverConfirmation& confirmation, const elvarin::pairing::GateTokenHandle& token) {
  if (!controller_) return ConfirmationResult::refused(ConfirmationRefusal::TERMINAL);
  return controller_->confirm_approver(confirmation, token);
}
void ControllerApproverSource::advance() {
  if (controller_) controller_->advance();
}
void ControllerApproverSource::invalidate_gate(const std::string& account) {
  if (!controller_) return;
  if (const auto issuer = controller_->approver_issuer()) issuer->invalidate(account);
}

}  // namespace elvarin::ui
