// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
// The approver's admission and the worker-side readiness answers.
#include <QThread>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>

#include "pairing/approver/approver_gate.h"
#include "ui/pairing/pairing_controller.h"
#include "ui/pairing/pairing_controller_approver_internal.h"
#include "ui/pairing/pairing_controller_approver_probes.h"
#include "ui/pairing/pairing_controller_resume_queue.h"

namespace elvarin::ui {

namespace np = ::elvarin::pairing;
using np::PairingEligibility;

namespace {

// How long a worker waits for the GUI thread to say whether a run is active.
constexpr std::chrono::seconds kActivityQueryWait{1};

}  // namespace

namespace approver_detail {

PairingEligibility approver_readiness(PairingController::Shared& shared,
                                      const std::shared_ptr<np::ApproverGateIssuer>& issuer,
                                      const std::string& account) {
  const auto record = [&](std::optional<PairingEligibility> refusal) {
    std::lock_guard lock(shared.state_lock);
    if (refusal) {
      shared.approver_refused_accounts[account] = *refusal;
    } else {
      shared.approver_refused_accounts.erase(account);
    }
  };
  // Refused first, so a start that looks while the probe runs is refused.
  record(PairingEligibility::CANNOT_CONFIRM);
  const std::shared_ptr<np::ApproverSecrets>& store = shared.ports.approver_secrets;
  try {
    if (store && approver_wipe_pending(*store, account)) store->wipe_account(account);
  } catch (...) {
    return PairingEligibility::CANNOT_CONFIRM;
  }
  const auto gate = std::dynamic_pointer_cast<np::ApproverGate>(issuer);
  PairingEligibility eligibility = shared.ports.approver_custody
                                       ? issuer_eligibility(account, gate.get(), shared.ports.approver_custody)
                                       : PairingEligibility::CANNOT_CONFIRM;
  if (eligibility == PairingEligibility::ELIGIBLE) {
    record(std::nullopt);
    return eligibility;
  }
  if (eligibility != PairingEligibility::KEY_UPDATE_NEEDED) eligibility = PairingEligibility::CANNOT_CONFIRM;
  record(eligibility);
  return eligibility;
}

}  // namespace approver_detail

bool PairingController::register_approver_gate_issuer(std::shared_ptr<np::ApproverGateIssuer> issuer) {
  if (run_ || invalidated()) return false;
  // Only a gate that offers the live readiness probes can be asked.
  if (issuer && !std::dynamic_pointer_cast<np::ApproverGate>(issuer)) return false;
  std::lock_guard lock(approver_lock_);
  approver_issuer_ = std::move(issuer);
  return true;
}

std::shared_ptr<np::ApproverGateIssuer> PairingController::approver_issuer() const {
  std::lock_guard lock(approver_lock_);
  return approver_issuer_;
}

std::map<std::string, PairingEligibility> PairingController::approver_refused_accounts() const {
  std::lock_guard lock(shared_->state_lock);
  return shared_->approver_refused_accounts;
}

bool PairingController::run_or_step_active() const {
  if (QThread::currentThread() == thread()) return run_ != nullptr || busy_;
  // The run belongs to the GUI thread: ask it, for a bounded time, so a GUI
  // thread that is itself waiting for this worker (a quit joining threads)
  // cannot hold it. No answer counts as busy.
  struct Answer {
    std::mutex mutex;
    std::condition_variable given;
    std::optional<bool> active;
  };
  const auto answer = std::make_shared<Answer>();
  QMetaObject::invokeMethod(
      const_cast<PairingController*>(this),
      [this, answer] {
        std::lock_guard lock(answer->mutex);
        answer->active = run_ != nullptr || busy_;
        answer->given.notify_all();
      },
      Qt::QueuedConnection);
  std::unique_lock lock(answer->mutex);
  answer->given.wait_for(lock, kActivityQueryWait, [&] { return answer->active.has_value(); });
  return answer->active.value_or(true);
}

bool PairingController::approver_can_start(const std::optional<std::string>& account) const {
  if (invalidated() || shared_->cleanup_pending()) return false;
  const PairingControllerPorts& ports = shared_->ports;
  if (ports.account_id && account && *ports.account_id != *account) return false;
  if (!ports.approver_session_factory || !ports.approver_secrets || !ports.approver_relay_client ||
      !ports.approver_custody || !approver_issuer()) {
    return false;
  }
  return account.has_value() && !run_or_step_active();
}

PairingEligibility PairingController::approver_readiness_probe(const std::string& account) {
  return approver_detail::approver_readiness(*shared_, approver_issuer(), account);
}

bool PairingController::approver_available(const std::string& account) {
  return approver_can_start(account) && approver_readiness_probe(account) == PairingEligibility::ELIGIBLE;
}

np::PairingReadiness PairingController::readiness(const std::string& account, np::AccountProbe unlocked,
                                                  np::UserKeyLookup key_lookup, bool views_open) {
  np::PairingReadiness answer{PairingEligibility::CANNOT_CONFIRM, true};
  const std::shared_ptr<Shared> shared = shared_;
  const std::shared_ptr<np::ApproverSecrets>& store = shared->ports.approver_secrets;
  try {
    const bool bound = !account.empty() && (!shared->ports.account_id || *shared->ports.account_id == account);
    if (bound && approver_issuer() && store && !approver_wipe_pending(*store, account)) {
      np::EligibilityInputs inputs;
      inputs.custody = shared->ports.approver_custody;
      inputs.key_lookup = std::move(key_lookup);
      inputs.unlocked = [shared, unlocked = std::move(unlocked)](const std::string& probed) {
        return !shared->invalidated.load() && !shared->cleanup_pending() && unlocked && unlocked(probed);
      };
      inputs.issuer_registered = true;
      answer.eligibility = np::evaluate_eligibility(account, inputs);
    }
  } catch (...) {
    answer.eligibility = PairingEligibility::CANNOT_CONFIRM;
  }
  try {
    bool busy = views_open || run_or_step_active();
    if (!busy) {
      std::lock_guard lock(shared->scan_lock);
      busy = resume::busy(shared->scheduler);
    }
    if (!busy && shared->guard.persisted_pairing_activity) {
      busy = shared->guard.persisted_pairing_activity(account) != custody::PairingActivity::CLEAR;
    }
    if (!busy && store) busy = posted_activity(*store, account);
    answer.busy = busy;
  } catch (...) {
    answer.busy = true;
  }
  return answer;
}

}  // namespace elvarin::ui
