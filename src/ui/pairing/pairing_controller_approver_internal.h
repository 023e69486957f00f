// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "pairing/approver/approver_records.h"
#include "pairing/readiness.h"
#include "ui/pairing/pairing_controller.h"

// Between the approver files of the controller only.
namespace elvarin::ui::approver_detail {

// The approver readiness on the worker: records the account as refused
// first, finishes a pending wipe of A's store, evaluates the issuer's
// eligibility and keeps the refusal unless it answered eligible.
pairing::PairingEligibility approver_readiness(PairingController::Shared& shared,
                                               const std::shared_ptr<pairing::ApproverGateIssuer>& issuer,
                                               const std::string& account);

// What one approver step hands back to the GUI thread.
struct StepResult {
  std::optional<pairing::ApproverUpdate> update;
  std::optional<pairing::ApproverConfirmation> confirmation;
  double sample = 0;  // monotonic seconds right after the step
};

}  // namespace elvarin::ui::approver_detail
