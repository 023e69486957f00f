// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "ui/pairing/pairing_controller_approver_probes.h"

#include <exception>

#include "pairing/approver/approver_secrets_error.h"

namespace elvarin::ui {

using pairing::ApproverSecretsFailure;
using pairing::PairingEligibility;

PairingEligibility issuer_eligibility(const std::string& account_id, const pairing::ApproverGate* issuer,
                                      const pairing::CustodyRecordReader& custody, bool active) {
  pairing::EligibilityInputs inputs;
  inputs.custody = custody;
  inputs.issuer_registered = issuer != nullptr && !active;
  inputs.unlocked = [issuer](const std::string& account) {
    return issuer != nullptr && issuer->_custody_unlocked(account) && issuer->_session_fresh(account);
  };
  // The bundle as the evaluation reads it: a signing key present or not.
  inputs.key_lookup = [issuer](const std::string& account) {
    core::json::Value bundle = core::json::Value::object();
    bundle["uak_public_key"] =
        issuer != nullptr && issuer->_has_uak(account) ? core::json::Value("present") : core::json::Value(nullptr);
    return bundle;
  };
  return pairing::evaluate_eligibility(account_id, inputs);
}

bool approver_available(const std::string& account_id, const pairing::ApproverGate* gate_issuer,
                        const pairing::CustodyRecordReader& custody, bool active) {
  return issuer_eligibility(account_id, gate_issuer, custody, active) == PairingEligibility::ELIGIBLE;
}

bool approver_wipe_pending(const pairing::ApproverSecrets& store, const std::string& account_id) {
  const std::optional<core::FolderFd> folder = store._account(account_id);
  return folder && folder->kind_of(pairing::ApproverSecrets::kWipeMarker).has_value();
}

bool posted_activity(pairing::ApproverSecrets& store, const std::string& account_id) {
  for (const std::string& session_id : store._sessions(account_id)) {
    std::optional<pairing::ApproverRow> row;
    try {
      row = store._load(account_id, session_id);
    } catch (...) {
      if (pairing::approver_code_of(std::current_exception()) == ApproverSecretsFailure::DELETED) continue;
      throw;
    }
    if (!row) return true;
    if (row->phase == pairing::ApproverState::POSTED && pairing::reconciliation_deadline(*row) > store.wall_now())
      return true;
  }
  return false;
}

}  // namespace elvarin::ui
